/*
 * Pins the arithmetic that turns text, client area and object rectangles into a thin caret marker,
 * and the order in which accessible answers are tried. Tables pair each input with the expected
 * marker, or with nullopt where nothing can be marked. The last test runs the probe, whose result
 * goes into shared published state, so that state is cleared first.
 */
#include "dictation/caret.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>

namespace vorda::dictation {
namespace {

using platform::atspi::Extents;
using platform::atspi::FocusedText;

TEST(Caret, TextRectanglesReduceToAMarker) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double left, top, width, height;
    RectEdge edge;
    std::optional<CaretRect> out;
  };
  // The marker's height is held between 14 and 36: a height of 50 gives a bottom of 20 + 36 = 56,
  // and 0.4 gives 5 + 14 = 19. In the last row both side edges stop at the largest int, so the
  // marker loses its 2 px width instead of overflowing.
  const Case cases[] = {
      {10.6, 20.4, 0, 50, RectEdge::right, CaretRect{11, 20, 13, 56}},
      {10.5, 20.5, 7.2, 16, RectEdge::right, CaretRect{18, 21, 20, 37}},  // halves away from zero
      {10.5, 20.5, 7.2, 16, RectEdge::left, CaretRect{11, 21, 13, 37}},
      {-10.5, -3.5, -4, 3, RectEdge::right, CaretRect{-11, -4, -9, 10}},  // negative width ignored, height held to 14
      {5, 5, 0.4, 0.4, RectEdge::left, std::nullopt},                    // empty
      {5, 5, 3, 0.4, RectEdge::left, CaretRect{5, 5, 7, 19}},
      {nan, 5, 3, 10, RectEdge::left, std::nullopt},
      {5, 5, 3, inf, RectEdge::left, std::nullopt},
      {5, 5, nan, 20, RectEdge::right, CaretRect{5, 5, 7, 25}},  // a NaN width counts as none
      {3e10, 0, 1, 20, RectEdge::left, CaretRect{2147483647, 0, 2147483647, 20}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(caret_from_rect(c.left, c.top, c.width, c.height, c.edge), c.out) << c.left << " " << c.top;
  }
}

TEST(Caret, ClientAreasAndObjects) {
  struct Case {
    int x, y, height;
    std::optional<CaretRect> out;
  };
  // With room enough the marker stands 10 px in, its top 22 px above the bottom: 80 - 22 = 58. At
  // 40 and less it takes the top left corner, at most 36 high, and at 23 there is none.
  const Case clients[] = {
      {0, 0, 80, CaretRect{10, 58, 12, 80}},
      {100, 100, 80, CaretRect{110, 158, 112, 180}},
      {100, 200, 30, CaretRect{100, 200, 102, 230}},
      {0, 0, 40, CaretRect{0, 0, 2, 36}},
      {0, 0, 41, CaretRect{10, 19, 12, 41}},
      {0, 0, 24, CaretRect{0, 0, 2, 24}},
      {0, 0, 23, std::nullopt},
      {0, 0, 20, std::nullopt},
  };
  for (const auto& c : clients) EXPECT_EQ(caret_from_client_rect(c.x, c.y, c.height), c.out) << c.height;

  // The arguments are edges here, so the heights are 100, 30 and 5. The last is raised to 14,
  // giving 60 + 14 = 74.
  EXPECT_EQ(caret_from_object(50, 60, 250, 160), (CaretRect{60, 138, 62, 160}));
  EXPECT_EQ(caret_from_object(50, 60, 250, 90), (CaretRect{50, 60, 52, 90}));
  EXPECT_EQ(caret_from_object(50, 60, 250, 65), (CaretRect{50, 60, 52, 74}));
}

TEST(Caret, AccessibleAnswersFallBackInOrder) {
  FocusedText text;
  text.before = Extents{100, 20, 8, 17};
  text.after = Extents{108, 20, 9, 17};
  text.object = Extents{50, 10, 300, 34};
  EXPECT_EQ(caret_from_focused_text(text), (CaretRect{108, 20, 110, 37}));  // right edge of the char before
  text.before = Extents{0, 0, 0, 0};                                         // at the start of a line: empty
  EXPECT_EQ(caret_from_focused_text(text), (CaretRect{108, 20, 110, 37}));  // left edge of the char at the caret
  text.after.reset();
  EXPECT_EQ(caret_from_focused_text(text), (CaretRect{50, 10, 52, 44}));    // the object
  EXPECT_EQ(caret_from_focused_text(FocusedText{}), std::nullopt);
}

TEST(Caret, NoProbeForThisProcessOrWithoutABus) {
  EXPECT_EQ(query_accessible_caret(::getpid()), std::nullopt);
  EXPECT_EQ(query_accessible_caret(0), std::nullopt);
  clear_published_caret();
  run_caret_probe(1);  // no accessibility bus in the test environment
  // The outer result must be ok while the optional inside it is empty: finding no caret is an
  // answer, not an error.
  auto published = published_caret();
  ASSERT_TRUE(published.ok());
  EXPECT_FALSE(published->has_value());
  EXPECT_FALSE(caret_probe_running());
}

}  // namespace
}  // namespace vorda::dictation
