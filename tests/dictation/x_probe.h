// The test's own look at a private X server: window geometry, clicks and key presses
// through XTest, root properties a window manager would set. Xlib stays inside x_probe.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/wait.h"  // wait_until, for the tests that look through the probe

namespace vorda::testing {

class XProbe {
 public:
  explicit XProbe(const std::string& display);
  ~XProbe();
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  bool ok() const;

  struct WindowInfo {
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;  // x, y on screen
    bool override_redirect = false;
    int depth = 0;
  };
  std::optional<WindowInfo> window(unsigned long id);

  void click(int x, int y);
  void press_caps_lock();
  // Presses a key (by keysym) and leaves it down, as a user holding it.
  void hold_key(unsigned long keysym);
  bool key_down(unsigned long keysym);
  bool caps_locked();
  // _NET_WORKAREA of desktop 0 and _NET_CURRENT_DESKTOP 0 on the root.
  void set_work_area(int x, int y, int width, int height);
  void set_active_window(unsigned long id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The file's content, or empty text while it does not exist.
std::string read_if_present(const std::string& path);

}  // namespace vorda::testing
