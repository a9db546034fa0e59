/*
 * Works through the sessions due for organizing on the thread that calls it. The loop sleeps, then
 * a tick refreshes the live-session flag, asks the database which sessions are due and runs a pass
 * over them in turn. The outcome steers the session's count in fails_: success or a vanished
 * session drops it, another error raises it until the give-up limit. Ticks share the counts and
 * the two repeated warnings without a lock, so one worker belongs to one thread.
 */
#include "pipeline/organize_worker.h"

#include <fmt/format.h>

#include "pipeline/pipeline_events.h"
#include "runtime/pipeline_state.h"
#include "runtime/state.h"
#include "store/organize_state.h"
#include "util/log.h"

namespace vorda::pipeline {
namespace {

std::shared_ptr<spdlog::logger> organize_log() { return log::get("pipeline"); }

}  // namespace

OrganizeWorker::OrganizeWorker(OrganizeWorkerOptions options) : options_(std::move(options)) {}

std::uint32_t OrganizeWorker::failures(const std::string& session_id) const {
  auto it = fails_.find(session_id);
  return it == fails_.end() ? 0 : it->second;
}

void OrganizeWorker::tick(runtime::App& app, const std::shared_ptr<store::Db>& db) {
  const std::int64_t now = options_.now_secs ? options_.now_secs() : runtime::unix_now();
  auto active = store::has_active_sessions(*db);
  // A failed query counts as no live session: the result is tested before it is dereferenced.
  runtime::set_live_session_active(active &&
                                   runtime::live_session_active_at(*active, runtime::last_transcript_activity(), now));

  auto due = store::sessions_to_organize(*db, kOrganizeMinNewChars);
  if (!due) {
    emit_pipeline_error(app, due.error());
    return;
  }
  for (const std::string& id : *due) {
    if (!options_.organize) return;
    std::optional<Status> ran = run_organize_pass(app, db, id, options_.organize, PassWait::Skip);
    if (!ran) continue;  // a finisher is organizing it; it comes back on a later tick if still due
    const Status& result = *ran;
    if (result) {
      fails_.erase(id);
      (void)store::clear_organize_failure(*db, id);
      gave_up_.clear();
      soft_fail_.clear();
      continue;
    }
    const std::string& error = result.error();
    if (is_gone_error(error)) {
      organize_log()->info("organize skipped; {} is gone", id);
      fails_.erase(id);
      continue;
    }
    // A session without an entry starts at 0, so its first failure gives 1. At 3 the tail is given
    // up and the entry erased, and a later failure counts from 1 again.
    const std::uint32_t count = ++fails_[id];
    (void)store::record_organize_failure(*db, id, error);
    if (count >= kOrganizeGiveUpLimit) {
      gave_up_.warn(fmt::format("organize failed {}x for {}; skipping the unorganizable transcript tail: {}",
                                kOrganizeGiveUpLimit, id, error));
      (void)store::give_up_organizing(*db, id, error);
      fails_.erase(id);
    }
    emit_session_updated(app, id);
    if (is_soft_organize_failure(error))
      soft_fail_.warn("organizer soft-fail: " + error);
    else
      emit_pipeline_error(app, error);
  }
}

void organize_loop(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, OrganizeWorkerOptions options,
                   runtime::StopSignal& stop) {
  // Read before the move on the next line empties options.
  const auto every = options.tick_every;
  OrganizeWorker worker(std::move(options));
  while (stop.sleep_for(every)) worker.tick(*app, db);
}

}  // namespace vorda::pipeline
