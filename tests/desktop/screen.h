// Looking at a private X server's screen: top-level windows by title, and how many colours a
// window shows; an X error handler that ignores them. Include it after every other header: Xlib's macros (None, Bool ...) clash
// with names in them.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorda::testing {

struct TopWindow {
  Window id = 0;
  XWindowAttributes attrs{};
};

// Mapped top-level windows titled `title`.
inline std::vector<TopWindow> windows_titled(Display* dpy, const std::string& title) {
  std::vector<TopWindow> out;
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(dpy, children[i], &name) && name) {
      if (title == name) out.push_back({children[i], a});
      XFree(name);
    }
  }
  if (children) XFree(children);
  return out;
}

// The number of distinct colours in the window's picture, sampled on a 3-pixel grid
// (counting stops at `enough`). A blank window has one or two.
inline std::size_t colours_in(Display* dpy, Window w, std::size_t enough) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return 0;
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  if (!img) return 0;
  std::unordered_set<unsigned long> seen;
  for (int y = 0; y < a.height && seen.size() < enough; y += 3)
    for (int x = 0; x < a.width && seen.size() < enough; x += 3) seen.insert(XGetPixel(img, x, y));
  XDestroyImage(img);
  return seen.size();
}

// The colour most of the window's picture has (sampled on a 4-pixel grid), as 0xRRGGBB on a
// 24-bit screen; nothing when the picture cannot be read.
inline std::optional<unsigned long> dominant_colour(Display* dpy, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy, w, &a) || a.map_state != IsViewable) return std::nullopt;
  XImage* img = XGetImage(dpy, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                          ZPixmap);
  if (!img) return std::nullopt;
  std::unordered_map<unsigned long, std::size_t> counts;
  for (int y = 0; y < a.height; y += 4)
    for (int x = 0; x < a.width; x += 4) ++counts[XGetPixel(img, x, y) & 0xFFFFFFul];
  XDestroyImage(img);
  if (counts.empty()) return std::nullopt;
  auto top = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it->second > top->second) top = it;
  return top->first;
}

// For XSetErrorHandler. Windows come and go while a program starts: an error about one that
// has gone is not a failure (Xlib's default handler would end the test process).
inline int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace vorda::testing
