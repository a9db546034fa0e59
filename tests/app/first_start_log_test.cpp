// The log of a new user's first start, through the desktop's own start-up (the setup with the
// registration in other AI tools, the start-up job with the note pipeline, the page's first read
// of the engine settings): no network, no discrete GPU, not signed in, the speech engine
// installed. Each thing is said once, and like lines are one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch.h"
#include "app/setup.h"
#include "app/startup.h"
#include "engines/engine_choice.h"
#include "engines/local_ai.h"
#include "platform/machine.h"
#include "runtime/pipeline_state.h"
#include "support/fake_speech_engine.h"
#include "support/test_env.h"
#include "support/wait.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;

// The log's records without their times: "[level] [module] text".
std::vector<std::string> records(const fs::path& log_file) {
  vorda::log::flush();
  std::vector<std::string> out;
  std::istringstream in(read_file(log_file));
  for (std::string line; std::getline(in, line);) {
    const auto time_end = line.find("] ");
    out.push_back(time_end == std::string::npos ? line : line.substr(time_end + 2));
  }
  return out;
}

class FirstStart : public ::testing::Test {
 protected:
  void TearDown() override {
    vorda::runtime::stop_pipeline_threads(vorda::testing::kStateWait);
    vorda::engines::set_local_ai_allowed(true);
    vorda::engines::reset_engine_state();
    vorda::platform::set_machine(nullptr);
  }
};

TEST_F(FirstStart, ANewUsersStartWritesEachThingOnce) {
  const fs::path home = fresh_dir("home"), data = fresh_dir("data"), config = fresh_dir("config"),
                 state = fresh_dir("state");
  // A Linux desktop user's folders; every request goes to a proxy nobody answers.
  ::unsetenv("APPDATA");
  ::unsetenv("USERPROFILE");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
    ::setenv(proxy, "http://127.0.0.1:9", 1);
  // A computer with memory to spare and no discrete GPU.
  vorda::platform::MachineFigures pc;
  pc.total_ram_gb = 16;
  pc.available_ram_gb = 8;
  pc.free_disk_gb = 100;
  pc.cpu_threads = 8;
  vorda::platform::set_machine(std::make_shared<vorda::platform::FixedMachine>(pc));
  // The speech engine is installed: the test build's fake whisper tools and a model file.
  vorda::testing::install_fake_speech_engine();

  auto app = vorda::runtime::App::create(nullptr);
  ASSERT_TRUE(vorda::app::setup_app(*app, {}).ok());
  vorda::app::StartupCalls calls = vorda::app::program_startup_calls();
  calls.sleep = [](std::chrono::milliseconds) {};
  vorda::app::startup_job(app, calls);
  // The page reads the engine settings when it opens, and again on the Think panel.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(vorda::app::invoke_command(app, "get_engine_settings", "{}").ok);

  const fs::path log_file = state / "app.vorda" / "logs" / "vorda.log";
  auto registered = [&] {
    for (const auto& r : records(log_file))
      if (r.find("[mcp_hosts]") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(vorda::testing::wait_until(registered)) << read_file(log_file);
  vorda::runtime::stop_pipeline_threads(vorda::testing::kStateWait);

  std::vector<std::string> lines = records(log_file);
  // The refine worker says once that it waits, whenever its first look comes.
  std::erase(lines, "[info] [pipeline] mind map refine: idle \u2014 paused until the next session or transcript");
  const fs::path data_dir = data / "app.vorda";
  std::vector<std::string> expected = {
      "[info] [mcp_hosts] registered vorda MCP server in " + (home / ".cursor" / "mcp.json").string() + ", " +
          (home / ".claude.json").string() + ", " + (home / ".codeium" / "windsurf" / "mcp_config.json").string() +
          ", " + (home / ".codex" / "config.toml").string() + ", " +
          (config / "Claude" / "claude_desktop_config.json").string() + ", " +
          (config / "Code" / "User" / "mcp.json").string(),
      "[warning] [pipeline] local AI disabled by safety check: This computer needs a discrete GPU.",
      "[info] [llm_server] LLM engine: cloud is not ready \u2014 Sign in. Will not answer on this computer.",
      "[warning] [pipeline] warm servers disabled: llama-server not found in " + (data_dir / "bin" / "llama").string() +
          "; No local organize model that fits this computer; Missing `models/nomic-embed-text-v1.5.Q4_K_M.gguf`. "
          "Put models in " + (data_dir / "models").string() + ".",
  };
  // The registration runs on a thread of its own: its line may come anywhere.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected) << read_file(log_file);
}

}  // namespace
