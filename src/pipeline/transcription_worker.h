// The transcription worker: drains the queue of recorded clips oldest first. For each clip
// it runs the speech-to-text tool on the microphone part and on the computer-sound part,
// joins the two texts with speaker labels, stores the result on the clip and appends it to
// the session's live transcript, where the organize worker picks it up. It keeps the
// transcript activity time current, starts the session finisher once an ended session has
// no clip left, and tells the page when the speech engine is not installed.
//
// Sessions whose engine is "windows" take their microphone text from a speech recognizer
// of the page. This system's page has none that can carry a session transcript (the
// window's recognizer serves captions and dictation only), so the program runs the worker
// with `page_recognizer` false and every clip goes through the speech-to-text tool whole.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "audio/whisper.h"
#include "store/db.h"
#include "util/log.h"

namespace vorda::runtime {
class App;
class StopSignal;
}

namespace vorda::pipeline {

inline constexpr const char* kSpeechModelResource = "models/ggml-large-v3-turbo.bin";

// How a clip is handled.
enum class ClipMode {
  Full,           // both parts through the tool
  ComputerSound,  // only the computer sound; the page's recognizer has the microphone
  Skip,           // nothing to transcribe: closed empty
  CloseEmpty,     // a lookback clip the page's recognizer already heard: closed empty
};

// The mode of a clip. `windows_transcript` is read only for a lookback clip of a
// "windows" session when a page recognizer exists.
ClipMode choose_clip_mode(bool page_recognizer, std::string_view engine, std::string_view system_audio_path,
                          std::string_view kind, const std::function<std::string()>& windows_transcript);

// "[You] {you} [Them] {them}", one of them alone ("[Them] " before the computer sound), or
// empty; both trimmed first.
std::string join_speaker_texts(std::string_view you, std::string_view them);

struct TranscriptionOptions {
  // Whether the page has a speech recognizer that supplies "windows" sessions' microphone text.
  bool page_recognizer = false;
  audio::WhisperOptions whisper{};
  // The warning of a missing speech engine, written once while the engine stays missing
  // (the clip is still retried every 4 s) and closed with its count when the engine appears.
  std::shared_ptr<log::RepeatedWarning> missing_engine = std::make_shared<log::RepeatedWarning>("pipeline");
  // Starts the session finisher; empty: start_session_finisher with the program's pass.
  std::function<void(runtime::App&, const std::shared_ptr<store::Db>&, const std::string& session_id)> start_finisher;
};

// Handles the next pending clip, if any, and answers the pause due before the next claim:
// none after a clip, 750 ms when no clip waits, 2 s after a failed claim, 4 s when the
// speech engine is missing.
std::chrono::milliseconds transcription_tick(runtime::App& app, const std::shared_ptr<store::Db>& db,
                                             const TranscriptionOptions& options);

// Starts the finisher of an ended session whose clips are all done.
void finish_session_if_drained(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id,
                               const TranscriptionOptions& options);

// Whether a clip is being worked on right now (claimed and not yet dealt with).
bool transcription_in_flight();

// The thread body: ticks and pauses until `stop` is requested.
void transcription_loop(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, TranscriptionOptions options,
                        runtime::StopSignal& stop);

}  // namespace vorda::pipeline
