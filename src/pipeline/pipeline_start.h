// Bringing the note pipeline up, once per process.
//
// The start-up job calls start_pipeline 800 ms after the window is ready, and the commands
// that bring new work (taking in clips, starting, ending or importing a session, note chat,
// catch-up questions, phone pairing) call it too, so the workers surely run whenever work
// arrives. Only the first call does anything, on its caller's thread: it makes the engine
// settings consistent with what this computer can do and hands them to the engine layer, stores
// "whisper" as the transcription engine, recovers work an earlier run left half done,
// registers the project names with the listening vocabulary, and starts the workers:
// transcription, organizing, mind-map refinement and task packs, team sync, embedding
// backfill. Later calls return at once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "store/db.h"

namespace vorda::runtime {
class App;
}

namespace vorda::pipeline {

// The parts the start runs. An empty one is a part of the program not built yet: the
// start logs it as not there and goes on.
struct PipelineParts {
  // The engines' share of the start (engines::start_engines with this system's
  // transcription engine rule).
  std::function<void(store::Db&)> engines;
  // The versioned one-time data passes.
  std::function<void(store::Db&)> versioned_passes;
  // Starts the phone-mailbox poll thread; returns at once.
  std::function<void(runtime::App&, const std::shared_ptr<store::Db>&)> pocket_poller;
  // The worker thread bodies, each run on a detached thread of its own until the process
  // ends, in this order.
  std::function<void(std::shared_ptr<runtime::App>, std::shared_ptr<store::Db>)> transcription_worker;
  std::function<void(std::shared_ptr<runtime::App>, std::shared_ptr<store::Db>)> organize_worker;
  std::function<void(std::shared_ptr<runtime::App>, std::shared_ptr<store::Db>)> refine_worker;
  std::function<void(std::shared_ptr<store::Db>)> team_sync_worker;
  std::function<void(std::shared_ptr<store::Db>)> embedding_backfill_worker;
};

// The program's parts.
PipelineParts program_pipeline_parts();

// A start that works once: the first run() does the start, every later one returns at
// once (false). The process has one (start_pipeline); tests make their own.
class PipelineStart {
 public:
  explicit PipelineStart(PipelineParts parts);
  bool run(runtime::App& app, const std::shared_ptr<store::Db>& db);
  bool started() const { return started_.load(); }

 private:
  PipelineParts parts_;
  std::atomic<bool> started_{false};
};

// The process's start with the program's parts; never fails.
void start_pipeline(runtime::App& app, const std::shared_ptr<store::Db>& db);

// Whether the process's pipeline has been started.
bool pipeline_started();

// Asks the workers to leave their current step and waits a few seconds for them. Registered
// with platform::at_end when they start; the programs also call it when their mode
// returns, because atexit runs it only after the statics made since the start (a record's field
// table, say) are gone, which a worker still busy would read freed.
void stop_pipeline();

// Nothing is left to do: no clip pending or transcribing (nor one in hand), no session due
// for organizing (while the program has an organize pass), no organize pass and no
// finisher running.
bool pipeline_idle(store::Db& db);

}  // namespace vorda::pipeline
