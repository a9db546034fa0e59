/*
 * Brings the background pipeline up once per process and answers whether it has work left. A start
 * first runs the preparation on the caller's thread: engines, requeueing of interrupted work, data
 * passes, project names and the phone poller. Then it launches the workers on detached threads
 * that share ownership of the app and the database. The parts are replaceable functions, and an
 * empty one is logged and passed over. Workers that obey the stop signal are counted, so that the
 * exit can wait for them.
 */
#include "pipeline/pipeline_start.h"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dictation/context_names.h"
#include "engines/engine_settings.h"
#include "organizer/blocking_completion.h"
#include "organizer/work_order_prompts.h"
#include "platform/process_end.h"
#include "phone/mailbox_poll.h"
#include "pipeline/data_passes.h"
#include "pipeline/organize_worker.h"
#include "pipeline/refine_worker.h"
#include "pipeline/session_finisher.h"
#include "pipeline/similarity_worker.h"
#include "pipeline/transcription_worker.h"
#include "rules/transcribe_engine.h"
#include "runtime/pipeline_state.h"
#include "runtime/state.h"
#include "store/chunks.h"
#include "store/organize_state.h"
#include "taskstore/projects.h"
#include "util/log.h"

namespace vorda::pipeline {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<spdlog::logger> start_log() { return log::get("pipeline"); }

// Runs `body` on a detached thread; a thread that cannot be made is logged and the start
// goes on. A `counted` thread is one of the pipeline's threads that the exit waits for.
void start_worker(const char* name, std::function<void()> body, bool counted) {
  // Counted on the caller's thread before the new one exists; counting inside the thread would let
  // an exit in between miss it.
  if (counted) runtime::pipeline_threads().enter();
  try {
    std::thread([body = std::move(body), counted] {
      struct Leave {
        bool counted;
        ~Leave() {
          if (counted) runtime::pipeline_threads().leave();
        }
      } leave{counted};
      body();
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never ran, so its Leave guard never existed. Without this the count would stay
    // one too high and the exit would wait for a thread that is not there.
    if (counted) runtime::pipeline_threads().leave();
    start_log()->error("could not start {}: {}", name, e.what());
  }
}

void not_built(const char* what) { start_log()->info("{} not there yet; not started", what); }

}  // namespace

PipelineParts program_pipeline_parts() {
  PipelineParts p;
  p.engines = [](store::Db& db) { engines::start_engines(db, rules::transcribe_engine_for_jobs); };
  p.transcription_worker = [](std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db) {
    transcription_loop(std::move(app), std::move(db), TranscriptionOptions{}, runtime::process_stop());
  };
  p.organize_worker = [](std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db) {
    organize_loop(std::move(app), std::move(db), OrganizeWorkerOptions{}, runtime::process_stop());
  };
  p.team_sync_worker = [](std::shared_ptr<store::Db> db) { team_sync_loop(std::move(db)); };
  p.embedding_backfill_worker = [](std::shared_ptr<store::Db> db) { embedding_backfill_loop(std::move(db)); };
  p.versioned_passes = [](store::Db& db) { run_versioned_passes(db); };
  p.refine_worker = [](std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db) {
    RefineWorkerOptions options;
    options.draft_work_order = [](std::string_view task, std::string_view why, const std::vector<std::string>& quotes,
                                  const std::vector<std::string>& other_tasks) -> Result<std::string> {
      // Resolved for each draft and not once at the start, so a missing engine fails that draft
      // and leaves the worker running.
      auto engine = organizer::resolve_organize_engine();
      if (!engine) return std::move(engine).take_error();
      return organizer::draft_task_work_order(*engine, task, why, quotes, other_tasks);
    };
    mind_map_refine_loop(std::move(app), std::move(db), std::move(options), runtime::process_stop());
  };
  p.pocket_poller = [](runtime::App& app, const std::shared_ptr<store::Db>& db) {
    phone::start_pocket_poller(app, db);
  };
  return p;
}

PipelineStart::PipelineStart(PipelineParts parts) : parts_(std::move(parts)) {}

bool PipelineStart::run(runtime::App& app, const std::shared_ptr<store::Db>& db) {
  // Setting and testing the flag is one step, so of two simultaneous callers one goes on and the
  // other gets false. The flag stays set afterwards, which makes a second start impossible on this
  // object.
  if (started_.exchange(true)) return false;

  if (parts_.engines)
    parts_.engines(*db);
  else
    not_built("the engines' start");

  if (auto r = store::reset_orphan_session_progress(*db); !r)
    start_log()->warn("requeue home notes failed: {}", r.error());
  else if (*r > 0)
    start_log()->info("re-queued {} session(s) missing Home notes", *r);

  // Has to come before the workers start: run later, it could requeue a clip that the
  // transcription worker is busy with.
  if (auto r = store::requeue_transcribing_chunks(*db); !r)
    start_log()->warn("requeue transcribing clips failed: {}", r.error());
  else if (*r > 0)
    start_log()->info("re-queued {} stuck transcribing clip(s)", *r);

  if (parts_.versioned_passes)
    parts_.versioned_passes(*db);
  else
    start_log()->info("the versioned data passes are not there yet; none run");

  // Names and aliases go into one flat list: two projects with one and two aliases give five
  // entries. If the projects cannot be listed, the list stays empty and the start goes on.
  std::vector<std::string> names;
  if (auto projects = taskstore::list_projects(*db)) {
    for (const auto& p : *projects) {
      names.push_back(p.name);
      names.insert(names.end(), p.aliases.begin(), p.aliases.end());
    }
  }
  dictation::remember_context_names("project", names, 1.0f);

  if (parts_.pocket_poller)
    parts_.pocket_poller(app, db);
  else
    not_built("the phone-mailbox poller");

  // The threads outlive this call, so they need an owning handle and not the reference. The app
  // must already be held by a shared_ptr, or shared_from_this throws.
  std::shared_ptr<runtime::App> handle = app.shared_from_this();
  auto with_app = [&](const char* name, const auto& body) {
    if (!body) return not_built(name);
    // Captures by value, because body, handle and db belong to a call that returns while the
    // thread is still running.
    start_worker(name, [body, handle, db] { body(handle, db); }, true);
  };
  auto with_db = [&](const char* name, const auto& body) {
    if (!body) return not_built(name);
    // Team sync and the backfill never stop on request: the exit does not wait for them.
    start_worker(name, [body, db] { body(db); }, false);
  };
  with_app("the transcription worker", parts_.transcription_worker);
  with_app("the organize worker", parts_.organize_worker);
  with_app("the mind-map refine and task-pack worker", parts_.refine_worker);
  with_db("the team sync worker", parts_.team_sync_worker);
  with_db("the embedding backfill worker", parts_.embedding_backfill_worker);
  return true;
}

namespace {

PipelineStart& process_start() {
  // Created on first use and never deleted, so no destructor at process exit takes it away from
  // code that still runs.
  static PipelineStart* s = new PipelineStart(program_pipeline_parts());
  return *s;
}

}  // namespace

void start_pipeline(runtime::App& app, const std::shared_ptr<store::Db>& db) {
  // The exit hook is registered by the call that really started the pipeline, so repeated calls do
  // not add it again.
  if (!process_start().run(app, db)) return;
  // At exit the workers leave their current step before the process tears down (a
  // speech-to-text run in progress is not waited for longer than that).
  platform::at_end(stop_pipeline);
}

void stop_pipeline() { runtime::stop_pipeline_threads(3s); }

bool pipeline_started() { return process_start().started(); }

// Idle means that nothing is running, no clip is queued and no session is due, checked in that
// order.
bool pipeline_idle(store::Db& db) {
  if (transcription_in_flight() || organize_passes_running() > 0 || finishers_running() > 0) return false;
  auto queued = store::count_queued_chunks(db);
  // A count that cannot be read answers false, as does a failed listing below: an unknown state is
  // not reported as idle.
  if (!queued || *queued > 0) return false;
  // Without an organize pass in the program no session can become organized.
  if (!program_organize_session()) return true;
  // Uses the worker's own minimum of 40 new characters. With a lower one, a session the worker
  // does not pick up could keep the pipeline from ever counting as idle.
  auto due = store::sessions_to_organize(db, kOrganizeMinNewChars);
  return due && due->empty();
}

}  // namespace vorda::pipeline
