// What the note commands offer the rest of the program: starting the reprocessing of one
// note (the `process_note` command, also the start-up job's retry of failed notes).
#pragma once

#include <memory>
#include <string>

#include "util/result.h"

namespace vorda::store {
class Db;
}

namespace vorda::commands {

inline constexpr const char* kNoMaterialText = "This note has no audio or transcript to reprocess.";
inline constexpr const char* kSpeechModelResource = "models/ggml-large-v3-turbo.bin";

// Checks the note, finds the speech tool, the speech model and the organize engine, and
// starts the note's reprocessing thread (nothing when its reprocessing already runs).
// Answers whether a thread was started, or the first failure's text.
Result<bool> start_note_reprocessing(const std::shared_ptr<store::Db>& db, const std::string& note_id);

}  // namespace vorda::commands
