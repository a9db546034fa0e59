// The correction bar on a private X server: where it stands, what it paints, what its
// clicks, the Escape key and the time-out do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "learning_fixture.h"
#include "support/x_display.h"
#include "x_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

// fontconfig keeps its configuration for the life of the process (the bar's texts load it);
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vorda::dictation {
namespace {

using namespace std::chrono_literals;
using vorda::testing::PrivateDisplay;
using vorda::testing::wait_until;
using vorda::testing::XProbe;

// The colour of one screen pixel.
struct Pixel {
  int r = -1, g = -1, b = -1;
  bool operator==(const Pixel&) const = default;
};
Pixel screen_pixel(const std::string& display, int x, int y) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return {};
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  Pixel p;
  if (image) {
    unsigned long v = XGetPixel(image, 0, 0);
    p = {static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff), static_cast<int>(v & 0xff)};
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  return p;
}

class LearnPromptX11 : public vorda::testing::LearningTest {
 protected:
  void SetUp() override {
    if (auto why = vorda::testing::x_server_missing(); !why.empty()) GTEST_SKIP() << why;
    LearningTest::SetUp();
    start_display();
  }
  // A fresh X server as DISPLAY, with a work area above a 40-pixel panel.
  void start_display() {
    display = std::make_unique<PrivateDisplay>("1920x1080x24");
    ASSERT_FALSE(display->name().empty());
    ::setenv("DISPLAY", display->name().c_str(), 1);
    probe = std::make_unique<XProbe>(display->name());
    ASSERT_TRUE(probe->ok());
    probe->set_work_area(0, 0, 1920, 1040);
  }
  void TearDown() override {
    LearningTest::TearDown();
    ::unsetenv("DISPLAY");
  }

  // Makes an offer and waits for the bar to show it.
  std::optional<XProbe::WindowInfo> offer() {
    dictate_and_fix();
    EXPECT_EQ(observe_dictation_edit(), 1u);
    std::optional<XProbe::WindowInfo> info;
    wait_until([&] {
      unsigned long id = learn_prompt_state().window;
      info = id ? probe->window(id) : std::nullopt;
      return info && info->viewable;
    });
    return info;
  }
  bool bar_hidden() {
    return wait_until([&] {
      unsigned long id = learn_prompt_state().window;
      auto info = id ? probe->window(id) : std::nullopt;
      return info && !info->viewable;
    });
  }

  std::unique_ptr<PrivateDisplay> display;
  std::unique_ptr<XProbe> probe;
};

TEST_F(LearnPromptX11, StandsAtTheTopCentreAndPaintsTheOffer) {
  auto info = offer();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->x, 750);
  EXPECT_EQ(info->y, 10);
  EXPECT_EQ(info->width, 420);
  EXPECT_EQ(info->height, 40);
  EXPECT_TRUE(info->override_redirect);

  // The strip, the Save box, and text drawn over the strip where the offer stands.
  EXPECT_TRUE(wait_until([&] { return screen_pixel(display->name(), 750 + 2, 10 + 2) == (Pixel{30, 30, 26}); }));
  EXPECT_EQ(screen_pixel(display->name(), 750 + 273, 10 + 7), (Pixel{44, 44, 38}));
  bool text_seen = false;
  for (int x = 14; x < 120 && !text_seen; ++x) {
    for (int y = 12; y < 28 && !text_seen; ++y) {
      text_seen = !(screen_pixel(display->name(), 750 + x, 10 + y) == Pixel{30, 30, 26});
    }
  }
  EXPECT_TRUE(text_seen);
}

TEST_F(LearnPromptX11, ClicksOnTheBar) {
  struct Case {
    int x, y;
    BarAction action;
  };
  const Case cases[] = {
      {300, 5, BarAction::none}, {300, 34, BarAction::none}, {340, 20, BarAction::none},
      {344, 20, BarAction::none}, {348, 20, BarAction::skip}, {300, 20, BarAction::save},
  };
  // Each case starts from an empty dictionary.
  const auto fresh_dictionary = [] { dictation::init_dictionary(vorda::testing::fresh_dir("dict") / "listening-dictionary.json"); };
  for (const Case& c : cases) {
    if (c.action == BarAction::none) {
      // A click that does nothing, followed by one that does: the bar acts on its clicks in
      // order, so once the second has acted the first has had its turn. Followed by Skip, it
      // saved nothing; followed by Save, it left the offer there to save.
      for (const BarAction then : {BarAction::skip, BarAction::save}) {
        fresh_dictionary();
        ASSERT_TRUE(offer());
        probe->click(750 + c.x, 10 + c.y);
        probe->click(750 + (then == BarAction::save ? 300 : 348), 10 + 20);
        EXPECT_TRUE(wait_until([] { return !pending_corrections(); })) << c.x << "," << c.y;
        EXPECT_TRUE(bar_hidden());
        EXPECT_EQ(list_dictionary_corrections().empty(), then == BarAction::skip)
            << c.x << "," << c.y << (then == BarAction::skip ? " saved the offer" : " dropped the offer");
      }
      continue;
    }
    fresh_dictionary();
    ASSERT_TRUE(offer());
    probe->click(750 + c.x, 10 + c.y);
    EXPECT_TRUE(wait_until([] { return !pending_corrections(); })) << c.x << "," << c.y;
    EXPECT_TRUE(bar_hidden());
    EXPECT_EQ(list_dictionary_corrections().empty(), c.action == BarAction::skip) << c.x << "," << c.y;
  }
}

TEST_F(LearnPromptX11, AnOfferLeftAloneGoesAfterTwentySeconds) {
  ASSERT_TRUE(offer());
  set_learning_clock_offset(19s);
  // Three of the bar's 100 ms rounds to act wrongly in, though no state comes: a window to look
  // in, not a wait, and a loaded machine only shortens what it sees.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(pending_corrections());
  set_learning_clock_offset(21s);
  EXPECT_TRUE(wait_until([] { return !pending_corrections(); }));
  EXPECT_TRUE(bar_hidden());
}

TEST_F(LearnPromptX11, HeldEscapeSkips) {
  ASSERT_TRUE(offer());
  probe->hold_key(XK_Escape);
  EXPECT_TRUE(wait_until([] { return !pending_corrections(); }));
  EXPECT_TRUE(bar_hidden());
  EXPECT_TRUE(list_dictionary_corrections().empty());
}

// The X server going away ends the bar's thread and closes its connection; the program goes
// on, and the next offer starts the bar again on the display there is then.
TEST_F(LearnPromptX11, TheBarOutlivesItsDisplay) {
  ASSERT_TRUE(offer());
  // Skipped first, so that no new bar is tried while DISPLAY changes below.
  skip_corrections();
  probe.reset();
  display.reset();
  EXPECT_TRUE(wait_until([&] { return learn_prompt_state().window == 0; }));

  start_display();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(offer());
}

}  // namespace
}  // namespace vorda::dictation
