// Speech-to-text runs through the fake `whisper-cli` (tests/fakes/whisper_cli.cpp), which
// takes the real command line and prints the real output; the local chat server's health is
// a loopback peer (up) or a port where nothing listens (down).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/pcm.h"
#include "audio/whisper.h"
#include "fake_speech_folder.h"
#include "dictation/context_names.h"
#include "dictation/dictionary.h"
#include "support/http_peer.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace vt = vorda::testing;
using namespace vorda::audio;
using nlohmann::json;

TEST(WhisperOutputLines, JoinedIntoOneLine) {
  // Text up to a line's first "]" is dropped, so "a] b] c" keeps its second bracket. The byte 0xff
  // is not valid UTF-8 and comes out as the replacement character. Two blanks belong to the stamp
  // and a third marks a new word: "]   How" gets a blank before it, "]  ization" is glued to the
  // line above.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"[00:00:00.000 --> 00:00:02.000]  Hello there.\r\n\n[00:00:02.000 --> 00:00:04.000]   How are you?\n",
       "Hello there. How are you?"},
      {"a] b] c", "b] c"},
      {"  no stamp here  \n\n   \n second", "no stamp here second"},
      {"", ""},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      // A break inside a word (a segment cut at a token) joins without a blank.
      {" the organ\nization of the team\n", "the organization of the team"},
      {"[00:00:00.000 --> 00:00:01.000]   the organ\n[00:00:01.000 --> 00:00:02.000]  ization of\n",
       "the organization of"},
      {" 会议\n讨论了预算\n", "会议讨论了预算"},
      // Between words, sentences and segments that start a word: one blank.
      {" It ended.\nNext one\n", "It ended. Next one"},
      {" first line\n second line\n", "first line second line"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(join_transcript_lines(in), want) << in;
}

class Whisper : public ::testing::Test {
 protected:
  // Builds a folder with the fake tool, a model and a clip for each test. The chat port is one
  // where nothing listens, so a run starts on the graphics card unless the test calls
  // chat_server_up.
  void SetUp() override {
    vt::FakeSpeechFolder f;
    ASSERT_NO_FATAL_FAILURE(vt::make_fake_speech_folder(f, "whisper", "whisper_cli", "whisper-cli"));
    bin_ = f.bin;
    tool_ = f.program;
    fs::permissions(tool_, fs::perms::owner_all);
    model_ = f.model;
    clip_ = f.folder / "clip.wav";
    // One second of sound at 16,000 samples a second with a constant level. The fake prints its
    // steered or default text, so the clip just has to be readable.
    const auto wav = wav_from_samples(std::vector<float>(16000, 0.1f));
    vt::write_file(clip_, std::string(wav.begin(), wav.end()));
    // No context names either: no prompt.
    for (const char* source : {"job", "catalog", "project"}) vorda::dictation::remember_context_names(source, {}, 1.0f);
    options_.chat_port = f.closed_chat_port;
  }

  // Replaces the whole steering file, so settings from an earlier call in the same test do not
  // linger. It has to be written before the run it is meant for.
  void steer(const json& j) { vt::write_file(bin_ / "fake-whisper.json", j.dump()); }

  // The argument lists of the starts, in order.
  std::vector<std::vector<std::string>> starts() {
    // The fake logs one JSON array a line for each start. With no log yet the loop reads nothing
    // and the list is empty.
    std::vector<std::vector<std::string>> out;
    std::ifstream in(bin_ / "fake-whisper-argv.log");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line).get<std::vector<std::string>>());
    return out;
  }

  // The exact command line expected of run_whisper, order included. The graphics and processor
  // runs differ in "--device 0" against "-ng", and a prompt comes last, left out entirely when it
  // is empty.
  std::vector<std::string> args(bool gpu, const std::string& prompt = "") {
    std::vector<std::string> a{"-m", model_.string(), "-f", clip_.string(), "-l", "en", "-t", "8"};
    if (gpu) {
      a.insert(a.end(), {"--device", "0"});
    } else {
      a.push_back("-ng");
    }
    a.insert(a.end(), {"-np", "-nt"});
    if (!prompt.empty()) a.insert(a.end(), {"--prompt", prompt});
    return a;
  }

  // Must be called before run_whisper. The port is known once the peer has started, so the options
  // are changed last.
  void chat_server_up() {
    peer_.server().Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"status":"ok"})", "application/json");
    });
    peer_.start();
    options_.chat_port = peer_.port();
  }

  fs::path bin_, tool_, model_, clip_;
  WhisperOptions options_;
  vt::HttpPeer peer_;
};

TEST_F(Whisper, GraphicsCardFirstWhenTheChatServerIsDown) {
  auto text = run_whisper(tool_, model_, clip_, options_);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "Hello there. How are you?");
  EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{args(true)}));
}

