// End to end: the dictation shortcut in the real window under a private X server. The shell
// runs the embedded page in a child process with the real dispatcher and a fresh data folder
// (dictation on, "Ctrl+Super+Space", no speech engine installed); xdotool presses the keys.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <thread>

#include "window_child.h"

#include "screen.h"  // last: Xlib

#include <X11/keysym.h>

namespace vorda::desktop {
namespace {

using nlohmann::json;
using vorda::testing::Child;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;

// Counts the shortcut events the shell hands the page, and reports them with the toasts
// shown, five times a second, each report numbered.
constexpr const char* kWatchScript = R"JS(
(() => {
  const seen = [];
  let reports = 0;
  let inner = null;
  Object.defineProperty(window, "__vordaEmit", {
    configurable: true,
    get() {
      return inner && ((name, payload) => {
        if (name === "global-shortcut") seen.push(payload && payload.state);
        return inner(name, payload);
      });
    },
    set(f) { inner = f; },
  });
  setInterval(() => {
    const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorda;
    if (!bridge || !document.querySelector(".frame")) return;
    const toasts = [...document.querySelectorAll('.toast[data-channel="mic"] .toast-text')].map((t) => t.textContent);
    bridge.postMessage({ cmd: "report", args: { seen, toasts, n: ++reports } });
  }, 200);
})();
)JS";

[[noreturn]] void run_window(const std::string& display, const std::filesystem::path& dir) {
  vorda::testing::enter_window_child(display, dir);
  auto app = runtime::App::create(nullptr);
  // The watch must be in place before the page's first script: it goes in at document start and
  // the page loads again.
  vorda::testing::run_window_child(app, dir, [](ShellHandle&) -> Result<void> {
    WebKitWebView* view = vorda::testing::main_view();
    if (!view) return vorda::err("no web view in the window");
    WebKitUserScript* script =
        webkit_user_script_new(kWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
    webkit_web_view_reload(view);
    return {};
  });
}

bool g_refused = false;
int note_x_errors(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) g_refused = true;
  return 0;
}

// Whether another client holds Ctrl+Super+Space: our own grab of it is refused.
bool shortcut_held_elsewhere(Display* dpy) {
  g_refused = false;
  KeyCode space = XKeysymToKeycode(dpy, XK_space);
  XGrabKey(dpy, space, ControlMask | Mod4Mask, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (!g_refused) {
    XUngrabKey(dpy, space, ControlMask | Mod4Mask, DefaultRootWindow(dpy));
    XSync(dpy, False);
  }
  return g_refused;
}

class ShortcutWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    XSetErrorHandler(note_x_errors);
    ASSERT_FALSE(x_.name().empty()) << "Xvfb did not start";
    dpy_ = XOpenDisplay(x_.name().c_str());
    ASSERT_NE(dpy_, nullptr);
    dir_ = fresh_dir("window");
  }
  void TearDown() override {
    window_.reset();
    if (dpy_) XCloseDisplay(dpy_);
  }
  void start_window() {
    window_ = std::make_unique<vorda::testing::WindowChild>(dir_, [this] { run_window(x_.name(), dir_); });
    ASSERT_GT(window_->pid(), 0);
  }
  // The page's latest report once `done` holds for it, or the last one after the time limit.
  json wait_report(const std::function<bool(const json&)>& done, std::chrono::seconds limit) {
    const auto file = dir_ / "report.json";
    json last;
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::filesystem::exists(file)) {
        last = json::parse(read_file(file), nullptr, false);
        if (!last.is_discarded() && done(last)) return last;
      }
      EXPECT_EQ(::waitpid(window_->pid(), nullptr, WNOHANG), 0) << "the shell ended early:\n" << read_file(dir_ / "shell.err");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
  }
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child tool(argv, {"DISPLAY=" + x_.name()}, (fresh_dir("xdotool") / "err").string());
    ASSERT_EQ(tool.wait(vorda::testing::kStateWait), 0);
  }

  vorda::testing::PrivateDisplay x_;
  Display* dpy_ = nullptr;
  std::filesystem::path dir_;
  std::unique_ptr<vorda::testing::WindowChild> window_;
};

TEST_F(ShortcutWindow, HoldingTheShortcutWithoutASpeechEngineSaysSoOnceAlsoWithNumLockOn) {
  start_window();
  ASSERT_FALSE(wait_report([](const json&) { return true; }, 2 * vorda::testing::kStateWait).is_null())
      << "no answer from the page\n" << read_file(dir_ / "shell.err");
  // The page registers the shortcut once it has read the settings.
  ASSERT_TRUE(vorda::testing::wait_until([&] { return shortcut_held_elsewhere(dpy_); }, vorda::testing::kStateWait,
                                         std::chrono::milliseconds(100)))
      << "the page never registered Ctrl+Super+Space";

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "Num Lock off" : "Num Lock on");
    if (round == 2) xdotool({"key", "Num_Lock"});
    xdotool({"keydown", "ctrl+super+space", "sleep", "2", "keyup", "ctrl+super+space"});
    // The hold heard, and what the page says about it shown ...
    json r = wait_report([&](const json& r) { return r["seen"].size() >= 2u * round && !r["toasts"].empty(); },
                         vorda::testing::kStateWait);
    // ... and three more of the page's own reports: what the hold gave besides (a second toast,
    // another event) has come by then, however slowly a loaded machine runs the page.
    const int from = r.value("n", 0);
    r = wait_report([&](const json& r) { return r.value("n", 0) >= from + 3; }, vorda::testing::kStateWait);
    json want = json::array();
    for (int i = 0; i < round; ++i) {
      want.push_back("Pressed");
      want.push_back("Released");
    }
    EXPECT_EQ(r["seen"], want);
    EXPECT_EQ(r["toasts"], json::array({"Live dictation needs the window's speech recognition."}));
  }
}

TEST_F(ShortcutWindow, AShortcutAnotherProgramHoldsIsNamedAsTaken) {
  ASSERT_FALSE(shortcut_held_elsewhere(dpy_));
  KeyCode space = XKeysymToKeycode(dpy_, XK_space);
  XGrabKey(dpy_, space, ControlMask | Mod4Mask, DefaultRootWindow(dpy_), True, GrabModeAsync, GrabModeAsync);
  XSync(dpy_, False);
  start_window();
  const json r = wait_report([](const json& r) { return !r["toasts"].empty(); }, 2 * vorda::testing::kStateWait);
  EXPECT_EQ(r["toasts"], json::array({"Ctrl + Super + Space is taken. Record another under Dictation."}))
      << read_file(dir_ / "shell.err");
}

}  // namespace
}  // namespace vorda::desktop
