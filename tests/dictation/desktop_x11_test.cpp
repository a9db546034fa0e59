// Dictation against a real X server: a private Xvfb per test, with a client of the test's
// own that holds the focus and logs the text and clicks that reach it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "app/dispatch.h"
#include "dictation/hud.h"
#include "dictation/typing.h"
#include "platform/key_input.h"
#include "platform/x11/session.h"
#include "runtime/state.h"
#include "store/dictation_history.h"
#include "store/store_fixture.h"
#include "support/test_env.h"
#include "support/x_display.h"
#include "x_probe.h"

namespace vorda::dictation {
namespace {

using vorda::testing::Child;
using vorda::testing::PrivateDisplay;
using vorda::testing::read_if_present;
using vorda::testing::wait_until;
using vorda::testing::XProbe;

std::string client_path() { return (vorda::testing::binary_dir() / "xclients" / "focus_client").string(); }

// One focus client: its logs and its window.
struct FocusClient {
  FocusClient(const std::string& display, const std::string& prefix, std::vector<std::string> args)
      : prefix(prefix), child([&] {
          std::vector<std::string> argv{client_path(), "--log", prefix};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
        }(),
              {"DISPLAY=" + display}, prefix + ".err") {}

  // Waits for "ready WINDOW"; the window id, or 0.
  unsigned long wait_ready() {
    unsigned long id = 0;
    wait_until([&] {
      auto events = read_if_present(prefix + ".events");
      auto at = events.find("ready ");
      if (at == std::string::npos || events.find('\n', at) == std::string::npos) return false;
      id = std::stoul(events.substr(at + 6));
      return true;
    });
    return id;
  }
  std::string typed() { return read_if_present(prefix + ".typed"); }
  std::string events() { return read_if_present(prefix + ".events"); }

  std::string prefix;
  Child child;
};

class DesktopX11 : public vorda::testing::StoreTest {
 protected:
  void SetUp() override {
    if (auto why = vorda::testing::x_server_missing(); !why.empty()) GTEST_SKIP() << why;
    StoreTest::SetUp();
    app = runtime::App::create(nullptr);
    auto state = std::make_shared<runtime::AppState>();
    state->db = db;
    app->manage(state);
  }
  void TearDown() override { ::unsetenv("DISPLAY"); }

  commands::Answer invoke(const std::string& name, const nlohmann::json& args) {
    return app::invoke_command(app, name, args.dump());
  }

