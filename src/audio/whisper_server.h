// The speech engine kept loaded for live recognition: whisper.cpp's `whisper-server` (of the
// same release as `whisper-cli`, installed beside it in bin/whisper) as a child process on the
// loopback address, started on first use with the speech model and ended after five idle
// minutes. Audio goes to it in memory (a WAV body over loopback HTTP); nothing is written
// to disk. The text that comes back is cleaned and corrected as clip text is (transcript
// lines joined, the listening dictionary applied); the names prompt goes with each request.
//
// whisper-server takes no access key, so before the first request after a start the
// listening port must belong to the child vorda started; any other listener is refused.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "util/result.h"

namespace vorda::audio {

inline constexpr const char* kWhisperServerProgram = "whisper-server";

struct WhisperServerOptions {
  std::chrono::milliseconds start_limit{180'000};  // the model loads before the server answers
  std::chrono::milliseconds poll_interval{100};
  std::chrono::milliseconds request_limit{60'000};
  std::chrono::milliseconds idle_limit{300'000};
  std::uint16_t chat_port = 8791;  // when the local chat server is up it has the graphics card
  std::uint16_t port = 0;          // 0: a free loopback port at each start
};

// How a transcription failed.
enum class RunFailure {
  Run,    // the server answered with an error, or the exchange failed once it was running
  Start,  // the server could not be started, or died again right after a fresh start
};

struct TranscribeError {
  RunFailure kind = RunFailure::Run;
  std::string text;
};

class WhisperServer {
 public:
  WhisperServer(std::filesystem::path program, std::filesystem::path model, WhisperServerOptions options = {});
  ~WhisperServer();
  WhisperServer(const WhisperServer&) = delete;
  WhisperServer& operator=(const WhisperServer&) = delete;

  // The cleaned text of 16 kHz mono samples. Starts the server when it is not running; when
  // it has died since, it is started once more and the request sent again. Requests are
  // served one at a time.
  std::optional<TranscribeError> transcribe(std::span<const float> samples, std::string& text);

  // Ends the server (if running) and waits for it.
  void stop();
  bool running();
  std::optional<pid_t> pid();
  // How many times the server was started.
  int starts() const;
  std::uint16_t port() const;

  // The command line (without the program) for a port.
  std::vector<std::string> args(std::uint16_t port, bool gpu) const;

 private:
  std::optional<TranscribeError> ensure_started();
  std::optional<TranscribeError> post(const std::vector<std::uint8_t>& wav, std::string& text, bool& refused);
  void idle_loop();

  std::filesystem::path program_;
  std::filesystem::path model_;
  WhisperServerOptions options_;

  mutable std::mutex mu_;  // the child, the port, the counters; held across a request
  std::optional<platform::ChildProcess> child_;
  std::uint16_t port_ = 0;
  int starts_ = 0;
  bool cleaned_stale_ = false;
  std::chrono::steady_clock::time_point last_use_{};

  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  bool closing_ = false;
  std::thread idle_thread_;
};

// Where the speech engine's server and model are: "bin/whisper/whisper-server" and the speech
// model, or the text of what is missing.
Result<std::filesystem::path> whisper_server_path();
Result<std::filesystem::path> whisper_model_path();
// Both are installed: live recognition can be offered.
bool speech_engine_ready();

// The request body of one transcription: multipart form data with the WAV as "file" and the
// fields the server reads; `boundary` must not occur in the WAV.
std::string inference_body(const std::vector<std::uint8_t>& wav, const std::string& prompt, const std::string& boundary);
// The text of the server's JSON answer ({"text": ...}); an {"error": ...} answer or another
// shape is an error.
Result<std::string> inference_text(std::string_view body);

}  // namespace vorda::audio
