// End to end: the page the build embedded, in the desktop shell under a private X server.
// The shell runs in a child process with the real dispatcher; the test asks the page's DOM
// through the bridge and takes a screenshot of the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "app/dispatch.h"
#include "app/state.h"
#include "support/x_display.h"
#include "platform/desktop/app_config.h"
#include "platform/desktop/embedded_assets.h"
#include "platform/desktop/shell.h"
#include "support/test_env.h"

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
  const until = async (find) => {
    for (let i = 0; i < 600; i++) {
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

WebKitWebView* main_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* l = tops; l && !view; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

// Runs the shell with the embedded page until the parent ends it.
[[noreturn]] void run_page_shell(const std::string& display, const std::filesystem::path& dir) {
  vorda::testing::detach_from_test();
  FILE* log = std::freopen((dir / "shell.err").c_str(), "w", stderr);
  (void)log;
  ::setenv("DISPLAY", display.c_str(), 1);
  auto app = app::App::create(nullptr);
  const auto report = dir / "report.json";
  ShellHooks hooks;
  hooks.setup = [](ShellHandle&) -> Result<void> {
    WebKitWebView* view = main_view();
    if (!view) return vorda::err("no web view in the window");
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_evaluate_javascript(v, kQueryScript, -1, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr);
                     }),
                     nullptr);
    return {};
  };
  hooks.dispatch = [app, report](const std::string& name, json args, CommandReply reply) {
    if (name == "report") {
      write_file(report.string() + ".tmp", args.dump());
      std::filesystem::rename(report.string() + ".tmp", report);
      reply(CommandAnswer{});
      return;
    }
    app::handle_call(app, name, app::Payload(std::move(args)),
                     [reply](app::Answer a) { reply(CommandAnswer{a.ok, a.json, a.error}); });
  };
  hooks.website_data_dir = (dir / "webdata").string();
  ::_exit(run_shell(build_app_context(embedded_page_files()), std::move(hooks), {"vorda"}));
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

TEST(EmbeddedPage, TheBuiltPageShowsItsFrameInTheWindow) {
  // The build embedded the page it built, not the stand-in that says the page is missing.
  AssetTable assets(embedded_page_files());
  ASSERT_NE(assets.find("/index.html"), nullptr);
  EXPECT_GT(assets.files().size(), 1u) << "only an index page: the page was not built";

  XSetErrorHandler(ignore_x_errors);
  vorda::testing::PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto dir = fresh_dir("page");
  pid_t pid = ::fork();
  if (pid == 0) run_page_shell(x.name(), dir);
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};

  const auto report = dir / "report.json";
  for (int i = 0; i < 1200 && !std::filesystem::exists(report); ++i) {
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the shell ended early:\n" << read_file(dir / "shell.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(std::filesystem::exists(report)) << "no answer from the page\n" << read_file(dir / "shell.err");
  const json r = json::parse(read_file(report));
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
  for (int i = 0; i < 300 && colours < 24; ++i) {
    colours = vorda::testing::colours_in(dpy, wins[0].id, 24);
    if (colours < 24) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  XCloseDisplay(dpy);
  EXPECT_GE(colours, 24u) << "the window looks blank";
}

}  // namespace
}  // namespace vorda::desktop
