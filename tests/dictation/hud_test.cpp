/*
 * Checks how the HUD parses its option words, draws its frames and picks its place. Drawing is
 * judged from raw pixel buffers: by checksum, by comparing whole frames and by sampling single
 * pixels. Placement runs on a local HudState and a FrameView filled in by hand, with the time
 * passed in as a value, so age limits are tested without waiting. State carries over between calls
 * inside a test, so the order of the pin_hud and place_hud calls matters. The last test instead
 * goes through set_dictation_hud and reads the result back with hud_state.
 */
#include "dictation/hud.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vorda::dictation {
namespace {

using namespace std::chrono_literals;
using Time = HudState::Time;

// Folds the bytes in order into 64 bits, wrapping on overflow. Both steps are reversible, so two
// frames of equal size that differ in a single byte can't share a checksum.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<std::uint8_t> frame(float t, HudPhase phase, float height = 18) {
  std::vector<std::uint8_t> buffer(kHudBufferBytes, 0xAB);  // render clears it first
  render_hud(buffer, t, height, phase);
  return buffer;
}

// Pixels where the accent colour (the blinking caret) dominates.
int accent_pixels(const std::vector<std::uint8_t>& buffer) {
  int n = 0;
  for (std::size_t i = 0; i < buffer.size(); i += 4) {
    int b = buffer[i], g = buffer[i + 1], r = buffer[i + 2];
    // Red must lead both other channels by more than 40, so white and grey pixels don't count:
    // with r = 200, a g of 160 already fails.
    if (r > 120 && r > g + 40 && r > b + 40) ++n;
  }
  return n;
}

// Surrounding white space and letter case are ignored. An unknown or empty word gives a default,
// not an error: thread for marks, caret for places, idle for captions.
TEST(Hud, ParsesMarksPlacesAndCaptions) {
  EXPECT_EQ(parse_hud_mark(" Trail "), HudMark::trail);
  EXPECT_EQ(parse_hud_mark("PULSE"), HudMark::pulse);
  EXPECT_EQ(parse_hud_mark("off"), HudMark::off);
  EXPECT_EQ(parse_hud_mark("thread"), HudMark::thread);
  EXPECT_EQ(parse_hud_mark("bogus"), HudMark::thread);
  EXPECT_EQ(parse_hud_place("\tSCREEN\n"), HudPlace::screen);
  EXPECT_EQ(parse_hud_place("field"), HudPlace::field);
  EXPECT_EQ(parse_hud_place(""), HudPlace::caret);
  EXPECT_EQ(parse_hud_caption("  WRITE "), HudPhase::write);
  EXPECT_EQ(parse_hud_caption("hear"), HudPhase::hear);
  EXPECT_EQ(parse_hud_caption("listening"), HudPhase::idle);
  EXPECT_EQ(parse_hud_caption(""), HudPhase::idle);
}

TEST(Hud, FramesMatchTheirGoldenChecksums) {
  EXPECT_EQ(scribble_glyphs(0), (std::vector<int>{2, 1, 10, 1, 7}));
  // 0.5 / 0.16 is 3.125, cut to 3, so the frame at 0.5 s uses glyph step 3.
  EXPECT_EQ(scribble_glyphs(3), scribble_glyphs(static_cast<std::int32_t>(0.5f / 0.16f)));

  struct Case {
    float t;
    HudPhase phase;
    std::uint64_t checksum;
  };
  const Case cases[] = {
      {0.0f, HudPhase::write, 7130018721643640721ull},  // glyphs 2, 1, 10, 1, 7 and the caret
      {0.3f, HudPhase::write, 14879253274706310190ull},
      {0.5f, HudPhase::write, 17947744714622805792ull},  // k = 3, caret off
      {0.0f, HudPhase::hear, 10386044294688013977ull},
  };
  for (const auto& c : cases) {
    // The time and phase are printed because a checksum mismatch can't tell which frame went
    // wrong.
    EXPECT_EQ(fnv1a(frame(c.t, c.phase)), c.checksum) << c.t << " " << static_cast<int>(c.phase);
  }
  // idle draws the waveform exactly like hear.
  EXPECT_EQ(frame(0.7f, HudPhase::idle), frame(0.7f, HudPhase::hear));
  // The caret blinks: on at 0.3 s, off at 0.5 s (floor(0.5 / 0.46) is odd).
  EXPECT_GT(accent_pixels(frame(0.3f, HudPhase::write)), 0);
  EXPECT_EQ(accent_pixels(frame(0.5f, HudPhase::write)), 0);
  // The marker height is held to 14..22.
  EXPECT_EQ(frame(0.2f, HudPhase::write, 40), frame(0.2f, HudPhase::write, 22));
  EXPECT_EQ(frame(0.2f, HudPhase::hear, 3), frame(0.2f, HudPhase::hear, 14));
  // A buffer too short is left alone.
  std::vector<std::uint8_t> small(100, 7);
  render_hud(small, 0, 18, HudPhase::write);
  EXPECT_EQ(small, std::vector<std::uint8_t>(100, 7));
}

