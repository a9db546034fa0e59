/*
 * Shows a small bar of coloured boxes and text in an X11 window and collects the clicks made on
 * it. The paint function stores the description and draws it at once if the bar is mapped;
 * otherwise the Expose event that follows mapping draws it, once wait hands that event to
 * Impl::handle. Drawing goes through Pango and cairo, loaded at run time, and falls back to plain
 * X rectangles when those cannot be used. Clicks gather in Impl until take_clicks collects them.
 */
#include "platform/x11/prompt_bar.h"

#include <cairo.h>
#include <dlfcn.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/x11/xlib.h"

#include <X11/keysym.h>

namespace vorda::platform::x11 {
namespace {

// cairo and Pango, loaded on the first paint (they come in with libpangocairo).
#define VORDA_PANGO_FUNCTIONS(X)                                                                          \
  X(cairo_image_surface_create) X(cairo_image_surface_get_data) X(cairo_image_surface_get_stride)         \
  X(cairo_surface_flush) X(cairo_surface_destroy) X(cairo_surface_status) X(cairo_create) X(cairo_destroy) \
  X(cairo_set_source_rgb) X(cairo_rectangle) X(cairo_fill) X(cairo_move_to) X(cairo_save) X(cairo_restore)  \
  X(cairo_clip) X(pango_cairo_create_layout) X(pango_cairo_show_layout) X(pango_font_description_new)      \
  X(pango_font_description_set_family) X(pango_font_description_set_weight)                               \
  X(pango_font_description_set_absolute_size) X(pango_font_description_free)                              \
  X(pango_layout_set_font_description) X(pango_layout_set_text) X(pango_layout_set_width)                 \
  X(pango_layout_set_ellipsize) X(pango_layout_set_single_paragraph_mode) X(pango_layout_get_pixel_size)  \
  X(g_object_unref)

// One pointer per function in the list, each named and typed like the real function. The same list
// drives the loading below, so a function added there is both declared and looked up.
struct PangoApi {
#define VORDA_PANGO_POINTER(name) decltype(&::name) name = nullptr;
  VORDA_PANGO_FUNCTIONS(VORDA_PANGO_POINTER)
#undef VORDA_PANGO_POINTER
};

// The static initialiser runs once, so the outcome of the first call, null included, holds for the
// life of the process. The table is complete or absent: one missing symbol makes the result null,
// and callers need to test only the table.
const PangoApi* pango() {
  static const PangoApi* api = []() -> const PangoApi* {
    void* lib = ::dlopen("libpangocairo-1.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto a = std::make_unique<PangoApi>();
#define VORDA_PANGO_LOAD(name)                                         \
  a->name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  if (!a->name) return nullptr;
    // dlsym on this handle also searches the library's dependencies, which is how the cairo and
    // GObject names are found through it.
    VORDA_PANGO_FUNCTIONS(VORDA_PANGO_LOAD)
#undef VORDA_PANGO_LOAD
    return a.release();
  }();
  return api;
}

// Packs a colour as 0xRRGGBB: r=0x12, g=0x34, b=0x56 gives 0x123456.
unsigned long pixel_of(Rgb c) {
  return (static_cast<unsigned long>(c.r) << 16) | (static_cast<unsigned long>(c.g) << 8) | c.b;
}

// Maps 0..255 to the 0.0..1.0 range that cairo takes for colours.
double unit(std::uint8_t v) { return v / 255.0; }

}  // namespace

struct PromptBar::Impl {
  Session::Impl* s = nullptr;
  Window window = 0;
  GC gc = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
  // The latest description, kept so that an Expose event can redraw the bar without the caller.
  std::optional<BarPaint> last;
  std::vector<Point> clicks;

  ~Impl() {
    if (!s) return;
    if (gc) XFreeGC(s->dpy, gc);
    if (s->broken) return;
    if (window) XDestroyWindow(s->dpy, window);
    XFlush(s->dpy);
  }

