// The page's file chooser in the real window on a 1280x800 private X server without a window
// manager, as a new user's first import opens it from Home's Browse: the dialog lies wholly on
// the screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell.h"
#include "runtime/state.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/x_display.h"

#include "window_child.h"

// After every other header (Xlib's macros).
#include <X11/extensions/XTest.h>

#include "screen.h"

namespace vorda::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;

// Reports where Home's Browse is once the page can import; the test presses it as a person
// does (a file chooser opens only on a person's act).
constexpr const char* kFindBrowse = R"JS(
(async () => {
  const report = (r) => window.webkit.messageHandlers.vorda.postMessage({cmd: 'report', args: r});
  // Up to 180 s of the page's own clock (a loaded machine starts the page late).
  const until = async (f) => {
    for (const end = performance.now() + 180000; performance.now() < end; ) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }
    throw new Error('timed out');
  };
  try {
    const browse = await until(() => [...document.querySelectorAll('.home-drop button')].find((b) => b.textContent === 'Browse' && !b.disabled));
    browse.scrollIntoView({block: 'center'});
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const box = browse.getBoundingClientRect();
    report({ok: true, x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2), scale: devicePixelRatio});
  } catch (e) {
    report({ok: false, error: String(e)});
  }
})();
)JS";

[[noreturn]] void run_chooser_shell(const std::string& display, const fs::path& dir) {
  vorda::testing::enter_window_child(display, dir);
  // GTK keeps no chooser size of a person here: the test runs without a session bus.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  auto app = vorda::testing::set_up_child_app();
  vorda::testing::run_window_child(app, dir, [](ShellHandle&) { return vorda::testing::evaluate_when_loaded(kFindBrowse); });
}

TEST(FileChooserWindow, BrowseOnASmallScreenOpensAChooserThatFitsOnIt) {
  XSetErrorHandler(vorda::testing::ignore_x_errors);
  vorda::testing::PrivateDisplay x("1280x800x24");
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto dir = fresh_dir("window");
  vorda::testing::WindowChild child(dir, [&] { run_chooser_shell(x.name(), dir); });
  ASSERT_GT(child.pid(), 0);
  ASSERT_NO_FATAL_FAILURE(child.await_report());
  const json r = child.report();
  ASSERT_EQ(r["ok"], true) << r.dump() << "\n" << read_file(dir / "shell.err");

  Display* dpy = XOpenDisplay(x.name().c_str());
  ASSERT_NE(dpy, nullptr);
  // The window has no frame and sits at the screen's corner: the page's point is the screen's.
  auto main_window = vorda::testing::windows_titled(dpy, "vorda");
  ASSERT_EQ(main_window.size(), 1u);
  Window ignored = 0;
  int wx = 0, wy = 0;
  XTranslateCoordinates(dpy, main_window[0].id, DefaultRootWindow(dpy), 0, 0, &wx, &wy, &ignored);
  const double scale = r["scale"].get<double>();
  XTestFakeMotionEvent(dpy, -1, wx + static_cast<int>(r["x"].get<int>() * scale), wy + static_cast<int>(r["y"].get<int>() * scale), 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  // The chooser maps, then settles at its size: wait until it fits the screen and holds still
  // there for ten looks (on a loaded machine it may show its first size for longer than that).
  std::vector<vorda::testing::TopWindow> wins;
  int left = 0, top = 0, width = 0, height = 0, still = 0;
  const auto fits = [&] { return left >= 0 && top >= 0 && left + width <= 1280 && top + height <= 800; };
  vorda::testing::wait_until(
      [&] {
        wins = vorda::testing::windows_titled(dpy, "Select File");
        if (wins.empty()) return false;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, wins[0].id, &a)) return false;
        Window child_window = 0;
        int l = 0, t = 0;
        XTranslateCoordinates(dpy, wins[0].id, DefaultRootWindow(dpy), 0, 0, &l, &t, &child_window);
        still = (l == left && t == top && a.width == width && a.height == height) ? still + 1 : 0;
        left = l;
        top = t;
        width = a.width;
        height = a.height;
        return still >= 10 && fits();
      },
      vorda::testing::kStateWait, std::chrono::milliseconds(100));
  ASSERT_EQ(wins.size(), 1u) << "no file chooser\n" << read_file(dir / "shell.err");
  EXPECT_GE(still, 10) << "the chooser kept moving";
  EXPECT_GE(left, 0);
  EXPECT_GE(top, 0);
  EXPECT_LE(left + width, 1280) << width << "x" << height << " at " << left << "," << top;
  EXPECT_LE(top + height, 800) << width << "x" << height << " at " << left << "," << top;
  // A usable size still: more than half the screen each way.
  EXPECT_GT(width, 640);
  EXPECT_GT(height, 400);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace vorda::desktop
