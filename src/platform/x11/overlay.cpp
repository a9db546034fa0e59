/*
 * Draws a ready-made pixel buffer into an override-redirect X11 window. The create function picks
 * the visual, makes the window click-through and leaves it unmapped; present then sets the shape,
 * moves, maps or raises the window, and copies the pixels in that order. Drawing happens only in
 * present, since wait passes a handler that ignores X events. The shared state in Impl remembers
 * what the server was last told, so that present and hide send only the shape resets, moves and
 * unmaps that are needed.
 */
#include "platform/x11/overlay.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/x11/xlib.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

namespace vorda::platform::x11 {

struct OverlayWindow::Impl {
  Session::Impl* s = nullptr;
  Window window = 0;
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;
  GC gc = nullptr;
  int width = 0;
  int height = 0;
  bool argb = false;
  bool mapped = false;
  bool shaped = false;  // the bounding shape is cut to the drawing
  // The last position asked for, empty until the first present; it stays valid over hide because
  // unmapping does not move a window.
  std::optional<Point> at;

  ~Impl() {
    if (!s) return;
    if (gc) XFreeGC(s->dpy, gc);  // also the client's copy, which a broken connection still holds
    if (s->broken) return;
    if (window) XDestroyWindow(s->dpy, window);
    if (colormap) XFreeColormap(s->dpy, colormap);
    XFlush(s->dpy);
  }

  // A compositing manager owns a selection named after the screen, _NET_WM_CM_S0 for screen 0. The
  // owner is asked for anew on each call, so one that starts or quits between two presents is
  // noticed.
  bool compositing() {
    std::string name = "_NET_WM_CM_S" + std::to_string(s->screen);
    return XGetSelectionOwner(s->dpy, s->atom(name.c_str())) != None;
  }

  // Bounding shape: the runs of pixels that are not fully transparent, row by row.
  void cut_to(std::span<const std::uint8_t> pixels) {
    // One rectangle, a pixel high, per run. A row with alphas 0, 255, 255, 0, 9, 0 gives x=1 width
    // 2 and x=4 width 1. A wholly transparent buffer gives no rectangles, so the empty region
    // hides the whole window.
    std::vector<XRectangle> rects;
    for (int y = 0; y < height; ++y) {
      int x = 0;
      while (x < width) {
        while (x < width && pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] == 0) ++x;
        int start = x;
        while (x < width && pixels[(static_cast<std::size_t>(y) * width + x) * 4 + 3] != 0) ++x;
        if (x > start) {
          rects.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                     static_cast<unsigned short>(x - start), 1});
        }
      }
    }
    XserverRegion region = XFixesCreateRegion(s->dpy, rects.data(), static_cast<int>(rects.size()));
    XFixesSetWindowShapeRegion(s->dpy, window, ShapeBounding, 0, 0, region);
    XFixesDestroyRegion(s->dpy, region);
    shaped = true;
  }
};

OverlayWindow::OverlayWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OverlayWindow::~OverlayWindow() = default;

std::unique_ptr<OverlayWindow> OverlayWindow::create(Session& session, int width, int height) {
  Session::Impl& s = session.impl();
  if (s.broken || width <= 0 || height <= 0) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XFixesQueryExtension(s.dpy, &event_base, &error_base)) return nullptr;
  if (!XFixesQueryVersion(s.dpy, &major, &minor) || major < 2) return nullptr;
  if (!XShapeQueryExtension(s.dpy, &event_base, &error_base)) return nullptr;

  auto impl = std::make_unique<Impl>();
  impl->s = &s;
  impl->width = width;
  impl->height = height;
  XVisualInfo info{};
  if (XMatchVisualInfo(s.dpy, s.screen, 32, TrueColor, &info)) {
    impl->visual = info.visual;
    impl->depth = 32;
    impl->argb = true;
    impl->colormap = XCreateColormap(s.dpy, s.root, info.visual, AllocNone);
  } else {
    impl->visual = DefaultVisual(s.dpy, s.screen);
    impl->depth = DefaultDepth(s.dpy, s.screen);
  }

  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0;
  attrs.border_pixel = 0;
  attrs.event_mask = ExposureMask;
  unsigned long mask = CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWEventMask;
  // A window whose depth differs from its parent's needs its own colormap and an explicit border
  // pixel, or the server refuses it with BadMatch.
  if (impl->colormap) {
    attrs.colormap = impl->colormap;
    mask |= CWColormap;
  }
  impl->window = XCreateWindow(s.dpy, s.root, 0, 0, width, height, 0, impl->depth, InputOutput, impl->visual, mask,
                               &attrs);
  // XCreateWindow returns an id before the server has judged the request, so a refusal shows only
  // after this sync. On an early return Impl's destructor frees what was made.
  if (!s.sync_ok()) return nullptr;

  // Clicks fall through to whatever lies below.
  XserverRegion empty = XFixesCreateRegion(s.dpy, nullptr, 0);
  XFixesSetWindowShapeRegion(s.dpy, impl->window, ShapeInput, 0, 0, empty);
  XFixesDestroyRegion(s.dpy, empty);

  s.mark_notification(impl->window, "VordaDictateCaret");
  impl->gc = XCreateGC(s.dpy, impl->window, 0, nullptr);
  if (!s.sync_ok()) return nullptr;
  return std::unique_ptr<OverlayWindow>(new OverlayWindow(std::move(impl)));
}

WindowId OverlayWindow::id() const { return impl_->window; }

OverlayWindow::Wake OverlayWindow::wait(int wake_fd, std::optional<std::chrono::milliseconds> limit) {
  return impl_->s->wait(wake_fd, limit, [](XEvent&) {});
}

void OverlayWindow::present(std::span<const std::uint8_t> pixels, int x, int y) {
  Impl& o = *impl_;
  Session::Impl& s = *o.s;
  // The first factor is widened before multiplying so the size is not computed in int. A 20 by 10
  // window needs 800 bytes; a shorter buffer draws nothing.
  if (s.broken || pixels.size() < static_cast<std::size_t>(o.width) * o.height * 4) return;
  if (!o.argb || !o.compositing()) {
    o.cut_to(pixels);
  } else if (o.shaped) {
    // A None region removes the cut left from a time without compositing; otherwise the old
    // outline would clip the new drawing.
    XFixesSetWindowShapeRegion(s.dpy, o.window, ShapeBounding, 0, 0, None);
    o.shaped = false;
  }
  if (!o.at || o.at->x != x || o.at->y != y) {
    XMoveWindow(s.dpy, o.window, x, y);
    o.at = Point{x, y};
  }
  if (!o.mapped) {
    XMapRaised(s.dpy, o.window);
    o.mapped = true;
  } else {
    XRaiseWindow(s.dpy, o.window);
  }
  XImage* image = XCreateImage(s.dpy, o.visual, o.depth, ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.data())), o.width, o.height,
                               32, o.width * 4);
  if (image) {
    image->byte_order = LSBFirst;  // the buffer's bytes are B, G, R, A
    XPutImage(s.dpy, o.window, o.gc, image, 0, 0, 0, 0, o.width, o.height);
    // XDestroyImage frees the data pointer along with the image, so it must be cleared first.
    image->data = nullptr;  // the buffer is the caller's
    XDestroyImage(image);
  }
  XFlush(s.dpy);
}

void OverlayWindow::hide() {
  Impl& o = *impl_;
  if (o.s->broken || !o.mapped) return;
  XUnmapWindow(o.s->dpy, o.window);
  o.mapped = false;
  XFlush(o.s->dpy);
}

}  // namespace vorda::platform::x11