TEST(Hud, WaveformBarsNeverVanish) {
  // At t = 0 every bar still reaches 0.08 × m above and below the centre line.
  auto buffer = frame(0.0f, HudPhase::hear);
  // The centre line is at 0.5 × 18 + 6 = 15 and the reach is 1.44, so the rows sampled below are
  // 13 and 16.
  const float m = 18, cy = 0.5f * m + 6;
  for (int i = 0; i < 22; ++i) {
    // Bars stand 3.6 pixels apart from x = 9; the last, i = 21, gives 84.6 and is sampled at
    // column 84.
    int x = static_cast<int>(3.6f * i + 9);
    for (int y : {static_cast<int>(cy - 0.08f * m), static_cast<int>(cy + 0.08f * m)}) {
      // Rows follow one another at four bytes a pixel, in the order blue, green, red, alpha; px[3]
      // is the opacity and px[2] the red.
      const std::uint8_t* px = &buffer[(static_cast<std::size_t>(y) * kHudWidth + x) * 4];
      EXPECT_GT(px[3], 200) << "bar " << i << " y " << y;
      EXPECT_GT(px[2], 150) << "bar " << i << " y " << y;  // the light core, not only the halo
    }
  }
}

// The anchor lies 6 pixels left of and above the given point, so 100, 200 becomes 94, 194. The
// height is held to 12..36, wider than the 14..22 used when drawing.
TEST(Hud, PinStoresTheAnchorAndAClampedHeight) {
  const Time now{};
  HudState s;
  pin_hud(s, 100, 200, 50, now);
  EXPECT_EQ(s.pin_anchor_x, 94);
  EXPECT_EQ(s.pin_anchor_y, 194);
  EXPECT_EQ(s.pin_height, 36);
  EXPECT_EQ(hud_window_position(s), (std::pair<std::int32_t, std::int32_t>{94, 194}));
  EXPECT_TRUE(s.placed_exactly);
  pin_hud(s, 10, 10, 5, now);
  EXPECT_EQ(s.pin_height, 12);
  EXPECT_EQ(hud_window_position(s), (std::pair<std::int32_t, std::int32_t>{94, 194}));  // already placed exactly

  // With no caret the pin places frames for 3 s.
  s.on = true;
  FrameView none;
  // Pinned again because the call with 10, 10 replaced the stored height with 12; place_hud has to
  // read 36 back from this pin. Exactly 3 s later still counts.
  pin_hud(s, 100, 200, 50, now);
  ASSERT_TRUE(place_hud(s, none, now + 3s));
  EXPECT_EQ(hud_window_position(s), (std::pair<std::int32_t, std::int32_t>{94, 194}));
  EXPECT_EQ(s.height, 36);
}

