// The dictation heads-up window (HUD): a 240 × 32 pixel marker at the caret of the
// application being dictated into, with animated waveform bars while speech is heard and a
// scribble of made-up letters with a blinking caret while text is written. It never takes
// the focus, lets every click through and stays above the other windows.
//
// The window lives on a thread of its own, started by the first `set_dictation_hud` that
// switches it on. Everything else changes the one `HudState` under the HUD lock and then
// wakes that thread (the eventfd stands for the window message that asks for a frame).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "dictation/caret.h"

namespace vorda::dictation {

enum class HudMark { thread = 0, trail = 1, pulse = 2, off = 3 };
enum class HudPlace { caret = 0, field = 1, screen = 2 };
enum class HudPhase { idle = 0, hear = 1, write = 2 };

inline constexpr int kHudWidth = 240;
inline constexpr int kHudHeight = 32;
inline constexpr std::size_t kHudBufferBytes = kHudWidth * kHudHeight * 4;

// Each trims white space and lower-cases ASCII letters first; anything unknown gives the
// first value (thread, caret, idle).
HudMark parse_hud_mark(std::string_view text);
HudPlace parse_hud_place(std::string_view text);
HudPhase parse_hud_caption(std::string_view text);

// Shows (on) or hides the HUD; the caption selects the phase. The first call with `on`
// starts the HUD thread.
void set_dictation_hud(bool on, std::string_view caption);
// The point where the marker's top-left should stand and the marker height.
void set_dictation_pin(std::int32_t x, std::int32_t y, std::int32_t h);
void store_hud_style(HudMark mark, HudPlace place);
void apply_hud_style(std::string_view mark, std::string_view place);

struct HudState {
  using Time = std::chrono::steady_clock::time_point;
  bool on = false;
  HudPhase phase = HudPhase::idle;
  HudMark mark = HudMark::thread;
  HudPlace place = HudPlace::caret;
  std::optional<Time> shown_at;
  std::optional<Time> write_until;
  std::optional<Time> pinned_at;
  float pin_anchor_x = 0, pin_anchor_y = 0;
  float pin_height = 18;
  float position_x = 0, position_y = 0;
  float height = 18;
  bool placed = false;
  bool placed_exactly = false;
};

// What a frame knows about the screen, gathered before the HUD lock is taken.
struct FrameView {
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor;  // the mouse pointer
  // The work area under the pointer as left, top, right (place `screen`).
  std::optional<std::array<std::int32_t, 3>> work_area;
  std::optional<PublishedCaret> published;  // the probe's caret
  std::optional<CaretRect> window_caret;    // the synchronous lookup
};

// The pin's part of `set_dictation_pin`: the anchor 6 pixels up and left of (x, y), the
// height held to 12..36, and the position too while no exact one was chosen.
void pin_hud(HudState& state, std::int32_t x, std::int32_t y, std::int32_t h, HudState::Time now);

// Chooses the marker's anchor for one frame and stores the window position and marker
// height into `state` as the placement rules say; answers whether the HUD is visible.
bool place_hud(HudState& state, const FrameView& view, HudState::Time now);

// The frame's time since the HUD was shown (0 when it was not) and the phase drawn.
float hud_clock(const HudState& state, HudState::Time now);
HudPhase drawn_phase(const HudState& state, HudState::Time now);
// `position` rounded to whole pixels (halves away from zero, held to 32 bits, NaN 0).
std::pair<std::int32_t, std::int32_t> hud_window_position(const HudState& state);

// Draws one frame into a buffer of at least kHudBufferBytes (premultiplied B, G, R, A);
// a shorter buffer is left as it is.
void render_hud(std::span<std::uint8_t> buffer, float t, float height, HudPhase phase);
// A round-capped line with a soft core of radius r and a dark halo.
void draw_stroke(std::span<std::uint8_t> buffer, float x0, float y0, float x1, float y1, float r, bool accent);
// The glyphs of the scribble while the clock stands in its k-th 160 ms step.
std::vector<int> scribble_glyphs(std::int32_t k);

// For tests and diagnostics: a copy of the state, and the X id of the HUD window (0 while
// there is none).
std::optional<HudState> hud_state();
unsigned long hud_window_id();

}  // namespace vorda::dictation
