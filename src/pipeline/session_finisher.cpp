/*
 * Brings an ended session to its final state and keeps organize passes of one session from
 * overlapping. start_session_finisher claims the session and starts a detached thread for
 * finish_session, which waits for open clips, tries to mark the session as without speech, and
 * otherwise runs an organize pass and records how it went. One mutex guards two separate sets,
 * sessions being organized and sessions with a finisher, so a session can be in both. Each claim
 * is released by a destructor, which covers early returns and exceptions.
 */
#include "pipeline/session_finisher.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "pipeline/organize_session.h"
#include "pipeline/pipeline_events.h"
#include "runtime/pipeline_state.h"
#include "runtime/state.h"
#include "store/chunks.h"
#include "store/organize_state.h"
#include "util/log.h"

namespace vorda::pipeline {
namespace {

std::shared_ptr<spdlog::logger> finisher_log() { return log::get("pipeline"); }

// The sessions with an organize pass running, and the sessions with a finisher.
struct Busy {
  std::mutex mu;
  // Signalled when a session leaves organizing; changes to finishing wake nobody.
  std::condition_variable cv;
  std::set<std::string> organizing;
  std::set<std::string> finishing;
};

Busy& busy() {
  // Allocated once and not deleted, so detached threads still running while the process exits do
  // not find the mutex and sets destroyed.
  static Busy* b = new Busy;
  return *b;
}

// Takes the session's pass slot; with `wait` it waits for a running pass to end first.
bool take_pass(const std::string& session_id, bool wait) {
  Busy& b = busy();
  std::unique_lock lock(b.mu);
  if (!wait && b.organizing.count(session_id)) return false;
  // The wait gives up the mutex, so the running pass can leave, and holds it again for the insert,
  // so two waiters cannot both take the slot. Without `wait` the session is known to be free here
  // and this falls through.
  b.cv.wait(lock, [&] { return !b.organizing.count(session_id); });
  b.organizing.insert(session_id);
  return true;
}

void leave_pass(const std::string& session_id) {
  Busy& b = busy();
  {
    std::lock_guard lock(b.mu);
    b.organizing.erase(session_id);
  }
  // Waiters may be waiting for different sessions, and waking just one could pick a thread whose
  // session is still busy.
  b.cv.notify_all();
}

void leave_finisher(const std::string& session_id) {
  Busy& b = busy();
  std::lock_guard lock(b.mu);
  b.finishing.erase(session_id);
}

}  // namespace

// The first call also installs the activity hook, once per process; building a default
// FinisherOptions is enough to trigger it.
OrganizeSession program_organize_session() {
  // A pass that writes the session stamps the transcript activity the workers read.
  static const bool hooked = [] {
    set_transcript_activity_touch(runtime::touch_transcript_activity);
    return true;
  }();
  (void)hooked;
  return organize_session;
}

std::optional<Status> run_organize_pass(runtime::App& app, const std::shared_ptr<store::Db>& db,
                                        const std::string& session_id, const OrganizeSession& organize, PassWait wait) {
  if (!take_pass(session_id, wait == PassWait::Wait)) return std::nullopt;
  // Made after the slot is taken, so a skipped call does not release the slot of the pass that is
  // running.
  struct Leave {
    const std::string& id;
    ~Leave() { leave_pass(id); }
  } leave{session_id};
  // Standard exceptions become a failed Status, so callers handle them like an error the pass
  // returned.
  try {
    return organize(app, db, session_id);
  } catch (const std::exception& e) {
    return Status(err(std::string("organize failed: ") + e.what()));
  }
}

std::size_t organize_passes_running() {
  Busy& b = busy();
  std::lock_guard lock(b.mu);
  return b.organizing.size();
}

void wait_for_clips(store::Db& db, const std::string& session_id, const FinisherOptions& options) {
  // With the defaults, 7200 reads 500 ms apart make 3600 s. Running out of reads is logged and the
  // caller goes on with the clips done so far.
  for (int i = 0; i < options.clip_polls; ++i) {
    auto open = store::count_open_chunks(db, session_id);
    if (!open || *open == 0) return;
    const bool slept = options.sleep ? options.sleep(options.clip_poll_every)
                                     : runtime::process_stop().sleep_for(options.clip_poll_every);
    if (!slept) return;
  }
  finisher_log()->warn("gave up waiting for clips on {}; organizing what we have", session_id);
}

void finish_session(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id,
                    const FinisherOptions& options) {
  wait_for_clips(*db, session_id, options);
  // The wait may have ended because of a stop, with clips still open, so the session is neither
  // marked nor organized.
  if (runtime::process_stop().requested()) return;
  // If marking fails or does not apply, the session goes on to the organize pass.
  if (auto marked = store::mark_session_no_speech(*db, session_id); marked && *marked) {
    emit_session_updated(app, session_id);
    return;
  }
  if (!options.organize) {
    finisher_log()->info("organizing sessions is not built yet; {} stays unorganized", session_id);
    return;
  }
  // Dereferencing relies on PassWait::Wait, which always yields a result; Skip could answer empty.
  const Status result = *run_organize_pass(app, db, session_id, options.organize, PassWait::Wait);
  if (result) {
    (void)store::clear_organize_failure(*db, session_id);
    return;
  }
  const std::string& error = result.error();
  // Tested before the failure is recorded, so a session that is gone gets no failure entry, update
  // event or error.
  if (is_gone_error(error)) {
    finisher_log()->info("organize skipped; {} is gone", session_id);
    return;
  }
  (void)store::record_organize_failure(*db, session_id, error);
  emit_session_updated(app, session_id);
  // Both kinds of failure have been recorded on the session by now; a soft one is just logged,
  // others also go to the app.
  if (is_soft_organize_failure(error))
    finisher_log()->warn("organizer soft-fail on kick: {}", error);
  else
    emit_pipeline_error(app, error);
}

bool start_session_finisher(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id,
                            const FinisherOptions& options) {
  {
    Busy& b = busy();
    std::lock_guard lock(b.mu);
    // Claimed before the thread exists, so a second call is refused even if the first thread has
    // not begun to run.
    if (!b.finishing.insert(session_id).second) {
      finisher_log()->debug("a finisher of {} runs already", session_id);
      return false;
    }
  }
  // The detached thread may outlast the caller, so it holds shared ownership of the app and its
  // own copies of the rest. The app must already be owned by a shared_ptr.
  std::shared_ptr<runtime::App> handle = app.shared_from_this();
  // Entered here and not in the thread, so the count includes a thread that has been created but
  // not yet scheduled.
  runtime::pipeline_threads().enter();
  try {
    std::thread([handle, db, session_id, options] {
      struct Leave {
        const std::string& id;
        ~Leave() {
          leave_finisher(id);
          runtime::pipeline_threads().leave();
        }
      } leave{session_id};
      finish_session(*handle, db, session_id, options);
    }).detach();
  } catch (const std::system_error& e) {
    // No thread exists to run the destructor, so both the claim and the count are undone here;
    // otherwise the session could not get a finisher again in this process.
    leave_finisher(session_id);
    runtime::pipeline_threads().leave();
    finisher_log()->error("could not start the finisher of {}: {}", session_id, e.what());
    return false;
  }
  return true;
}

// Includes finishers still waiting for clips or for another pass, not just those organizing.
std::size_t finishers_running() {
  Busy& b = busy();
  std::lock_guard lock(b.mu);
  return b.finishing.size();
}

}  // namespace vorda::pipeline
