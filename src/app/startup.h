// The run events of the desktop application and the start-up job.
//
// The shell reports the application's life to on_run_event. Ready (right after setup)
// starts the start-up job on a thread of its own: 800 ms for the window to come up,
// then the note pipeline and the resumption of half-indexed folder brains, 2 s more,
// then every note not in the trash whose status is exactly "error" is reprocessed, in
// list order, each on its own thread (process_note only starts the work). Exit stops
// both local model servers before the process ends. Other events are ignored.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/state.h"
#include "util/result.h"

namespace vorda::app {

enum class RunEvent { Ready, Exit, Other };

// A listed note as the start-up job sees it.
struct NoteStatus {
  std::string id;
  std::string status;
};

// What the start-up job and the exit call. An empty function stands for a part of the
// program that does not exist yet: its step is logged as not there and skipped.
struct StartupCalls {
  // Starts the pipeline's workers (does its work once per process).
  std::function<void(runtime::App&, const std::shared_ptr<store::Db>&)> start_pipeline;
  // Starts the resumption of half-indexed folder brains on its own thread; returns at once.
  std::function<void(const std::shared_ptr<store::Db>&)> resume_orphan_repo_indexes;
  // The notes not in the trash, pinned first, then newest first.
  std::function<Result<std::vector<NoteStatus>>(store::Db&)> list_notes;
  // Checks one note and starts its reprocessing on a thread; returns at once.
  std::function<Status(runtime::App&, const std::shared_ptr<store::Db>&, const std::string& note_id)> process_note;
  // Ends both local model servers and the speech server if they run; never fails.
  std::function<void()> stop_model_servers;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The program's own calls.
StartupCalls program_startup_calls();

// Handles one run event (on the shell's event-loop thread).
void on_run_event(runtime::App& app, RunEvent event, const StartupCalls& calls = program_startup_calls());

// The body of the start-up thread.
void startup_job(const std::shared_ptr<runtime::App>& app, const StartupCalls& calls);

}  // namespace vorda::app