  // The texts through Pango into a 32-bit image, shown with one XPutImage.
  bool draw_with_pango(const BarPaint& p) {
    const PangoApi* api = pango();
    // The image is sent without converting pixels, so the visual must have cairo's layout, with
    // red in bits 16 to 23 and blue in the lowest byte. A 16-bit screen, for one, gets the boxes
    // alone.
    if (!api || depth < 24 || visual->red_mask != 0xff0000 || visual->blue_mask != 0xff) return false;
    cairo_surface_t* surface = api->cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (api->cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      // cairo returns an error surface rather than null, and it is released like any other.
      api->cairo_surface_destroy(surface);
      return false;
    }
    cairo_t* cr = api->cairo_create(surface);
    api->cairo_set_source_rgb(cr, unit(p.background.r), unit(p.background.g), unit(p.background.b));
    api->cairo_rectangle(cr, 0, 0, width, height);
    api->cairo_fill(cr);
    for (const auto& f : p.fills) {
      api->cairo_set_source_rgb(cr, unit(f.color.r), unit(f.color.g), unit(f.color.b));
      api->cairo_rectangle(cr, f.box.x, f.box.y, f.box.width, f.box.height);
      api->cairo_fill(cr);
    }
    PangoFontDescription* font = api->pango_font_description_new();
    api->pango_font_description_set_family(font, p.font_family.c_str());
    api->pango_font_description_set_weight(font, static_cast<PangoWeight>(p.font_weight));
    // An absolute size is in device units, so the text height follows font_pixels and not the
    // screen's resolution setting.
    api->pango_font_description_set_absolute_size(font, p.font_pixels * PANGO_SCALE);
    for (const auto& t : p.texts) {
      if (t.text.empty() || t.box.width <= 0 || t.box.height <= 0) continue;
      PangoLayout* layout = api->pango_cairo_create_layout(cr);
      api->pango_layout_set_font_description(layout, font);
      api->pango_layout_set_single_paragraph_mode(layout, TRUE);
      api->pango_layout_set_text(layout, t.text.c_str(), static_cast<int>(t.text.size()));
      // Only text that is not centred gets a width limit and an ellipsis; centred text keeps its
      // natural width, which the centring below relies on.
      if (!t.centred) {
        api->pango_layout_set_width(layout, t.box.width * PANGO_SCALE);
        api->pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      }
      int tw = 0, th = 0;
      api->pango_layout_get_pixel_size(layout, &tw, &th);
      // With a box at x=10, 100 wide, text 60 wide starts at 30. Text 120 wide starts at 0 and the
      // clip cuts 10 pixels from each side.
      double x = t.centred ? t.box.x + (t.box.width - tw) / 2.0 : t.box.x;
      double y = t.box.y + (t.box.height - th) / 2.0;
      // The clip can only shrink until it is restored, so without this pair the next text would be
      // confined to this box as well.
      api->cairo_save(cr);
      api->cairo_rectangle(cr, t.box.x, t.box.y, t.box.width, t.box.height);
      api->cairo_clip(cr);
      api->cairo_set_source_rgb(cr, unit(p.text_color.r), unit(p.text_color.g), unit(p.text_color.b));
      api->cairo_move_to(cr, x, y);
      api->pango_cairo_show_layout(cr, layout);
      api->cairo_restore(cr);
      api->g_object_unref(layout);
    }
    api->pango_font_description_free(font);
    api->cairo_destroy(cr);
    // Finishes pending drawing, so that the memory read directly below holds the full picture.
    api->cairo_surface_flush(surface);

    const int stride = api->cairo_image_surface_get_stride(surface);
    unsigned char* data = api->cairo_image_surface_get_data(surface);
    XImage* image = XCreateImage(s->dpy, visual, depth, ZPixmap, 0, reinterpret_cast<char*>(data), width, height, 32,
                                 stride);
    if (image) {
      image->byte_order = LSBFirst;  // cairo's pixels are native 32-bit words: B, G, R, X in memory
      XPutImage(s->dpy, window, gc, image, 0, 0, 0, 0, width, height);
      image->data = nullptr;  // the surface's
      XDestroyImage(image);
    }
    api->cairo_surface_destroy(surface);
    // A false result, when no image could be made, sends repaint to draw_boxes.
    return image != nullptr;
  }

  // Without Pango: the boxes alone.
  void draw_boxes(const BarPaint& p) {
    XSetForeground(s->dpy, gc, pixel_of(p.background));
    XFillRectangle(s->dpy, window, gc, 0, 0, width, height);
    for (const auto& f : p.fills) {
      XSetForeground(s->dpy, gc, pixel_of(f.color));
      XFillRectangle(s->dpy, window, gc, f.box.x, f.box.y, f.box.width, f.box.height);
    }
  }

  void repaint() {
    // Nothing is drawn while the bar is hidden; the stored paint waits for the Expose event after
    // the next mapping.
    if (s->broken || !last || !mapped) return;
    if (!draw_with_pango(*last)) draw_boxes(*last);
    XFlush(s->dpy);
  }

