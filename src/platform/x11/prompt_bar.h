// A small bar that stays above the other windows and takes clicks but never the keyboard
// focus: an override-redirect window (the window manager never activates it, and nothing
// here asks for the focus), painted from a list of filled boxes and single-line texts.
//
// Texts are laid out with Pango on cairo. Both libraries are loaded on the first paint, so
// processes that never show a bar (`vorda --mcp`) do not map them; without them the boxes
// are still painted and the texts left out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/session.h"

namespace vorda::platform::x11 {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// What one paint of the bar shows, back to front.
struct BarPaint {
  struct Fill {
    Rect box;
    Rgb color;
  };
  struct Text {
    Rect box;
    std::string text;
    bool centred = false;  // else left-aligned, ending in an ellipsis when too long
  };
  Rgb background;
  std::vector<Fill> fills;
  std::vector<Text> texts;
  Rgb text_color;
  std::string font_family;  // looked up through fontconfig, which falls back to a face it has
  int font_pixels = 16;
  int font_weight = 500;
};

class PromptBar {
 public:
  struct Impl;

  // Makes the bar, unmapped, on the session's screen; null when it cannot be made. The
  // session must outlive the bar.
  static std::unique_ptr<PromptBar> create(Session& session, int width, int height);
  ~PromptBar();

  WindowId id() const;

  using Wake = WindowWake;
  // Handles the bar's X events (repainting what was exposed, collecting left-button
  // releases as points inside the bar) and waits until `wake_fd` (an eventfd) is readable
  // (it is emptied), `limit` passes (none: no limit), a click arrived or the connection
  // breaks.
  Wake wait(int wake_fd, std::optional<std::chrono::milliseconds> limit);
  // The clicks collected since the last call, oldest first.
  std::vector<Point> take_clicks();

  // Places the bar at (x, y) above the other windows and shows it.
  void show_at(int x, int y);
  void hide();
  bool shown() const;
  // Paints the bar now and again whenever it is exposed.
  void paint(const BarPaint& paint);

  // Whether the key (an X keysym) is held down anywhere on the display.
  bool key_down(unsigned long keysym);

 private:
  explicit PromptBar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorda::platform::x11
