/*
 * Rebuilds a note from its transcript or audio on a detached thread and tracks which notes are
 * being rebuilt. spawn_reprocess_note enters the note's id in a shared set before the thread
 * exists, and a RunningMark inside the thread takes it out at the end. The thread runs run_steps,
 * which writes progress into the note's status, and then links the note to similar ones if a
 * linker was given. recover_interrupted_reprocessing finds leftover progress messages and consults
 * the same set to leave live runs alone.
 */
#include "pipeline/reprocess_thread.h"

#include <mutex>
#include <set>
#include <thread>

#include "audio/whisper.h"
#include "engines/local_servers.h"
#include "organizer/reprocess.h"
#include "store/db.h"
#include "store/note_updates.h"
#include "store/organizer_writes.h"
#include "store/settings.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::pipeline {

namespace {

// Guards g_running, which callers and the detached threads both change.
std::mutex g_running_mu;
std::set<std::string> g_running;

// Marks the note's reprocessing as running for as long as it lives.
class RunningMark {
 public:
  // Does not insert the id: spawn_reprocess_note has done that already, and the mark takes over
  // its removal. A copy would remove the id while the run still goes on, hence no copying.
  explicit RunningMark(std::string id) : id_(std::move(id)) {}
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark() {
    std::lock_guard lock(g_running_mu);
    g_running.erase(id_);
  }

 private:
  std::string id_;
};

// Stops at the first failing step and returns its error; turning that into the note's "error"
// status is left to reprocess_note_thread.
Status run_steps(const ReprocessJob& job, store::Db& db) {
  std::string transcript = job.transcript;
  // Counts bytes after trimming: "  ok  " counts 2 and is transcribed again, "hello!" counts 6 and
  // is kept.
  if (text::trim_view(transcript).size() <= kRetranscribeBytes) {
    if (auto s = store::set_note_status(db, job.note_id, "transcribing", kReprocessTranscribing); !s) return s;
    audio::WhisperOptions options;
    options.chat_port = engines::local_server_tuning().chat_port;
    auto heard = audio::run_whisper(job.whisper_tool, job.whisper_model, job.audio_path, options);
    if (!heard) return std::move(heard).take_error();
    // Stored before the summary is attempted, so a failure in the organizing step does not lose
    // the new transcript.
    if (auto s = store::set_note_transcript(db, job.note_id, *heard); !s) return s;
    transcript = std::move(*heard);
  }
  if (auto s = store::set_note_status(db, job.note_id, "summarizing", kReprocessSummarizing); !s) return s;
  const bool drop_fillers = store::read_flag_setting_or_true(db, "session_drop_fillers");
  auto note = organizer::reprocess_transcript(job.engine, transcript, drop_fillers);
  if (!note) return std::move(note).take_error();
  return store::save_reprocessed_note(db, job.note_id, note->title, note->summary, note->action_items, note->mind_map,
                                      std::nullopt);
}

}  // namespace

void reprocess_note_thread(const ReprocessJob& job, const std::shared_ptr<store::Db>& db,
                           const LinkSimilarNotes& link_similar_notes) {
  auto log = log::get("pipeline");
  Status done = err("");
  try {
    // An exception leaving a thread's body would end the process, so it becomes an ordinary error
    // that the note can show.
    done = run_steps(job, *db);
  } catch (const std::exception& e) {
    done = err(std::string("Reprocessing failed: ") + e.what());
  } catch (...) {
    done = err("Reprocessing failed.");
  }
  if (!done) {
    log->warn("reprocessing note {} failed: {}", job.note_id, done.error());
    // This also replaces the progress message, whose prefix would otherwise make recovery take the
    // note for an interrupted one.
    auto s = store::set_note_status(*db, job.note_id, "error", done.error());
    (void)s;  // a failure of this write is ignored
    return;
  }
  if (!link_similar_notes) return;  // the embedding backfill links it later
  // The new note is saved by now, so a linking error is logged and the note's status stays as it
  // is.
  Status linked = err("");
  try {
    linked = link_similar_notes(*db, job.note_id);
  } catch (const std::exception& e) {
    linked = err(e.what());
  }
  if (!linked) log->warn("embedding for reprocessed note {} failed: {}", job.note_id, linked.error());
}

bool spawn_reprocess_note(ReprocessJob job, std::shared_ptr<store::Db> db, LinkSimilarNotes link_similar_notes) {
  {
    std::lock_guard lock(g_running_mu);
    // Check and insert are one step under the lock, so of two simultaneous calls for a note just
    // one starts a thread.
    if (!g_running.insert(job.note_id).second) return false;
  }
  try {
    std::thread([job = std::move(job), db = std::move(db), link = std::move(link_similar_notes)] {
      RunningMark mark(job.note_id);
      reprocess_note_thread(job, db, link);
    }).detach();
  } catch (...) {
    std::lock_guard lock(g_running_mu);
    g_running.erase(job.note_id);
    return false;
  }
  return true;
}

bool reprocess_running(const std::string& note_id) {
  std::lock_guard lock(g_running_mu);
  return g_running.count(note_id) > 0;
}

Result<std::int64_t> recover_interrupted_reprocessing(store::Db& db) {
  const std::string prefix = kReprocessPrefix;
  auto ids = db.run([&](store::Conn& c) -> Result<std::vector<std::string>> {
    // Both lengths are in characters, so the dash counts as one and the prefix as 15. A plain
    // comparison also keeps the prefix from being read as a pattern.
    return c.query_all("SELECT id FROM notes WHERE trashed = 0 AND substr(status_message, 1, length(?1)) = ?1",
                       [](const store::Row& r) { return r.text(0); }, prefix);
  });
  if (!ids) return std::move(ids).take_error();
  std::int64_t n = 0;
  for (const auto& id : *ids) {
    if (reprocess_running(id)) continue;
    // The prefix is tested again because the note may have moved on since the list was read; such
    // a note is neither changed nor counted.
    auto changed = db.run([&](store::Conn& c) -> Result<std::int64_t> {
      return c.execute(
          "UPDATE notes SET status = 'error', status_message = ?2 "
          "WHERE id = ?1 AND substr(status_message, 1, length(?3)) = ?3",
          id, std::string(kReprocessInterrupted), prefix);
    });
    if (!changed) return std::move(changed).take_error();
    n += *changed;
  }
  if (n > 0) log::get("pipeline")->info("{} notes left mid-reprocessing marked as failed", n);
  return n;
}

}  // namespace vorda::pipeline
