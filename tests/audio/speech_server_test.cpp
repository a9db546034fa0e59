// The speech server for live recognition, through the fake `whisper-server`
// (tests/fakes/whisper_server.cpp), which takes the real command line and answers the real
// /health and /inference.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/pcm.h"
#include "audio/whisper_server.h"
#include "fake_speech_folder.h"
#include "dictation/context_names.h"
#include "dictation/dictionary.h"
#include "support/http_peer.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/wait.h"

namespace vorda::audio {

namespace fs = std::filesystem;
namespace vt = vorda::testing;
using nlohmann::json;

TEST(InferenceText, ReadsTheServersAnswer) {
  struct Case {
    std::string body;
    std::string text;   // when it reads
    std::string error;  // otherwise
  };
  const std::vector<Case> cases{
      {R"({"text":" hello world\n"})", " hello world\n", ""},
      {R"({"text":""})", "", ""},
      {R"({"error":"failed to read WAV file"})", "", "whisper-server: failed to read WAV file"},
      {R"({"text":5})", "", "whisper-server answered without a text"},
      {"<html>", "", "whisper-server answered something that is not JSON"},
      {"[]", "", "whisper-server answered something that is not JSON"},
  };
  for (const auto& c : cases) {
    auto t = inference_text(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(t.ok()) << c.body;
      EXPECT_EQ(*t, c.text);
    } else {
      ASSERT_FALSE(t.ok()) << c.body;
      EXPECT_EQ(t.error(), c.error);
    }
  }
}

class SpeechServer : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::FakeSpeechFolder f;
    ASSERT_NO_FATAL_FAILURE(vt::make_fake_speech_folder(f, "speech-server", "whisper_server", "whisper-server"));
    bin_ = f.bin;
    program_ = f.program;
    model_ = f.model;
    options_.chat_port = f.closed_chat_port;
    options_.port = vt::reserved_port();
    options_.poll_interval = std::chrono::milliseconds(20);
    options_.start_limit = std::chrono::seconds(20);
  }

  void steer(const json& j) { vt::write_file(bin_ / "fake-whisper-server.json", j.dump()); }
  std::vector<json> requests() {
    std::vector<json> out;
    std::ifstream in(bin_ / "fake-whisper-server-requests.log");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  std::vector<std::vector<std::string>> starts() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(bin_ / "fake-whisper-server-argv.log");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).get<std::vector<std::string>>());
    return out;
  }

  fs::path bin_, program_, model_;
  WhisperServerOptions options_;
  std::vector<float> speech_ = std::vector<float>(16000, 0.25f);
};

// The levels of the records of `logs` that hold `text`, as names ("debug", "warning" …).
std::vector<std::string> speech_log_levels(vt::LogCapture& logs, const std::string& text) {
  std::vector<std::string> out;
  for (auto level : logs.levels(text)) {
    const auto name = spdlog::level::to_string_view(level);
    out.emplace_back(name.data(), name.size());
  }
  return out;
}

TEST_F(SpeechServer, StartsOnceKeepsTheModelLoadedAndCleansTheText) {
  steer({{"text", "  [00:00:00.000 --> 00:00:01.000]  hello\n world  "}, {"loadMs", 200}});
  vorda::dictation::set_session_names(std::vector<std::string>{"Kelpwise"});
  const std::string prompt = vorda::dictation::names_prompt();
  WhisperServer server(program_, model_, options_);
  for (int i = 0; i < 3; ++i) {
    std::string text;
    auto failed = server.transcribe(speech_, text);
    ASSERT_FALSE(failed) << failed->text;
    EXPECT_EQ(text, "hello world");
  }
  vorda::dictation::set_session_names(std::nullopt);
  EXPECT_EQ(server.starts(), 1);
  const auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], server.args(server.port(), true));
  EXPECT_EQ(s[0], (std::vector<std::string>{"-m", model_.string(), "--host", "127.0.0.1", "--port",
                                            std::to_string(server.port()), "-l", "en", "-t", "8"}));
  const auto r = requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["samples"], 16000);
  EXPECT_EQ(r[0]["response_format"], "json");
  EXPECT_EQ(r[0]["language"], "en");
  EXPECT_EQ(r[0]["prompt"], prompt);
}

// The server times every token unless told not to, and then cuts its text every 60
// characters at token boundaries, inside words: the request says no timestamps, and the
// words come back whole.
TEST_F(SpeechServer, WordsComeBackWhole) {
  const std::string said =
      " We talked about the budget of the new office and the organization of the team for next year.";
  steer({{"text", said}});
  WhisperServer server(program_, model_, options_);
  std::string text;
  auto failed = server.transcribe(speech_, text);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_EQ(text, said.substr(1));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0]["no_timestamps"], "true");
}