TEST_F(Whisper, ProcessorAfterAFailedGraphicsRunAndTheLastErrorWhenBothFail) {
  // The exit codes are used one for each start: the graphics run fails with 1, the processor run
  // then succeeds.
  steer({{"exitCodes", {1, 0}}});
  auto text = run_whisper(tool_, model_, clip_, options_);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{args(true), args(false)}));

  // Clears the log so that starts() below shows the second call's two runs alone.
  fs::remove(bin_ / "fake-whisper-argv.log");
  steer({{"exitCodes", {1, 5}}, {"stderr", "ggml: out of memory\n"}});
  text = run_whisper(tool_, model_, clip_, options_);
  ASSERT_FALSE(text.ok());
  // The error carries what the tool wrote to its error output, not the exit code. The steered text
  // follows the line about loading the model, which the fake writes itself.
  EXPECT_EQ(text.error(),
            "whisper failed: whisper_init_from_file_with_params_no_state: loading model from '" + model_.string() +
                "'\nggml: out of memory\n");
  EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{args(true), args(false)}));
}

TEST_F(Whisper, ProcessorOnlyWhileTheChatServerIsUpAndOnceMoreWithoutThePrompt) {
  chat_server_up();
  // Session names are shared by the whole process. They are taken back right after the run, before
  // its result is asserted, so that a failed assertion there cannot hand the prompt to later
  // tests.
  vorda::dictation::set_session_names(std::vector<std::string>{"Kelpwise"});
  const std::string prompt = vorda::dictation::names_prompt();
  ASSERT_FALSE(prompt.empty());
  steer({{"exitCodes", {1, 0}}, {"segments", {"Kelp wise shipped."}}});
  auto text = run_whisper(tool_, model_, clip_, options_);
  vorda::dictation::set_session_names(std::nullopt);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "Kelp wise shipped.");
  // Both runs stay on the processor because the chat server answers. What changes in the second
  // try is the prompt, which is dropped.
  EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{args(false, prompt), args(false)}));
}

TEST_F(Whisper, ClipsThatAreNotSixteenKilohertzMonoFailLikeTheTool) {
  // Starts with the RIFF letters but is no valid clip. The tool's own complaint has to reach the
  // caller inside the error text.
  vt::write_file(clip_, "RIFF....WAVEfmt not a clip at all, not a clip at all");
  auto text = run_whisper(tool_, model_, clip_, options_);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().find("error: failed to read audio file"), std::string::npos) << text.error();
}

TEST_F(Whisper, TimeLimitKillsTheRunAndFreesTheLock) {
  // The fake would sleep for 30 s against a limit of 5 s, so each run can end just by being
  // killed.
  steer({{"sleepMs", 30'000}});
  // Long enough for each run to start and log itself on a loaded machine before it is killed.
  options_.time_limit = std::chrono::milliseconds(5000);
  auto text = run_whisper(tool_, model_, clip_, options_);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "whisper timed out after 5s");
  EXPECT_EQ(starts().size(), 2u);  // the graphics run's time-out is followed by the processor run
  // An empty object takes the sleep away again; otherwise the follow-up run would sleep for 30 s
  // as well.
  steer(json::object());
  // The lock was released: a run that takes its usual time follows (under the usual limit; a
  // start on a loaded machine can take longer than the short one above).
  options_.time_limit = WhisperOptions{}.time_limit;
  text = run_whisper(tool_, model_, clip_, options_);
  EXPECT_TRUE(text.ok()) << text.error();
}

TEST_F(Whisper, RunsNeverOverlap) {
  // Each run lasts long enough that runs without a common lock would clearly overlap in the logged
  // times.
  steer({{"sleepMs", 150}});
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { EXPECT_TRUE(run_whisper(tool_, model_, clip_, options_).ok()); });
  for (auto& t : threads) t.join();
  std::vector<std::pair<long long, long long>> spans;
  std::ifstream in(bin_ / "fake-whisper-times.log");
  for (long long a, b; in >> a >> b;) spans.emplace_back(a, b);
  ASSERT_EQ(spans.size(), 3u);
  // The log's order is not relied on. Sorted by start time, each run must have ended no later than
  // the next one began, and comparing neighbours is then enough.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_LE(spans[i - 1].second, spans[i].first);
}

TEST_F(Whisper, StartFailureAndUnreadablePaths) {
  // A missing program is a failure to start, reported with its own wording and not as a failed
  // transcription.
  auto text = run_whisper(bin_ / "no-such-tool", model_, clip_, options_);
  ASSERT_FALSE(text.ok());
  EXPECT_TRUE(text.error().starts_with("Failed to run whisper: ")) << text.error();
  // The byte 0xff makes the path invalid as UTF-8. It is refused by name, model or clip, in place
  // of a start with a damaged argument.
  text = run_whisper(tool_, fs::path("/tmp/\xff.bin"), clip_, options_);
  // An unexpected success is compared as an empty string, so the check fails without asking an ok
  // result for its error.
  EXPECT_EQ(text.ok() ? "" : text.error(), "bad model path");
  text = run_whisper(tool_, model_, fs::path("/tmp/\xff.wav"), options_);
  EXPECT_EQ(text.ok() ? "" : text.error(), "bad wav path");
}

}  // namespace