  std::shared_ptr<runtime::App> app;
};

TEST_F(DesktopX11, TypedTextReachesTheFocusedClientIntact) {
  PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  FocusClient client(x.name(), (dir / "client").string(), {"--title", "Draft - Editor"});
  ASSERT_NE(client.wait_ready(), 0u) << client.events();
  ::setenv("DISPLAY", x.name().c_str(), 1);
  XProbe probe(x.name());
  ASSERT_TRUE(probe.ok());

  ASSERT_TRUE(invoke("hold_dictation_field", nullptr).ok);
  auto a = invoke("type_dictation_text", {{"text", "Hi,there.How are you?Fine"}, {"continuing", false}});
  ASSERT_TRUE(a.ok) << a.error;
  std::string want = " Hi, there. How are you? Fine";
  EXPECT_TRUE(wait_until([&] { return client.typed() == want; })) << client.typed();

  a = invoke("type_dictation_text", {{"text", "world"}, {"continuing", false}});
  ASSERT_TRUE(a.ok) << a.error;
  want += "world";
  EXPECT_TRUE(wait_until([&] { return client.typed() == want; })) << client.typed();

  probe.press_caps_lock();
  ASSERT_TRUE(probe.caps_locked());
  a = invoke("type_dictation_text", {{"text", "naïve 😀 ß"}, {"continuing", false}});
  ASSERT_TRUE(a.ok) << a.error;
  want += "naïve 😀 ß";
  EXPECT_TRUE(wait_until([&] { return client.typed() == want; })) << client.typed();
  EXPECT_TRUE(probe.caps_locked()) << "Caps Lock is locked again after typing";

  // More distinct characters than the keyboard map has spare keycodes, tabs and line feeds.
  std::string many =
      "\tαβγδεζηθικλμνξοπρστυφχψω\nАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩ 0123456789\n"
      "Pack my box with five dozen liquor jugs. THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG! "
      "Pack my box with five dozen liquor jugs.";
  auto typed = send_unicode_text(many);
  ASSERT_TRUE(typed.ok()) << typed.error();
  want += many;
  EXPECT_TRUE(wait_until([&] { return client.typed() == want; })) << client.typed();

  // A held Ctrl would turn the text into control characters: it is released first.
  probe.hold_key(0xffe3);  // Control_L
  ASSERT_TRUE(probe.key_down(0xffe3));
  ASSERT_TRUE(send_unicode_text("x").ok());
  want += "x";
  EXPECT_TRUE(wait_until([&] { return client.typed() == want; })) << client.typed();
  EXPECT_FALSE(probe.key_down(0xffe3));

  // Recorded with the foreground program's name.
  auto rows = store::list_dictation_history(*db);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[2].typed, "Hi, there. How are you? Fine");
  EXPECT_EQ((*rows)[2].app, "focus_client");
}

TEST_F(DesktopX11, ContextOfTheActiveWindow) {
  PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  FocusClient bank(x.name(), (dir / "bank").string(), {"--title", "Online Banking - Browser", "--no-active"});
  FocusClient notes(x.name(), (dir / "notes").string(), {"--title", "  Notes  ", "--no-active"});
  unsigned long bank_window = bank.wait_ready(), notes_window = notes.wait_ready();
  ASSERT_NE(bank_window, 0u);
  ASSERT_NE(notes_window, 0u);
  ::setenv("DISPLAY", x.name().c_str(), 1);
  XProbe probe(x.name());

  auto context = [&] {
    auto a = invoke("get_dictation_context", nullptr);
    EXPECT_TRUE(a.ok) << a.error;
    return a.json;
  };
  EXPECT_EQ(context(), R"({"windowTitle":"","app":"","nearby":"","sensitive":false})");  // no active window yet
  probe.set_active_window(bank_window);
  EXPECT_EQ(context(), R"({"windowTitle":"","app":"","nearby":"","sensitive":true})");
  probe.set_active_window(notes_window);
  EXPECT_EQ(context(), R"({"windowTitle":"Notes","app":"focus_client","nearby":"","sensitive":false})");
  probe.set_active_window(0x7fffff);  // a window that does not exist
  EXPECT_EQ(context(), R"({"windowTitle":"","app":"","nearby":"","sensitive":false})");

  // A dictation into the banking window is typed but not recorded.
  probe.set_active_window(bank_window);
  ASSERT_TRUE(invoke("type_dictation_text", {{"text", "pay the rent"}, {"continuing", false}}).ok);
  auto rows = store::list_dictation_history(*db);
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
}

TEST_F(DesktopX11, HeadsUpWindowStandsAtTheCaretLetsClicksThroughAndHides) {
  PrivateDisplay x("2560x1440x24");
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  FocusClient client(x.name(), (dir / "client").string(),
                     {"--x", "100", "--y", "100", "--width", "600", "--height", "200"});
  ASSERT_NE(client.wait_ready(), 0u);
  ::setenv("DISPLAY", x.name().c_str(), 1);
  XProbe probe(x.name());

  ASSERT_TRUE(invoke("set_dictation_hud", {{"on", true}, {"caption", "hear"}}).ok);
  std::optional<XProbe::WindowInfo> hud;
  // The marker stands in the focused window's client area, 10 px in and 22 px above its
  // bottom; the window 6 px up and left of it.
  ASSERT_TRUE(wait_until([&] {
    hud = probe.window(hud_window_id());
    return hud && hud->viewable && hud->x == 104 && hud->y == 272;
  })) << (hud ? std::to_string(hud->x) + "," + std::to_string(hud->y) : "no window");
  EXPECT_EQ(hud->width, 240);
  EXPECT_EQ(hud->height, 32);
  EXPECT_TRUE(hud->override_redirect);
  EXPECT_EQ(hud->depth, 32);

  // A click at its centre reaches the client below.
  int cx = hud->x + 120, cy = hud->y + 16;
  probe.click(cx, cy);
  std::string click = "click " + std::to_string(cx) + " " + std::to_string(cy) + "\n";
  EXPECT_TRUE(wait_until([&] { return client.events().find(click) != std::string::npos; })) << client.events();

  // Place "screen": the top centre of the work area under the mouse.
  probe.set_work_area(0, 40, 2560, 1400);
  apply_hud_style("thread", "screen");
  EXPECT_TRUE(wait_until([&] {
    hud = probe.window(hud_window_id());
    return hud && hud->viewable && hud->x == 1274 && hud->y == 46;
  }));

  // Mark "off" hides it while on; another mark shows it again.
  apply_hud_style("off", "screen");
  EXPECT_TRUE(wait_until([&] {
    hud = probe.window(hud_window_id());
    return hud && !hud->viewable;
  }));
  apply_hud_style("pulse", "screen");
  EXPECT_TRUE(wait_until([&] {
    hud = probe.window(hud_window_id());
    return hud && hud->viewable;
  }));
  ASSERT_TRUE(invoke("set_dictation_hud", {{"on", false}, {"caption", ""}}).ok);
  EXPECT_TRUE(wait_until([&] {
    hud = probe.window(hud_window_id());
    return hud && !hud->viewable;
  }));

  auto pin = invoke("set_dictation_pin", {{"x", 10.5}, {"y", 1}, {"h", 5}});
  EXPECT_FALSE(pin.ok);
}

// A connection whose server has gone is closed quietly: closing it raises Xlib's I/O error,
// whose default handler would end the program.
TEST(X11Session, ClosesAfterItsServerHasGone) {
  if (auto why = vorda::testing::x_server_missing(); !why.empty()) GTEST_SKIP() << why;
  auto display = std::make_unique<PrivateDisplay>();
  ASSERT_FALSE(display->name().empty());
  ::setenv("DISPLAY", display->name().c_str(), 1);
  auto session = platform::x11::Session::open();
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(session);
  display.reset();
  session.reset();
  SUCCEED() << "the program went on";
}

}  // namespace
}  // namespace vorda::dictation
