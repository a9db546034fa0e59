/*
 * Ties the start-up and exit steps to the program's real functions and runs them when the shell
 * reports an event. Ready detaches a thread that goes through its steps in a fixed order, with a
 * wait before the first and another before the retries. The steps are reached only through
 * StartupCalls, so a caller can put its own functions in their place.
 */
#include "app/startup.h"

#include <thread>

#include "audio/speech_session.h"
#include "brains/query_embedder.h"
#include "brains/repo_indexer.h"
#include "commands/notes_commands.h"
#include "engines/local_servers.h"
#include "pipeline/pipeline_start.h"
#include "pipeline/reprocess_thread.h"
#include "store/notes.h"
#include "util/log.h"

namespace vorda::app {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("app_lib"); }

}  // namespace

StartupCalls program_startup_calls() {
  StartupCalls calls;
  calls.start_pipeline = [](runtime::App& app, const std::shared_ptr<store::Db>& db) {
    pipeline::start_pipeline(app, db);
  };
  calls.list_notes = [](store::Db& db) -> Result<std::vector<NoteStatus>> {
    // A reprocessing that the end of the last run cut short counts as failed, so it is retried.
    if (auto r = pipeline::recover_interrupted_reprocessing(db); !r)
      logger()->warn("notes left mid-reprocessing not recovered: {}", r.error());
    // Read after the recovery, so a note whose status it has just changed is listed with the new
    // one. A failed recovery does not stop the listing.
    auto notes = store::list_notes(db, false);
    if (!notes) return std::move(notes).take_error();
    std::vector<NoteStatus> out;
    out.reserve(notes->size());
    for (auto& n : *notes) out.push_back(NoteStatus{std::move(n.id), std::move(n.status)});
    return out;
  };
  calls.resume_orphan_repo_indexes = [](const std::shared_ptr<store::Db>& db) {
    // The thread's function holds its own shared pointer, so the store stays open while the
    // indexing runs, whatever the caller does with its own.
    brains::start_index_thread([db] {
      brains::resume_orphan_repo_indexes(db, brains::document_embedder(), brains::repo_index_lock_path(*db));
    });
  };
  calls.process_note = [](runtime::App&, const std::shared_ptr<store::Db>& db, const std::string& note_id) -> Status {
    auto r = commands::start_note_reprocessing(db, note_id);
    if (!r) return std::move(r).take_error();
    return {};
  };
  calls.stop_model_servers = [] {
    engines::stop_model_servers();
    audio::stop_installed_recognizer();
  };
  calls.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return calls;
}

void on_run_event(runtime::App& app, RunEvent event, const StartupCalls& calls) {
  switch (event) {
    case RunEvent::Ready: {
      // This needs an App that a shared_ptr already owns. The pointer keeps the App alive for the
      // detached thread.
      std::shared_ptr<runtime::App> handle = app.shared_from_this();
      // `calls` is copied because the reference may be bound to the default argument, which is
      // gone once on_run_event has returned.
      std::thread([handle, calls] { startup_job(handle, calls); }).detach();
      break;
    }
    case RunEvent::Exit:
      if (calls.stop_model_servers)
        calls.stop_model_servers();
      else
        logger()->info("the local model servers are not built yet; nothing to stop");
      break;
    case RunEvent::Other:
      break;
  }
}

void startup_job(const std::shared_ptr<runtime::App>& app, const StartupCalls& calls) {
  auto sleep = [&](std::chrono::milliseconds d) {
    if (calls.sleep)
      calls.sleep(d);
    else
      std::this_thread::sleep_for(d);
  };
  sleep(std::chrono::milliseconds(800));
  auto state = app->state();
  if (!state || !state->db) {
    logger()->error("start-up job: the application state is not set up");
    return;
  }
  std::shared_ptr<store::Db> db = state->db;
  if (calls.start_pipeline)
    calls.start_pipeline(*app, db);
  else
    logger()->info("the note pipeline is not built yet; not started");
  if (calls.resume_orphan_repo_indexes)
    calls.resume_orphan_repo_indexes(db);
  else
    logger()->info("the folder-brain indexer is not built yet; nothing to resume");
  sleep(std::chrono::seconds(2));
  // Listing is of no use without reprocessing, so either one being empty ends the job here; the
  // pipeline and the indexer have had their turn by then.
  if (!calls.list_notes || !calls.process_note) {
    logger()->info("note listing or reprocessing is not built yet; no failed note is retried");
    return;
  }
  auto notes = calls.list_notes(*db);
  // A list that cannot be read ends the job without a log line.
  if (!notes) return;
  for (const NoteStatus& n : *notes) {
    if (n.status != "error") continue;
    auto r = calls.process_note(*app, db, n.id);
    (void)r;  // a note that cannot be reprocessed is skipped
  }
}

}  // namespace vorda::app
