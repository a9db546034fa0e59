// End to end: the mind map in the desktop window under a private X server. The shell runs in a
// child process with the real dispatcher on a store of 60 notes; the page opens the mind map and
// reports, through the bridge, how the spheres were drawn; the test takes a screenshot.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "store/organizer_writes.h"
#include "window_child.h"

#include "screen.h"  // last: Xlib

namespace vorda::desktop {
namespace {

using nlohmann::json;
using vorda::testing::fresh_dir;

constexpr int kNotes = 60;

// Counts the instanced draws of WebGL, opens the mind map from the Think pop-over and reports.
constexpr const char* kMindMapScript = R"JS(
(async () => {
  const seen = [];
  for (const proto of [window.WebGL2RenderingContext?.prototype, window.WebGLRenderingContext?.prototype]) {
    const draw = proto?.drawElementsInstanced;
    if (draw) proto.drawElementsInstanced = function (...a) { seen.push(a[4]); return draw.apply(this, a); };
  }
  // Up to 180 s of the page's own clock each (a loaded machine draws late).
  const until = async (find) => {
    for (const end = performance.now() + 180000; performance.now() < end; ) {
      const found = find();
      if (found) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
    return null;
  };
  const think = await until(() => document.querySelector('.sidebar-tools .think-btn'));
  think?.click();
  const open = await until(() => [...document.querySelectorAll('.think-pop button')].find((b) => b.textContent === 'Mind map'));
  open?.click();
  const canvas = await until(() => document.querySelector('.mind-map-3d canvas'));
  const spheres = await until(() => seen.find((n) => n === NOTES));
  // The picture taken after the report shows the drawing, not a loading line over it.
  await until(() => !document.querySelector('.graph-status'));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await window.webkit.messageHandlers.vorda.postMessage({cmd: 'report', args: {
    view: document.querySelector('[data-view]')?.getAttribute('data-view') ?? null,
    canvas: canvas !== null,
    webgl2: canvas ? canvas.getContext('webgl2') !== null : false,
    spheres: spheres ?? 0,
    status: document.querySelector('.graph-status')?.textContent ?? null,
  }});
})();
)JS";

[[noreturn]] void run_mind_map_shell(const std::string& display, const std::filesystem::path& dir) {
  vorda::testing::enter_window_child(display, dir);
  auto app = vorda::testing::set_up_child_app();
  auto db = app->state()->db;
  for (int i = 0; i < kNotes; ++i) {
    const std::string id = "n" + std::to_string(i);
    auto s = store::upsert_ready_note(*db, id, "", "2026-03-04T10:00:00+00:00", "Note " + std::to_string(i),
                                      i % 2 ? "Roofing" : "Sales", "Summary.", "", {}, {}, {"t" + std::to_string(i % 5)}, 60);
    if (!s.ok()) {
      std::fprintf(stderr, "seed: %s\n", s.error().c_str());
      ::_exit(2);
    }
  }
  // Lives as long as the child: the page runs it on each load.
  static std::string script = kMindMapScript;
  script.replace(script.find("NOTES"), 5, std::to_string(kNotes));
  vorda::testing::run_window_child(app, dir,
                                   [](ShellHandle&) { return vorda::testing::evaluate_when_loaded(script.c_str()); });
}

TEST(MindMapWindow, TheMindMapDrawsItsSpheresInTheWindow) {
  XSetErrorHandler(vorda::testing::ignore_x_errors);
  vorda::testing::PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto dir = fresh_dir("mindmap");
  vorda::testing::WindowChild child(dir, [&] { run_mind_map_shell(x.name(), dir); });
  ASSERT_GT(child.pid(), 0);
  ASSERT_NO_FATAL_FAILURE(child.await_report());
  const json r = child.report();
  SCOPED_TRACE(r.dump());
  EXPECT_EQ(r["view"], "graph");
  EXPECT_EQ(r["canvas"], true);
  EXPECT_EQ(r["webgl2"], true);
  EXPECT_EQ(r["spheres"], kNotes) << "the spheres were not drawn in one instanced call";

  // The window's picture, kept beside the test's other output.
  Display* dpy = XOpenDisplay(x.name().c_str());
  ASSERT_NE(dpy, nullptr);
  const auto wins = vorda::testing::windows_titled(dpy, "vorda");
  ASSERT_EQ(wins.size(), 1u);
  EXPECT_GE(vorda::testing::colours_in(dpy, wins[0].id, 24), 24u) << "the window looks blank";
  const std::string id = std::to_string(wins[0].id);
  XCloseDisplay(dpy);
  const auto shot = std::filesystem::current_path() / "shots" / "mind-map-window.png";
  std::filesystem::create_directories(shot.parent_path());
  const std::string cmd = "DISPLAY=" + x.name() + " import -window " + id + " '" + shot.string() + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "no screenshot";
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace vorda::desktop
