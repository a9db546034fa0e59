// Live recognition end to end below the window: a private sound server whose default source
// is the test microphone, the fake `whisper-server` as the engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "audio/speech_session.h"
#include "fake_speech_folder.h"
#include "dictation/context_names.h"
#include "dictation/dictionary.h"
#include "support/http_peer.h"
#include "support/pulse_daemon.h"
#include "support/test_env.h"

namespace vorda::audio {

namespace fs = std::filesystem;
namespace vt = vorda::testing;
using nlohmann::json;

// Every event of every recognition, in order.
class Events {
 public:
  RecognitionEvents sink() {
    return [this](std::uint64_t id, const json& e) {
      std::lock_guard lock(mu_);
      json copy = e;
      copy["id"] = id;
      all_.push_back(copy);
      cv_.notify_all();
    };
  }
  // Waits for an event of recognition `id` with that type (and error code).
  bool wait_for(std::uint64_t id, const std::string& type, std::chrono::seconds limit = vt::kStateWait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return has(id, type); });
  }
  std::vector<json> of(std::uint64_t id) {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    for (const auto& e : all_) {
      if (e["id"] == id) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> types(std::uint64_t id) {
    std::vector<std::string> out;
    for (const auto& e : of(id)) out.push_back(e["type"].get<std::string>());
    return out;
  }

 private:
  bool has(std::uint64_t id, const std::string& type) {
    for (const auto& e : all_) {
      if (e["id"] == id && e["type"] == type) return true;
    }
    return false;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> all_;
};

class SpeechSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = vt::pulse_daemon_missing(); !why.empty()) GTEST_SKIP() << why;
    daemon_ = std::make_unique<vt::PulseDaemon>();
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    ASSERT_EQ(daemon_->run_tool({"pactl", "set-default-source", "testmic"}), 0);
    vt::FakeSpeechFolder f;
    ASSERT_NO_FATAL_FAILURE(vt::make_fake_speech_folder(f, "speech-session", "whisper_server", "whisper-server"));
    bin_ = f.bin;
    WhisperServerOptions options;
    options.chat_port = f.closed_chat_port;
    options.port = vt::reserved_port();
    options.poll_interval = std::chrono::milliseconds(20);
    server_ = std::make_shared<WhisperServer>(f.program, f.model, options);
    tuning_.no_speech = std::chrono::milliseconds(1500);
    tuning_.gone_for = std::chrono::seconds(30);
  }

  void steer(const json& j) { vt::write_file(bin_ / "fake-whisper-server.json", j.dump()); }
  std::size_t requests() {
    std::ifstream in(bin_ / "fake-whisper-server-requests.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // Plays `secs` of a tone (amplitude 0: silence) into the microphone, in 100 ms pieces at
  // about the real pace, while recognition `id` has not ended (the sound server stops
  // reading the microphone once nobody records, and feeding on would block).
  void play(double secs, double amplitude, std::uint64_t id) {
    const int pieces = static_cast<int>(secs * 10 + 0.5);
    for (int p = 0; p < pieces; ++p) {
      if (events_.wait_for(id, "end", std::chrono::seconds(0))) return;
      std::vector<std::int16_t> frames;
      for (int i = 0; i < 4800; ++i) {
        const double t = static_cast<double>(played_++) / 48000.0;
        const auto v = static_cast<std::int16_t>(amplitude * 32767.0 * std::sin(2 * M_PI * 440.0 * t));
        frames.push_back(v);
        frames.push_back(v);
      }
      ASSERT_TRUE(daemon_->feed_microphone(frames));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::unique_ptr<vt::PulseDaemon> daemon_;
  fs::path bin_;
  std::shared_ptr<WhisperServer> server_;
  RecognizerTuning tuning_;
  Events events_;
  std::uint64_t played_ = 0;
};

TEST_F(SpeechSession, ContinuousWithInterimResultsThenEndAfterStop) {
  SpeechRecognizer recognizer(server_, tuning_);
  recognizer.start(1, RecognitionSettings{true, true, "en-US"}, events_.sink());
  ASSERT_TRUE(events_.wait_for(1, "audiostart"));
  // Three utterances; the server is started once for all of them.
  for (int u = 0; u < 3; ++u) {
    play(0.5, 0.0, 1);
    play(u == 0 ? 2.6 : 0.6, 0.3, 1);
    play(1.2, 0.0, 1);
  }
  std::size_t finals = 0;
  vt::wait_until([&] {
    finals = 0;
    for (const auto& e : events_.of(1)) finals += e["type"] == "result" && e["final"] == true;
    return finals >= 3;
  });
  ASSERT_EQ(finals, 3u) << json(events_.of(1)).dump();
  recognizer.stop(1);
  ASSERT_TRUE(events_.wait_for(1, "end"));

  const auto all = events_.of(1);
  EXPECT_EQ(all.front()["type"], "start");
  EXPECT_EQ(all.back()["type"], "end");
  std::vector<json> results;
  for (const auto& e : all) {
    if (e["type"] == "result") results.push_back(e);
  }
  // Interim text while the first utterance lasted, then its final text at the same index.
  ASSERT_GE(results.size(), 4u) << json(all).dump();
  EXPECT_EQ(results[0]["final"], false);
  EXPECT_EQ(results[0]["index"], 0);
  std::vector<std::uint64_t> final_indexes;
  for (const auto& r : results) {
    EXPECT_EQ(r["transcript"], "hello world");
    if (r["final"] == true) final_indexes.push_back(r["index"].get<std::uint64_t>());
  }
  EXPECT_EQ(final_indexes, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(server_->starts(), 1);
  // At most one interim run a second of speech, the first a second in: the utterances last
  // 3.3, 1.3 and 1.3 s with their hangovers, so at most 3 + 1 + 1 of them, and 3 finals.
  EXPECT_LE(requests(), 3u + 5u + 1u);
  EXPECT_FALSE(recognizer.active(1));
}

TEST_F(SpeechSession, SilenceGivesNoSpeechWithoutAskingTheServer) {
  SpeechRecognizer recognizer(server_, tuning_);
  recognizer.start(1, RecognitionSettings{true, true, "en-US"}, events_.sink());
  ASSERT_TRUE(events_.wait_for(1, "audiostart"));
  play(5.0, 0.0, 1);
  ASSERT_TRUE(events_.wait_for(1, "end"));
  EXPECT_EQ(events_.types(1), (std::vector<std::string>{"start", "audiostart", "error", "end"}));
  EXPECT_EQ(events_.of(1)[2]["error"], "no-speech");
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(server_->starts(), 0);
}

TEST_F(SpeechSession, OneRecognitionAtATimeAndASingleOneEndsAfterItsResult) {
  SpeechRecognizer recognizer(server_, tuning_);
  recognizer.start(1, RecognitionSettings{true, false, "en-US"}, events_.sink());
  ASSERT_TRUE(events_.wait_for(1, "audiostart"));
  recognizer.start(2, RecognitionSettings{false, false, "en-US"}, events_.sink());
  ASSERT_TRUE(events_.wait_for(1, "end"));
  const auto first = events_.of(1);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[first.size() - 2]["type"], "error");
  EXPECT_EQ(first[first.size() - 2]["error"], "aborted");
  EXPECT_FALSE(recognizer.active(1));
  EXPECT_TRUE(recognizer.active(2));

  ASSERT_TRUE(events_.wait_for(2, "audiostart"));
  play(0.3, 0.0, 2);
  play(0.8, 0.3, 2);
  play(1.2, 0.0, 2);
  ASSERT_TRUE(events_.wait_for(2, "end"));
  EXPECT_EQ(events_.types(2), (std::vector<std::string>{"start", "audiostart", "speechstart", "result", "end"}));

  // Abort ends at once with "end" alone.
  recognizer.start(3, RecognitionSettings{true, false, "en-US"}, events_.sink());
  ASSERT_TRUE(events_.wait_for(3, "start"));
  recognizer.abort(3);
  ASSERT_TRUE(events_.wait_for(3, "end"));
  for (const auto& t : events_.types(3)) EXPECT_NE(t, "error");
}

TEST_F(SpeechSession, StopTranscribesWhatWasHeardBeforeTheEnd) {
  SpeechRecognizer recognizer(server_, tuning_);
  recognizer.start(1, RecognitionSettings{true, false, "en-US"}, events_.sink());
  ASSERT_TRUE(events_.wait_for(1, "audiostart"));
  play(0.3, 0.0, 1);
  play(1.0, 0.3, 1);  // still speaking
  // Stopped once the recognizer has heard the speech begin (however late a loaded machine hands
  // it on), while it still speaks.
  ASSERT_TRUE(events_.wait_for(1, "speechstart"));
  recognizer.stop(1);
  ASSERT_TRUE(events_.wait_for(1, "end"));
  const auto types = events_.types(1);
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[types.size() - 2], "result");
}

TEST_F(SpeechSession, TheEngineGoneEndsWithAbortedAndSaysSo) {
  steer({{"failStart", true}});
  SpeechRecognizer recognizer(server_, tuning_);
  recognizer.start(1, RecognitionSettings{true, false, "en-US"}, events_.sink());
  ASSERT_TRUE(events_.wait_for(1, "audiostart"));
  play(0.3, 0.0, 1);
  play(0.6, 0.3, 1);
  play(1.0, 0.0, 1);
  ASSERT_TRUE(events_.wait_for(1, "end"));
  const auto all = events_.of(1);
  const json& error = all[all.size() - 2];
  EXPECT_EQ(error["error"], "aborted");
  EXPECT_EQ(error["engineGone"], true);
  EXPECT_EQ(error["retryAfterMs"], 30000);
  EXPECT_TRUE(recognizer.engine_gone());
  recognizer.clear_gone();
  EXPECT_FALSE(recognizer.engine_gone());
}

TEST_F(SpeechSession, AMissingMicrophoneIsAnAudioCaptureError) {
  tuning_.source = "no-such-microphone";
  SpeechRecognizer recognizer(server_, tuning_);
  recognizer.start(1, RecognitionSettings{}, events_.sink());
  ASSERT_TRUE(events_.wait_for(1, "end"));
  EXPECT_EQ(events_.types(1), (std::vector<std::string>{"start", "error", "end"}));
  EXPECT_EQ(events_.of(1)[1]["error"], "audio-capture");
}

}  // namespace vorda::audio
