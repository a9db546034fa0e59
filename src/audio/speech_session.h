// Live speech recognition for the page: the default microphone, cut into utterances by
// voice activity, each utterance transcribed by the speech server (audio/whisper_server.h).
// One recognition runs at a time in the process; starting another ends the running one
// with the error "aborted", as browsers do.
//
// A recognition reports what a page's speech recognizer reports, as events (JSON objects
// with a "type"): "start", "audiostart", "speechstart", "result" {index, final,
// transcript}, "error" {error, message} and, last of all and exactly once, "end". The error
// codes are the speech interface's own:
//   "audio-capture"  no sound server, no microphone, or the recording failed;
//   "not-allowed"    the sound server refused the microphone;
//   "no-speech"      nothing spoken within the no-speech limit (8 s) after the start;
//   "aborted"        a transcription failed (logged), or another recognition started.
// Silence costs nothing: the server is asked only about speech. With interim results, a
// partial utterance is transcribed at most once a second and never while another request
// of the recognition is in flight. Audio stays in memory.
//
// When the server cannot be started at all the engine counts as gone for a while
// (`engine_gone`; the "aborted" error then carries "engineGone": true and "retryAfterMs"):
// the page's recognizer refuses to start meanwhile, so its callers stop after a bounded
// number of restarts instead of retrying for ever.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/utterance_cutter.h"
#include "audio/whisper_server.h"

namespace vorda::audio {

struct RecognitionSettings {
  bool continuous = false;  // otherwise it ends after its first final result
  bool interim_results = false;
  std::string lang = "en-US";
};

struct RecognizerTuning {
  CutterOptions cutter;
  std::chrono::milliseconds no_speech{8'000};
  std::chrono::milliseconds interim_every{1'000};
  std::chrono::milliseconds gone_for{30'000};  // how long a failed server start counts
  std::chrono::milliseconds tick{20};         // how often the recording is drained
  std::string source;                          // empty: the sound server's default source
};

using RecognitionEvents = std::function<void(std::uint64_t id, const nlohmann::json& event)>;

class SpeechRecognizer {
 public:
  SpeechRecognizer(std::shared_ptr<WhisperServer> server, RecognizerTuning tuning = {});
  ~SpeechRecognizer();  // aborts what runs and waits for its threads
  SpeechRecognizer(const SpeechRecognizer&) = delete;
  SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

  // Starts recognition `id`; its events go to `events` from the recognizer's threads. A
  // running recognition ends first with "aborted".
  void start(std::uint64_t id, const RecognitionSettings& settings, RecognitionEvents events);
  // Stops listening; speech already heard is still transcribed, then "end".
  void stop(std::uint64_t id);
  // Ends at once without further results ("end" only).
  void abort(std::uint64_t id);
  // Whether recognition `id` has not ended yet.
  bool active(std::uint64_t id);

  // The server could not be started lately.
  bool engine_gone();
  // Forgets that (a fresh install of the engine).
  void clear_gone();

  WhisperServer& server() { return *server_; }

  struct Session;

 private:
  friend struct Session;
  void note_gone();
  void reap();

  std::shared_ptr<WhisperServer> server_;
  RecognizerTuning tuning_;
  std::mutex mu_;
  std::shared_ptr<Session> current_;
  std::vector<std::shared_ptr<Session>> sessions_;  // every one whose threads may still run
  std::chrono::steady_clock::time_point gone_at_{};
  bool gone_ = false;
};

// The process's recognizer on the installed engine, made on first use; none while the
// engine is not installed.
std::shared_ptr<SpeechRecognizer> installed_recognizer();
// Ends the speech server of that recognizer, if one runs (the program's exit).
void stop_installed_recognizer();

}  // namespace vorda::audio
