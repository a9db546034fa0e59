// Where the text caret of the application being dictated into is, reduced to one thin
// marker rectangle two pixels wide and as tall as the line it marks.
//
// X keeps no caret of other programs, so the synchronous lookup (run by the heads-up
// window at every frame) places the marker inside the focused window's client area, and
// an asynchronous probe asks the application's accessibility interface for its caret and
// publishes what it finds. Only carets of other processes are looked for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/atspi/focused_text.h"
#include "util/result.h"

namespace vorda::platform::x11 {
class Session;
}

namespace vorda::dictation {

struct CaretRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const CaretRect&) const = default;
};

struct PublishedCaret {
  CaretRect rect;
  std::chrono::steady_clock::time_point at;
};

enum class RectEdge { left, right };

// A pixel or step number: `v` without its fraction, held to the 32-bit range; NaN gives 0.
std::int32_t saturating_i32(double v);

// The marker in a client area whose top-left lies at (x, y) on screen: nothing when it is
// under 24 pixels high; at its top-left, min(height, 36) high, when under 41; else at
// (10, height - 22) within it, 22 high.
std::optional<CaretRect> caret_from_client_rect(std::int32_t x, std::int32_t y, std::int32_t height);

// The marker at one edge of a text rectangle: nothing when left, top or height is not
// finite or the rectangle is empty (width and height both under half a pixel); else at the
// rounded edge and top, its height rounded and held to 14..36.
std::optional<CaretRect> caret_from_rect(double left, double top, double width, double height, RectEdge edge);

// The marker for a focused object whose caret is unknown: near its bottom-left when it is
// 41 pixels high or more, else at its top-left, its height held to 14..36.
CaretRect caret_from_object(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

// The probe's answer reduced: the right edge of the character before the caret, else the
// left edge of the character at it, else the object's marker.
std::optional<CaretRect> caret_from_focused_text(const platform::atspi::FocusedText& text);

// The synchronous lookup: the marker in the focused window's client area.
std::optional<CaretRect> find_window_caret(platform::x11::Session& session);

// Starts a probe thread unless one is running or the last check was less than 200 ms ago
// (per calling thread).
void launch_caret_probe_if_due(platform::x11::Session& session);

// Body of a probe thread: publishes what the accessibility lookup finds for the process.
void run_caret_probe(pid_t pid);
std::optional<CaretRect> query_accessible_caret(pid_t pid);

void clear_published_caret();
// The published caret; the error when a thread failed while holding the caret lock.
Result<std::optional<PublishedCaret>> published_caret();
bool caret_probe_running();

}  // namespace vorda::dictation
