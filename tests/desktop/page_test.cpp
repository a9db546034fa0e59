// End to end: the page the build embedded, in the desktop shell under a private X server.
// The shell runs in a child process with the real dispatcher; the test asks the page's DOM
// through the bridge and takes a screenshot of the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "desktop/embedded_assets.h"
#include "desktop/shell.h"
#include "runtime/state.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/x_display.h"

#include "window_child.h"

#include "screen.h"  // last: Xlib

namespace vorda::desktop {
namespace {

using nlohmann::json;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

// Waits for the page's frame, then reports what the DOM shows through the bridge.
constexpr const char* kQueryScript = R"JS(
(async () => {
  // Up to 180 s of the page's own clock (a loaded machine starts the page late).
  const until = async (find) => {
    for (const end = performance.now() + 180000; performance.now() < end; ) {
      const found = find();
      if (found) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
    return null;
  };
  const frame = await until(() => document.querySelector('.frame'));
  const text = (selector) => document.querySelector(selector)?.textContent ?? null;
  await window.webkit.messageHandlers.vorda.postMessage({cmd: 'report', args: {
    frame: frame !== null,
    brand: text('.titlebar .brand-name'),
    sidebar: document.querySelector('.sidebar') !== null,
    title: document.title,
    origin: location.origin,
    width: frame ? Math.round(frame.getBoundingClientRect().width) : 0,
  }});
})();
)JS";

// Runs the shell with the embedded page until the parent ends it.
[[noreturn]] void run_page_shell(const std::string& display, const std::filesystem::path& dir) {
  vorda::testing::enter_window_child(display, dir);
  vorda::testing::run_window_child(runtime::App::create(nullptr), dir,
                                   [](ShellHandle&) { return vorda::testing::evaluate_when_loaded(kQueryScript); });
}

TEST(EmbeddedPage, TheBuiltPageShowsItsFrameInTheWindow) {
  // The build embedded the page it built, not the stand-in that says the page is missing.
  AssetTable assets(embedded_page_files());
  ASSERT_NE(assets.find("/index.html"), nullptr);
  EXPECT_GT(assets.files().size(), 1u) << "only an index page: the page was not built";

  XSetErrorHandler(vorda::testing::ignore_x_errors);
  vorda::testing::PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto dir = fresh_dir("page");
  vorda::testing::WindowChild child(dir, [&] { run_page_shell(x.name(), dir); });
  ASSERT_GT(child.pid(), 0);

  ASSERT_NO_FATAL_FAILURE(child.await_report());
  const json r = child.report();
  SCOPED_TRACE(r.dump());
  EXPECT_EQ(r["frame"], true);
  EXPECT_EQ(r["brand"], "vorda");
  EXPECT_EQ(r["sidebar"], true);
  EXPECT_EQ(r["title"], "vorda");
  EXPECT_EQ(r["origin"], "vorda://localhost");
  EXPECT_GT(r["width"].get<int>(), 1000);
  // The page's storage (it keeps the account token) is the user's alone.
  EXPECT_EQ(std::filesystem::status(dir / "webdata").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The window shows it: a picture of many colours, not a blank area.
  Display* dpy = XOpenDisplay(x.name().c_str());
  ASSERT_NE(dpy, nullptr);
  const auto wins = vorda::testing::windows_titled(dpy, "vorda");
  ASSERT_EQ(wins.size(), 1u);
  std::size_t colours = 0;
  vorda::testing::wait_until([&] { return (colours = vorda::testing::colours_in(dpy, wins[0].id, 24)) >= 24; },
                             vorda::testing::kStateWait, std::chrono::milliseconds(100));
  XCloseDisplay(dpy);
  EXPECT_GE(colours, 24u) << "the window looks blank";
}

}  // namespace
}  // namespace vorda::desktop
