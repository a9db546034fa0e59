// A small always-on-top overlay that never takes focus and lets every click through: an
// override-redirect window with a 32-bit ARGB visual (the default visual when the server
// has none) and an empty input shape. It is drawn from a premultiplied B, G, R, A buffer;
// without a compositing manager its bounding shape is cut to the pixels that are not
// transparent, so only the drawing shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/x11/session.h"

namespace vorda::platform::x11 {

class OverlayWindow {
 public:
  struct Impl;

  // Makes the window, unmapped, on the session's screen; null when the server lacks what
  // click-through needs (XFixes 2 and SHAPE) or the window cannot be made. The session
  // must outlive the window.
  static std::unique_ptr<OverlayWindow> create(Session& session, int width, int height);
  ~OverlayWindow();

  WindowId id() const;

  using Wake = WindowWake;
  // Handles the window's X events and waits until `wake_fd` (an eventfd) is readable (it is
  // emptied), `limit` passes (none: no limit) or the connection breaks.
  Wake wait(int wake_fd, std::optional<std::chrono::milliseconds> limit);

  // Shows `pixels` (width × height premultiplied B, G, R, A pixels, top row first) with the
  // window's top-left corner at (x, y), above the other windows.
  void present(std::span<const std::uint8_t> pixels, int x, int y);
  void hide();

 private:
  explicit OverlayWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorda::platform::x11
