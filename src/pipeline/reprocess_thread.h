// Processing one note again from scratch, on a thread of its own: its audio transcribed
// again when it has practically no transcript, a new title, summary, action items and mind
// map written from the whole transcript, the result saved, then the note re-embedded and
// re-linked. Progress and outcome show only in the note's status and status message.
//
// A note runs through at most one such thread at a time in this process. A run that the end
// of the program cut short leaves its "Reprocessing — …" message behind;
// `recover_interrupted_reprocessing` turns such notes into failed ones, which the retry of
// failed notes picks up.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "organizer/blocking_completion.h"
#include "util/result.h"

namespace vorda::store {
class Db;
}

namespace vorda::pipeline {

inline constexpr const char* kReprocessTranscribing = "Reprocessing \u2014 transcribing\u2026";
inline constexpr const char* kReprocessSummarizing = "Reprocessing \u2014 writing summary\u2026";
inline constexpr const char* kReprocessPrefix = "Reprocessing \u2014 ";
inline constexpr const char* kReprocessInterrupted = "Reprocessing was interrupted.";
// Trimmed transcripts of at most this many bytes are transcribed again.
inline constexpr std::size_t kRetranscribeBytes = 5;

// Embeds the note and links it to similar notes.
using LinkSimilarNotes = std::function<Status(store::Db& db, const std::string& note_id)>;

struct ReprocessJob {
  std::string note_id;
  std::string transcript;  // as stored
  std::filesystem::path whisper_tool;
  std::filesystem::path whisper_model;
  std::filesystem::path audio_path;
  organizer::OrganizeEngine engine;
};

// The thread's body; the note's status tells how it went.
void reprocess_note_thread(const ReprocessJob& job, const std::shared_ptr<store::Db>& db,
                           const LinkSimilarNotes& link_similar_notes);

// Starts the thread unless the note's reprocessing already runs here; answers whether it
// started one.
bool spawn_reprocess_note(ReprocessJob job, std::shared_ptr<store::Db> db, LinkSimilarNotes link_similar_notes);

// Whether the note's reprocessing runs in this process now.
bool reprocess_running(const std::string& note_id);

// Every untrashed note whose status message begins "Reprocessing — " and whose reprocessing
// does not run here is set to "error" with "Reprocessing was interrupted."; answers how many.
Result<std::int64_t> recover_interrupted_reprocessing(store::Db& db);

}  // namespace vorda::pipeline
