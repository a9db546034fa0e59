// The mind-map refine and task-pack worker: while the user records or has recorded in the
// last ten minutes, and never while a clip is being transcribed, each pass drafts task
// packs for up to two open agent tasks that have none, then grows the mind maps of up to
// two notes whose map is still incomplete. A pass that improves nothing doubles the pause
// before the next one (up to five minutes); new transcript brings it back to 12 s.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "organizer/mind_map_refine.h"
#include "runtime/pipeline_state.h"
#include "store/db.h"
#include "util/log.h"
#include "util/result.h"

namespace vorda::runtime {
class App;
}

namespace vorda::pipeline {

inline constexpr std::chrono::seconds kRefineBaseInterval{12};
inline constexpr std::chrono::seconds kRefineLongestInterval{300};
inline constexpr std::int64_t kRefineIdleAfterSecs = 601;
inline constexpr std::size_t kTaskPacksPerPass = 2;
inline constexpr std::int64_t kRefineNotesPerPass = 2;
inline constexpr std::int64_t kRefineConfidenceBelow = 85;
inline constexpr std::int64_t kRefineAttemptsBelow = 3;
inline constexpr std::size_t kWorkOrderOtherTasks = 8;

// Asks the model for a task's work order: the task, what the meeting said about it, the
// meeting's quotes and the note's other open tasks; the model's raw answer or an error.
using DraftWorkOrder = std::function<Result<std::string>(std::string_view task, std::string_view why,
                                                         const std::vector<std::string>& quotes,
                                                         const std::vector<std::string>& other_tasks)>;

struct RefineWorkerOptions {
  // Unix seconds now; empty: the system clock.
  std::function<std::int64_t()> now_secs;
  // Whether the organize job has an engine; empty: the engine layer's answer.
  std::function<Status()> engine_ready;
  // The refine's completion; empty: the organize job's blocking completion.
  organizer::RefineCompletion complete;
  // The work-order request; empty: no model answer, so nothing is stored for the task.
  DraftWorkOrder draft_work_order;
};

class RefineWorker {
 public:
  RefineWorker(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, RefineWorkerOptions options = {});

  // One wake after sleeping `slept`: the idle and transcription gates, then the pass when
  // due. Answers the pause before the next wake.
  std::chrono::seconds wake(std::chrono::seconds slept);

  // The pass's two steps (wake runs them in this order). The refine step answers the
  // pause that follows it, given the base interval of this wake.
  void task_pack_step();
  std::chrono::seconds refine_step(std::chrono::seconds base);

 private:
  // Refines one note and saves the result; answers whether its confidence rose.
  Result<bool> refine_note(const std::string& id, const std::string& modes_block, bool developer);
  std::int64_t now() const;

  std::shared_ptr<runtime::App> app_;
  std::shared_ptr<store::Db> db_;
  RefineWorkerOptions options_;
  std::int64_t seen_activity_ = 0;
  bool idle_logged_ = false;
  // A refine the model's answer cannot serve comes back pass after pass: written once, counted.
  log::RepeatedWarning soft_fail_{"pipeline"};
};

// The thread body: sleeps, wakes, and again, until `stop` is requested.
void mind_map_refine_loop(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, RefineWorkerOptions options,
                          runtime::StopSignal& stop);

}  // namespace vorda::pipeline
