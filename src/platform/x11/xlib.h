// Xlib for the X layer's own sources only. Include it after every other header: Xlib
// defines macros (Status, None, Bool, True, False ...) that would change the meaning of
// names in the headers that follow it.
#pragma once

#include <X11/X.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/x11/session.h"

namespace vorda::platform::x11 {

struct Session::Impl {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  std::atomic<bool> broken{false};
  std::atomic<bool> error_seen{false};
  std::unordered_map<std::string, Atom> atoms;

  ~Impl();

  Atom atom(const char* name);
  // Waits until the server has handled every request sent; true when no X error came back
  // since the last call.
  bool sync_ok();

  // A property's items of format 32 (at most `max_items`), each widened to unsigned long as
  // Xlib hands them over; empty when the property is missing or of another type or format.
  std::vector<unsigned long> longs(Window w, Atom property, Atom type, long max_items);
  // A property of format 8 and the given type (AnyPropertyType for any), at most
  // `max_bytes`; none when missing.
  std::optional<std::string> bytes(Window w, Atom property, Atom type, long max_bytes, Atom* actual_type = nullptr);

  // Marks a window of ours made with override-redirect: class "vorda"/`res_class` and the
  // notification window type.
  void mark_notification(Window w, const char* res_class);

  // Hands every queued X event to `handle` and waits until `wake_fd` (an eventfd) is
  // readable (it is emptied), `limit` passes (none: no limit), `news()` holds after the
  // queued events were handled (woken) or the connection breaks.
  WindowWake wait(int wake_fd, std::optional<std::chrono::milliseconds> limit,
                  const std::function<void(XEvent&)>& handle, const std::function<bool()>& news = {});

  // The window's title as UTF-8: `_NET_WM_NAME`, else `WM_NAME` in its own encoding.
  std::string title(Window w);
  // `_NET_WM_PID` of a client that runs on this machine (`WM_CLIENT_MACHINE` absent or
  // naming this host); 0 otherwise.
  pid_t pid(Window w);
  // The window itself or the nearest ancestor that carries `_NET_WM_PID`; 0 when none.
  pid_t pid_of_toplevel(Window w);
};

}  // namespace vorda::platform::x11
