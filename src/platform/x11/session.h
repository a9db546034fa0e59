// One connection to the X server, for one thread.
//
// Nothing connects until a caller asks: `vorda --mcp` and the tests that do not dictate
// never touch a display. Without $DISPLAY, or when the server cannot be reached, `open`
// answers null and every caller answers empty. An X error on a connection of ours never
// ends the program, and a server that goes away only marks the connection broken.
//
// The header names no Xlib type (Xlib's macros clash with ours); windows are their X ids.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vorda::platform::x11 {

using WindowId = unsigned long;

// Why a window's wait ended: its wake fd was read (or the window has news), the time limit
// passed, or the connection broke.
enum class WindowWake { woken, timeout, broken };

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// The window of the foreground application (EWMH `_NET_ACTIVE_WINDOW`).
struct ActiveWindow {
  WindowId id = 0;
  std::string title;  // `_NET_WM_NAME`, else `WM_NAME`, as UTF-8 (untrimmed)
  pid_t pid = 0;      // `_NET_WM_PID` of a client on this machine; 0 when unknown
};

// The window that has the keyboard focus.
struct FocusedWindow {
  WindowId id = 0;
  Rect client;     // its area in screen coordinates
  pid_t pid = 0;   // of its top-level window; 0 when unknown
};

class Session {
 public:
  struct Impl;

  // Connects to the display $DISPLAY names; null when it is unset or unreachable.
  static std::unique_ptr<Session> open();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The server went away; every query answers empty from then on.
  bool broken() const;
  // The connection's file descriptor (to wait on it).
  int fd() const;

  std::optional<ActiveWindow> active_window();
  // The window holding the input focus, else the active window.
  std::optional<FocusedWindow> focused_window();
  std::optional<Point> pointer();
  // The work area around `p`: the desktop's `_NET_WORKAREA` cut to the RandR monitor under
  // `p` (the nearest one when none holds it), or that monitor when there is no work area.
  std::optional<Rect> work_area_at(Point p);

  Impl& impl() { return *impl_; }

 private:
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The executable of a process (/proc/PID/exe), or empty text when it cannot be read.
std::string process_executable(pid_t pid);

}  // namespace vorda::platform::x11