TEST_F(SpeechServer, ADeadServerIsStartedAgainAndTheRequestSentAgain) {
  vt::LogCapture logs("speech", spdlog::level::debug);
  WhisperServer server(program_, model_, options_);
  std::string text;
  ASSERT_FALSE(server.transcribe(speech_, text));
  auto pid = server.pid();
  ASSERT_TRUE(pid);
  ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  // The next request goes to a server that has died (a zombie until it is reaped), not one still dying.
  ASSERT_TRUE(vorda::testing::wait_until([&] {
    std::ifstream stat("/proc/" + std::to_string(*pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  }));
  auto failed = server.transcribe(speech_, text);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_EQ(text, "hello world");
  EXPECT_EQ(server.starts(), 2);

  // It dies while answering: started once more, the utterance is not lost.
  steer({{"dieOnce", true}});
  text.clear();
  failed = server.transcribe(speech_, text);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_EQ(text, "hello world");
  EXPECT_EQ(server.starts(), 3);

  // It dies at every request: started once more, then the engine counts as gone.
  steer({{"dieOnRequest", true}});
  failed = server.transcribe(speech_, text);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, RunFailure::Start);
  EXPECT_EQ(server.starts(), 4);
  // A server that died is not routine: said as a warning each time, while its starts are routine.
  for (const char* text : {"speech server had ended", "; starting it again"}) {
    const auto levels = speech_log_levels(logs, text);
    EXPECT_FALSE(levels.empty()) << text;
    EXPECT_EQ(levels, std::vector<std::string>(levels.size(), "warning")) << text;
  }
  EXPECT_EQ(speech_log_levels(logs, "speech server starting on port"), std::vector<std::string>(4, "debug"));
}

TEST_F(SpeechServer, FailuresSayWhetherTheEngineIsGone) {
  struct Case {
    const char* what;
    json steering;
    RunFailure kind;
    std::string error;  // a part of the error text
  };
  const std::vector<Case> cases{
      {"the server exits at its start", {{"failStart", true}, {"exitCode", 3}}, RunFailure::Start,
       "whisper-server exited during startup (status 3)"},
      {"an error answer", {{"body", R"({"error":"failed to read WAV file"})"}}, RunFailure::Run,
       "whisper-server: failed to read WAV file"},
      {"an error status", {{"status", 500}, {"body", "oops"}}, RunFailure::Run, "/inference): oops"},
      {"the server's refusal of a request", {{"status", 400}, {"body", "Invalid request"}}, RunFailure::Run,
       "HTTP status 400 for url (http://127.0.0.1:"},
      {"the server's refusal of a request", {{"status", 400}, {"body", "Invalid request"}}, RunFailure::Run,
       "/inference): Invalid request"},
  };
  for (const auto& c : cases) {
    steer(c.steering);
    WhisperServer server(program_, model_, options_);
    std::string text = "left over";
    auto failed = server.transcribe(speech_, text);
    ASSERT_TRUE(failed) << c.what;
    EXPECT_EQ(failed->kind, c.kind) << c.what;
    EXPECT_NE(failed->text.find(c.error), std::string::npos) << c.what << ": " << failed->text;
    EXPECT_EQ(text, "") << c.what;
  }
  fs::remove(program_);
  WhisperServer missing(program_, model_, options_);
  std::string text;
  auto failed = missing.transcribe(speech_, text);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, RunFailure::Start);
}

// Starts, unloads and the end at close are routine (a live session with voice activation on
// starts and unloads the server several times): the log file has them only at debug level.
TEST_F(SpeechServer, UnloadedWhenIdle) {
  options_.idle_limit = std::chrono::milliseconds(200);
  vt::LogCapture logs("speech", spdlog::level::debug);
  {
    WhisperServer server(program_, model_, options_);
    std::string text;
    ASSERT_FALSE(server.transcribe(speech_, text));
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(vt::wait_until([&] { return !server.running(); }));
    ASSERT_FALSE(server.transcribe(speech_, text));
    EXPECT_EQ(server.starts(), 2);
  }
  EXPECT_EQ(speech_log_levels(logs, "speech server starting on port"), (std::vector<std::string>{"debug", "debug"}));
  // Once while idle; once more if the second server idled out too before it was closed.
  const auto unloads = speech_log_levels(logs, "speech server unloaded after");
  EXPECT_FALSE(unloads.empty());
  const auto ends = speech_log_levels(logs, "speech server ended");
  EXPECT_EQ(unloads.size() + ends.size(), 2u);
  for (const auto& level : unloads) EXPECT_EQ(level, "debug");
  for (const auto& level : ends) EXPECT_EQ(level, "debug");
}

TEST_F(SpeechServer, TheProcessorWhileTheChatServerHasTheCard) {
  vt::HttpPeer chat;
  chat.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"ok"})", "application/json");
  });
  chat.start();
  options_.chat_port = chat.port();
  WhisperServer server(program_, model_, options_);
  std::string text;
  ASSERT_FALSE(server.transcribe(speech_, text));
  const auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].back(), "-ng");
}

}  // namespace vorda::audio
