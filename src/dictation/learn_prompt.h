// The correction bar: a dark strip 420 × 40 pixels at the top centre of the work area under
// the mouse pointer, showing "heard → meant" with the buttons Save and Skip. It stays on
// top, never takes the focus from the application being dictated into, and goes away on
// Save, Skip, a held Escape key, or by itself 20 seconds after the offer.
//
// The bar lives on a thread of its own, started by the first offer. Callers change the one
// prompt record under its lock and then post a message to that thread (show or hide)
// after releasing it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/prompt_bar.h"

namespace vorda::dictation {

inline constexpr int kPromptWidth = 420;
inline constexpr int kPromptHeight = 40;
inline constexpr std::chrono::milliseconds kPromptTick{100};

// Shows the bar with these texts (trimmed), restarting its 20 seconds.
void open_learn_prompt(std::string_view heard, std::string_view meant);
// Hides the bar and ends the offer; the texts stay until the next offer.
void close_learn_prompt();

struct LearnPromptState {
  std::string heard;
  std::string meant;
  std::optional<std::chrono::steady_clock::time_point> pending_since;
  unsigned long window = 0;  // the bar's X id; 0 while there is none
};
// A copy of the record, for tests and diagnostics.
LearnPromptState learn_prompt_state();

// ---- the bar's rules, apart from the window ----

// "{heard} → {meant}", or empty text unless both are non-empty.
std::string learn_prompt_text(std::string_view heard, std::string_view meant);

enum class BarAction { none, save, skip };
// What a left click at (x, y) inside a bar of the given size does.
BarAction bar_click_action(int x, int y, int width, int height);

// Where the bar stands on a work area whose left, top and right edges are given.
platform::x11::Point bar_position(int left, int top, int right);

// The bar's drawing for an offer text.
platform::x11::BarPaint bar_paint(std::string_view offer, int width, int height);

}  // namespace vorda::dictation
