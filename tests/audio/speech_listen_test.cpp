// `vorda-dev speech listen` as its own process: the test microphone of a private sound
// server as the default source, the fake `whisper-server` installed in the data folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/dev_tool.h"
#include "support/fake_speech_engine.h"
#include "support/pulse_daemon.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vorda::testing;
using nlohmann::json;

// The JSON lines the program printed so far (its log lines are left out).
std::vector<json> printed(const fs::path& file) {
  std::vector<json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '{') continue;
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

bool printed_type(const fs::path& file, const std::string& type, bool final_result = false) {
  for (const auto& e : printed(file)) {
    if (e.value("type", "") == type && (!final_result || e.value("final", false))) return true;
  }
  return false;
}

TEST(SpeechListen, PrintsEachEventAsAJsonLineUntilInterrupted) {
  if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
  vt::PulseDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << daemon.log();
  ASSERT_EQ(daemon.run_tool({"pactl", "set-default-source", "testmic"}), 0);
  const fs::path out = vt::fresh_dir("listen") / "out.txt";

  // Without the engine: a clear error; wrong arguments: the usage.
  auto missing = vt::run_dev_tool({"speech", "listen"});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->exit_code, 1);
  EXPECT_NE(missing->err.find("whisper-server"), std::string::npos) << missing->err;
  auto usage = vt::run_dev_tool({"speech", "talk"});
  ASSERT_TRUE(usage.ok());
  EXPECT_EQ(usage->exit_code, 2);
  EXPECT_NE(usage->err.find("usage: vorda-dev speech listen [--interim]"), std::string::npos);

  vt::install_fake_speech_engine();

  vorda::platform::ProcessOptions options;
  options.lower_priority = false;
  options.output_file = out;
  auto child = vorda::platform::ChildProcess::start({vt::dev_tool_path(), "speech", "listen", "--interim"}, options);
  ASSERT_TRUE(child.ok()) << child.error();
  ASSERT_TRUE(vt::wait_until([&] { return printed_type(out, "audiostart"); })) << vt::read_file(out);

  // Half a second of quiet, 1.5 s of a tone, a second of quiet: one utterance.
  std::uint64_t at = 0;
  auto play = [&](double secs, double amplitude) {
    for (int p = 0; p < static_cast<int>(secs * 10 + 0.5); ++p) {
      std::vector<std::int16_t> frames;
      for (int i = 0; i < 4800; ++i, ++at) {
        const auto v = static_cast<std::int16_t>(amplitude * 32767.0 * std::sin(2 * M_PI * 440.0 * at / 48000.0));
        frames.insert(frames.end(), {v, v});
      }
      ASSERT_TRUE(daemon.feed_microphone(frames));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  play(0.5, 0.0);
  play(1.5, 0.3);
  play(1.0, 0.0);
  ASSERT_TRUE(vt::wait_until([&] { return printed_type(out, "result", true); })) << vt::read_file(out);
  ::kill(child->pid(), SIGINT);
  EXPECT_EQ(child->wait(), 0);

  const auto events = printed(out);
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front()["type"], "start");
  EXPECT_EQ(events.back()["type"], "end");
  bool interim = false, final_text = false;
  for (const auto& e : events) {
    if (e["type"] != "result") continue;
    EXPECT_EQ(e["transcript"], "hello world");
    (e["final"] == true ? final_text : interim) = true;
  }
  EXPECT_TRUE(final_text);
  EXPECT_TRUE(interim) << "--interim asks for interim results";
}

}  // namespace
