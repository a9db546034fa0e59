// Global shortcuts against a private X server, pressed with xdotool (XTest, as real keys).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "desktop/global_shortcut.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "support/x_display.h"

// Xlib last: its macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace vorda::desktop {
namespace {

using nlohmann::json;
using vorda::testing::Child;
using vorda::testing::fresh_dir;
using vorda::testing::PrivateDisplay;

struct Heard {
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> events;
  void add(const std::string& s, const std::string& state) {
    std::lock_guard<std::mutex> g(lock);
    events.emplace_back(s, state);
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock);
    events.clear();
  }
  // The events once there are `n` of them, or what came within the time limit.
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (take().size() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return take();
  }
};

// Runs xdotool on the display and waits for it.
void xdotool(const std::string& display, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  Child tool(argv, {"DISPLAY=" + display}, (fresh_dir("xdotool") / "err").string());
  ASSERT_EQ(tool.wait(vorda::testing::kStateWait), 0) << "xdotool failed";
}

bool num_lock_on(Display* dpy) {
  unsigned state = 0;
  XkbGetIndicatorState(dpy, XkbUseCoreKbd, &state);
  return (state & 2u) != 0;  // the second indicator is Num Lock
}

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = vorda::testing::x_server_missing(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(x_.name().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", x_.name().c_str(), 1);
  }
  PrivateDisplay x_;
};

TEST_F(GlobalShortcutTest, AHeldShortcutGivesOnePressAndOneReleaseAlsoWithNumLockOn) {
  Heard heard;
  GlobalShortcuts shortcuts([&](const std::string& s, const std::string& state) { heard.add(s, state); });
  ASSERT_TRUE(shortcuts.register_shortcut("Ctrl+Super+Space").ok());
  EXPECT_TRUE(shortcuts.is_registered("Ctrl+Super+Space"));

  Display* dpy = XOpenDisplay(x_.name().c_str());
  ASSERT_NE(dpy, nullptr);
  for (bool num_lock : {false, true}) {
    SCOPED_TRACE(num_lock ? "Num Lock on" : "Num Lock off");
    if (num_lock_on(dpy) != num_lock) xdotool(x_.name(), {"key", "Num_Lock"});
    ASSERT_EQ(num_lock_on(dpy), num_lock);
    heard.clear();
    // Held for 2 s: well past the server's auto-repeat delay. Repeats would come before the
    // release, so the two events seen by then are all there is.
    xdotool(x_.name(), {"keydown", "ctrl+super+space", "sleep", "2", "keyup", "ctrl+super+space"});
    const std::vector<std::pair<std::string, std::string>> want{{"Ctrl+Super+Space", "Pressed"},
                                                                {"Ctrl+Super+Space", "Released"}};
    EXPECT_EQ(heard.wait_for(2, vorda::testing::kStateWait), want);
  }

  // Other combinations of the same key, and the key alone, are no press of the shortcut. A
  // second shortcut pressed after them shows they have all been handled: the keys reach the
  // shortcuts' thread in the order they were pressed, so what they gave would come first.
  ASSERT_TRUE(shortcuts.register_shortcut("Ctrl+Alt+K").ok());
  const std::vector<std::pair<std::string, std::string>> sign{{"Ctrl+Alt+K", "Pressed"}, {"Ctrl+Alt+K", "Released"}};
  heard.clear();
  xdotool(x_.name(), {"key", "ctrl+space", "key", "space", "key", "ctrl+shift+super+space", "key", "ctrl+alt+k"});
  EXPECT_EQ(heard.wait_for(2, vorda::testing::kStateWait), sign);

  // Let go: the keys reach nobody of ours any more.
  ASSERT_TRUE(shortcuts.unregister("Ctrl+Super+Space").ok());
  EXPECT_FALSE(shortcuts.is_registered("Ctrl+Super+Space"));
  heard.clear();
  xdotool(x_.name(), {"key", "ctrl+super+space", "key", "ctrl+alt+k"});
  EXPECT_EQ(heard.wait_for(2, vorda::testing::kStateWait), sign);
  XCloseDisplay(dpy);
}

TEST_F(GlobalShortcutTest, AShortcutAnotherClientHoldsIsRefusedAndLeavesNothingGrabbed) {
  Display* other = XOpenDisplay(x_.name().c_str());
  ASSERT_NE(other, nullptr);
  Window root = DefaultRootWindow(other);
  KeyCode space = XKeysymToKeycode(other, XK_space);
  // The other client holds the combination with Num Lock on only: our grab is refused part way.
  XGrabKey(other, space, ControlMask | Mod4Mask | Mod2Mask, root, True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  GlobalShortcuts shortcuts([](const std::string&, const std::string&) {});
  auto taken = shortcuts.register_shortcut("Ctrl+Super+Space");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Ctrl+Super+Space is taken by another program.");
  EXPECT_FALSE(shortcuts.is_registered("Ctrl+Super+Space"));

  // What was grabbed before the refusal was let go: once the other client lets go, it is free.
  XUngrabKey(other, space, ControlMask | Mod4Mask | Mod2Mask, root);
  XSync(other, False);
  XCloseDisplay(other);
  EXPECT_TRUE(shortcuts.register_shortcut("Ctrl+Super+Space").ok());
}

TEST_F(GlobalShortcutTest, TheModuleCommandsRegisterAllOrNothing) {
  GlobalShortcuts shortcuts([](const std::string&, const std::string&) {});
  struct Case {
    const char* command;
    json args;
    json answer;  // null with `error` empty
    std::string error;
  };
  const Case cases[] = {
      {"register", {{"shortcuts", {"Alt+D"}}}, nullptr, ""},
      {"is_registered", {{"shortcut", "Alt+D"}}, true, ""},
      {"register", {{"shortcuts", {"Alt+D"}}}, nullptr, ""},  // again: no change
      {"register", {{"shortcuts", {"Ctrl+F9", "Ctrl+Nope"}}}, nullptr,
       "Cannot register the shortcut Ctrl+Nope: unknown key \"Nope\"."},
      {"is_registered", {{"shortcut", "Ctrl+F9"}}, false, ""},
      {"is_registered", {{"shortcut", "Alt+D"}}, true, ""},
      {"register", {{"shortcuts", "Alt+D"}}, nullptr, "argument `shortcuts` must be a list of texts"},
      {"register", json::object(), nullptr, "missing argument `shortcuts`"},
      {"unregister", {{"shortcuts", {"Alt+D", "Ctrl+F9"}}}, nullptr, ""},
      {"is_registered", {{"shortcut", "Alt+D"}}, false, ""},
      {"unregister_all", json::object(), nullptr,
       "plugin:global-shortcut|unregister_all is not available in this desktop shell"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    auto r = global_shortcut_command(shortcuts, c.command, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, c.answer);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(GlobalShortcutNoDisplay, RegisteringWithoutADisplayFailsWithAMessage) {
  ::unsetenv("DISPLAY");
  GlobalShortcuts shortcuts([](const std::string&, const std::string&) {});
  auto r = shortcuts.register_shortcut("Ctrl+Super+Space");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Global shortcuts need an X display, and none can be reached.");
  EXPECT_FALSE(shortcuts.is_registered("Ctrl+Super+Space"));
  EXPECT_TRUE(shortcuts.unregister("Ctrl+Super+Space").ok());
}

}  // namespace
}  // namespace vorda::desktop
