// Organizing one session at a time, and the session finisher.
//
// Two organize passes of one session must never overlap (both would file the same new
// transcript: duplicate notes), so every pass the pipeline runs goes through
// `run_organize_pass`, which keeps a process-wide set of the sessions being organized.
// The organize worker skips a busy session (it comes back on its next tick); a finisher
// waits for the running pass and then runs its own.
//
// The finisher runs once for a session that has just ended (started by the command that
// ends a live session and by the transcription worker when the last clip of an ended
// session is done): it waits for the session's remaining clips, marks a session without
// speech "No speech in this recording.", and otherwise organizes what is left of the
// transcript. At most one finisher runs per session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store/db.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
class StopSignal;
}

namespace vorda::pipeline {

// One organize pass over a session's new transcript (the organizer's `organize_session`).
using OrganizeSession =
    std::function<Status(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id)>;

// The program's organize pass; empty while the program has none.
OrganizeSession program_organize_session();

enum class PassWait { Skip, Wait };

// Runs `organize` on the session unless a pass of it runs already: with Skip the answer is
// then empty (no pass ran), with Wait the call waits for that pass and then runs its own.
// The session leaves the set on every way out of the pass.
std::optional<Status> run_organize_pass(runtime::App& app, const std::shared_ptr<store::Db>& db,
                                        const std::string& session_id, const OrganizeSession& organize, PassWait wait);

// Organize passes running now (in this process).
std::size_t organize_passes_running();

struct FinisherOptions {
  OrganizeSession organize = program_organize_session();
  // How long the finisher waits for the session's open clips: `clip_polls` reads,
  // `clip_poll_every` apart (one hour).
  int clip_polls = 7200;
  std::chrono::milliseconds clip_poll_every{500};
  // Sleeps between reads; empty: the process stop signal's sleep (a stop ends the wait).
  std::function<bool(std::chrono::milliseconds)> sleep;
};

// Returns when the session has no "pending" or "transcribing" clip left, when the count
// cannot be read, or after `clip_polls` reads (then it logs that it gave up waiting).
void wait_for_clips(store::Db& db, const std::string& session_id, const FinisherOptions& options);

// The finisher's work, on the caller's thread.
void finish_session(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id,
                    const FinisherOptions& options = {});

// Starts the finisher for the session on a thread of its own and returns at once; false
// (and nothing started) when a finisher of that session runs already or the thread could
// not be made.
bool start_session_finisher(runtime::App& app, const std::shared_ptr<store::Db>& db, const std::string& session_id,
                            const FinisherOptions& options = {});

// Finishers running now (in this process).
std::size_t finishers_running();

}  // namespace vorda::pipeline
