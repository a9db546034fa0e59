// The speech-to-text engine of live sessions, as the choice per job decides it.
//
// The engine is stored with each session ("transcribe_engine") and as a setting that the
// settings commands keep in step with the choice. Two engines exist in the stored data:
// "whisper", the local speech-to-text tool that transcribes the session's clips, and
// "windows", speech recognition done by the page whose text alone makes the transcript.
// This system has no page speech recognition of its own that could carry a session
// transcript (the window's recognizer serves captions and dictation), so every choice
// gives "whisper": a session is never closed empty for want of a recognizer. The
// transcription job's pick itself is kept as the user chose it.
#pragma once

#include <string>

#include "records/settings.h"

namespace vorda::rules {

inline std::string transcribe_engine_for_jobs(const records::ThinkJobs& /*jobs*/) { return "whisper"; }

}  // namespace vorda::rules
