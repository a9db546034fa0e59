#include <gtest/gtest.h>

#include <filesystem>

#include "app/data_dir.h"
#include "app/dispatch.h"
#include "app/setup.h"
#include "app/start_modes.h"
#include "store/db.h"
#include "store/settings.h"
#include "support/test_env.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {

TEST(Setup, FirstStartMakesTheDataFolderTheDatabaseAndTheLog) {
  fs::path base = vorda::testing::fresh_dir("appdata");
  fs::path state_home = vorda::testing::fresh_dir("state");
  setenv("APPDATA", base.c_str(), 1);
  setenv("XDG_STATE_HOME", state_home.c_str(), 1);
  auto app = vorda::app::App::create(nullptr);
  EXPECT_EQ(app->state(), nullptr);
  int autostart = 0;
  vorda::app::SetupHooks hooks;
  hooks.enable_autostart = [&] { ++autostart; };
  auto st = vorda::app::setup_app(*app, hooks);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(autostart, 1);
  ASSERT_NE(app->state(), nullptr);
  ASSERT_NE(app->state()->db, nullptr);
  EXPECT_EQ(app->state()->db->path(), base / "app.vorda" / "vorda.db");
  EXPECT_TRUE(fs::exists(base / "app.vorda" / "vorda.db"));
  vorda::log::flush();
  EXPECT_TRUE(fs::exists(state_home / "app.vorda" / "logs" / "vorda.log"));
  // The log's tail is served by its command.
  auto answer = vorda::app::invoke_command(app, "diagnostic_log_tail", "{}");
  ASSERT_TRUE(answer.ok);
  EXPECT_NE(answer.json.find("not built yet"), std::string::npos) << answer.json;
}

TEST(Setup, AnUnopenableStoreFailsSetup) {
  fs::path base = vorda::testing::fresh_dir("appdata");
  setenv("APPDATA", base.c_str(), 1);
  vorda::testing::write_file(base / "app.vorda" / "vorda.db", std::string(4096, 'x'));  // not a database
  auto app = vorda::app::App::create(nullptr);
  EXPECT_FALSE(vorda::app::setup_app(*app, {}).ok());
  EXPECT_EQ(app->state(), nullptr);
}

TEST(Setup, FlagSettingsAreOnUnlessZeroFalseOrOff) {
  setenv("APPDATA", vorda::testing::fresh_dir("appdata").c_str(), 1);
  auto app = vorda::app::App::create(nullptr);
  ASSERT_TRUE(vorda::app::setup_headless(*app).ok());
  auto& db = *app->state()->db;
  EXPECT_TRUE(vorda::app::read_flag_setting(db, "session_drop_fillers"));  // missing
  struct Case {
    const char* value;
    bool expected;
  };
  for (const Case& c : {Case{"", true}, Case{"  ", true}, Case{" TRUE ", true}, Case{"no", true}, Case{"0", false},
                        Case{"False", false}, Case{"  OFF ", false}}) {
    ASSERT_TRUE(vorda::store::set_setting(db, "session_drop_fillers", c.value).ok());
    EXPECT_EQ(vorda::app::read_flag_setting(db, "session_drop_fillers"), c.expected) << '"' << c.value << '"';
  }
}

TEST(StartModes, OnlyTheExactArgumentSelectsTheMcpMode) {
  struct Case {
    std::vector<std::string> args;
    bool mcp;
  };
  const Case cases[] = {
      {{"vorda"}, false},
      {{"vorda", "--mcp"}, true},
      {{"vorda", "--mcp", "x"}, true},
      {{"vorda", "a", "b", "--mcp"}, true},
      {{"--mcp"}, true},  // the program's own path counts too
      {{"vorda", "--MCP"}, false},
      {{"vorda", "--mcp=1"}, false},
      {{"vorda", "-mcp"}, false},
      {{"vorda", " --mcp"}, false},
      {{"vorda", "mcp"}, false},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(vorda::app::wants_mcp_mode(argv), c.mcp) << c.args.back();
  }
}

}  // namespace