TEST(Hud, PlacementPrefersFreshCaretsThenPinThenTheMouse) {
  const Time t0 = Time{} + 100s;
  auto at = [](const HudState& s) { return hud_window_position(s); };
  using P = std::pair<std::int32_t, std::int32_t>;

  HudState s;
  s.on = true;
  FrameView view;
  view.cursor = P{500, 400};
  ASSERT_TRUE(place_hud(s, view, t0));  // nothing known: the mouse gives a first position
  EXPECT_EQ(at(s), (P{494, 394}));
  EXPECT_EQ(s.height, 18);
  EXPECT_TRUE(s.placed);
  EXPECT_FALSE(s.placed_exactly);
  view.cursor = P{900, 900};
  place_hud(s, view, t0);  // and does not follow it
  EXPECT_EQ(at(s), (P{494, 394}));

  view.window_caret = CaretRect{110, 158, 112, 180};
  // The window goes 6 pixels left of and above the caret's corner: 110 - 6 = 104 and 158 - 6 =
  // 152. The height is bottom minus top, 180 - 158 = 22.
  place_hud(s, view, t0);
  EXPECT_EQ(at(s), (P{104, 152}));
  EXPECT_EQ(s.height, 22);
  view.published = PublishedCaret{CaretRect{300, 40, 302, 57}, t0 - 2s};
  place_hud(s, view, t0);  // published 2 s ago: used
  EXPECT_EQ(at(s), (P{294, 34}));
  EXPECT_EQ(s.height, 17);
  view.published->at = t0 - 2500ms;  // too old: the window caret again
  place_hud(s, view, t0);
  EXPECT_EQ(at(s), (P{104, 152}));

  // The return value says whether to show anything: a mark of off or a HUD switched off gives
  // false, even with a usable caret in view.
  s.mark = HudMark::off;
  EXPECT_FALSE(place_hud(s, view, t0));
  s.mark = HudMark::pulse;
  EXPECT_TRUE(place_hud(s, view, t0));
  s.on = false;
  EXPECT_FALSE(place_hud(s, view, t0));
}

TEST(Hud, ScreenPlaceStandsAtTheTopCentreOfTheWorkArea) {
  HudState s;
  s.on = true;
  s.place = HudPlace::screen;
  FrameView view;
  view.cursor = {10, 10};
  view.work_area = std::array<std::int32_t, 3>{0, 40, 2560};
  // Half of 2560 less 6 gives x = 1274, and the top edge 40 plus 6 gives y = 46. The cursor at 10,
  // 10 plays no part.
  ASSERT_TRUE(place_hud(s, view, Time{}));
  EXPECT_EQ(hud_window_position(s), (std::pair<std::int32_t, std::int32_t>{1274, 46}));
  EXPECT_EQ(s.height, 18);
  view.work_area.reset();  // unknown: 0..1920 from the top
  place_hud(s, view, Time{});
  EXPECT_EQ(hud_window_position(s), (std::pair<std::int32_t, std::int32_t>{954, 6}));
}

TEST(Hud, ClockAndPhase) {
  const Time t0 = Time{} + 50s;
  HudState s;
  // Until shown_at is set the clock reads 0.
  EXPECT_EQ(hud_clock(s, t0), 0.0f);
  s.shown_at = t0;
  EXPECT_FLOAT_EQ(hud_clock(s, t0 + 1500ms), 1.5f);
  s.phase = HudPhase::hear;
  s.write_until = t0 + 480ms;
  // The write phase ends just before write_until: at 479 ms it still covers hear, at 480 ms hear
  // is back.
  EXPECT_EQ(drawn_phase(s, t0 + 479ms), HudPhase::write);
  EXPECT_EQ(drawn_phase(s, t0 + 480ms), HudPhase::hear);
}

TEST(Hud, OffBeforeOnMakesNoWindow) {
  // Switching off still stores the caption's phase, though no window is made and the id stays 0.
  set_dictation_hud(false, "hear");
  EXPECT_EQ(hud_window_id(), 0u);
  auto s = hud_state();
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->on);
  EXPECT_EQ(s->phase, HudPhase::hear);
}

}  // namespace
}  // namespace vorda::dictation