  void handle(XEvent& e) {
    if (e.xany.window != window) return;
    // The server sends exposed areas as a series counting down to 0. As the whole bar is redrawn,
    // acting on the last one is enough.
    if (e.type == Expose && e.xexpose.count == 0) {
      repaint();
    } else if (e.type == ButtonRelease && e.xbutton.button == Button1) {
      // After a press in the bar the pointer stays grabbed until release, so a release can arrive
      // with coordinates outside. Dragging off thus cancels the click: in a bar 200 wide, x=199
      // counts and x=200 does not.
      if (e.xbutton.x >= 0 && e.xbutton.y >= 0 && e.xbutton.x < width && e.xbutton.y < height)
        clicks.push_back(Point{e.xbutton.x, e.xbutton.y});
    }
  }
};

PromptBar::PromptBar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PromptBar::~PromptBar() = default;

std::unique_ptr<PromptBar> PromptBar::create(Session& session, int width, int height) {
  Session::Impl& s = session.impl();
  if (s.broken || width <= 0 || height <= 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->s = &s;
  impl->width = width;
  impl->height = height;
  impl->visual = DefaultVisual(s.dpy, s.screen);
  impl->depth = DefaultDepth(s.dpy, s.screen);

  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = BlackPixel(s.dpy, s.screen);
  attrs.border_pixel = 0;
  attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask;
  // Depth and visual come from the root window, whose values are the screen defaults stored in
  // Impl, so images made with those fit this window.
  impl->window = XCreateWindow(s.dpy, s.root, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
  if (!s.sync_ok()) return nullptr;

  // Never asks for the keyboard focus.
  XWMHints* hints = XAllocWMHints();
  if (hints) {
    hints->flags = InputHint;
    hints->input = False;
    XSetWMHints(s.dpy, impl->window, hints);
    XFree(hints);
  }
  s.mark_notification(impl->window, "VordaDictateLearn");
  impl->gc = XCreateGC(s.dpy, impl->window, 0, nullptr);
  if (!s.sync_ok()) return nullptr;
  return std::unique_ptr<PromptBar>(new PromptBar(std::move(impl)));
}

WindowId PromptBar::id() const { return impl_->window; }

PromptBar::Wake PromptBar::wait(int wake_fd, std::optional<std::chrono::milliseconds> limit) {
  Impl& b = *impl_;
  // The second callback tells the session's wait whether clicks are pending; they stay queued
  // until take_clicks is called.
  return b.s->wait(wake_fd, limit, [&b](XEvent& e) { b.handle(e); }, [&b] { return !b.clicks.empty(); });
}

std::vector<Point> PromptBar::take_clicks() {
  std::vector<Point> out;
  // Swapping hands over the clicks, oldest first, and leaves the queue empty, so each is reported
  // once.
  out.swap(impl_->clicks);
  return out;
}

void PromptBar::show_at(int x, int y) {
  Impl& b = *impl_;
  if (b.s->broken) return;
  // Moved before mapping, so the bar does not appear first at its old place.
  XMoveWindow(b.s->dpy, b.window, x, y);
  if (!b.mapped) {
    XMapRaised(b.s->dpy, b.window);
    b.mapped = true;
  } else {
    XRaiseWindow(b.s->dpy, b.window);
  }
  XFlush(b.s->dpy);
}

void PromptBar::hide() {
  Impl& b = *impl_;
  if (b.s->broken || !b.mapped) return;
  XUnmapWindow(b.s->dpy, b.window);
  b.mapped = false;
  XFlush(b.s->dpy);
}

bool PromptBar::shown() const { return impl_->mapped; }

void PromptBar::paint(const BarPaint& paint) {
  // Stored even when nothing can be drawn now, replacing any earlier description.
  impl_->last = paint;
  impl_->repaint();
}

// Asks the server for the keyboard's present state instead of waiting for key events, which go to
// the focused window and not to this bar.
bool PromptBar::key_down(unsigned long keysym) {
  Session::Impl& s = *impl_->s;
  if (s.broken) return false;
  KeyCode code = XKeysymToKeycode(s.dpy, static_cast<KeySym>(keysym));
  // Keycode 0 means that no key on the current keyboard produces this keysym.
  if (code == 0) return false;
  char keys[32] = {};
  XQueryKeymap(s.dpy, keys);
  // The map holds one bit per keycode, lowest bit first: keycode 38 is bit 6 of byte 4.
  return (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace vorda::platform::x11
