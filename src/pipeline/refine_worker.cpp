/*
 * Runs the background pass that drafts task packs and then grows unfinished mind maps, and paces
 * itself by how much the pass achieved. mind_map_refine_loop owns one RefineWorker and feeds the
 * pause that wake answers back in as the next sleep. wake checks for recent transcript activity
 * and running transcription before it calls task_pack_step and refine_step; the latter hands each
 * due note to refine_note and turns the outcomes into the next pause. The last seen activity, the
 * idle-log flag and the repeated warning live in the worker between wakes, so one worker must
 * serve the whole loop.
 */
#include "pipeline/refine_worker.h"

#include <algorithm>

#include "engines/engine_choice.h"
#include "pipeline/pipeline_events.h"
#include "records/nested.h"
#include "rules/lenses.h"
#include "rules/mind_map.h"
#include "rules/transcript_clean.h"
#include "runtime/state.h"
#include "store/chunks.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/organizer_queries.h"
#include "store/settings.h"
#include "tasks/task_packs.h"
#include "tasks/work_orders.h"
#include "taskstore/action_edits.h"
#include "taskstore/task_scans.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::pipeline {
namespace {

using std::chrono::seconds;

std::shared_ptr<spdlog::logger> refine_log() { return log::get("pipeline"); }

// A refine failure that only means the model's answer was unusable: logged, never shown.
bool is_soft_refine_failure(std::string_view error) {
  // Failures are sorted by fragments of their text, so rewording one of these messages where it is
  // made turns a logged failure into one sent through emit_pipeline_error.
  return error.find("JSON parse error") != std::string_view::npos ||
         error.find("skipping action-item") != std::string_view::npos ||
         error.find("No JSON object in model output") != std::string_view::npos;
}

bool has_developer_mode(const std::vector<std::string>& modes) {
  return std::find(modes.begin(), modes.end(), "developer") != modes.end();
}

}  // namespace

RefineWorker::RefineWorker(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db,
                           RefineWorkerOptions options)
    : app_(std::move(app)), db_(std::move(db)), options_(std::move(options)) {}

std::int64_t RefineWorker::now() const { return options_.now_secs ? options_.now_secs() : runtime::unix_now(); }

seconds RefineWorker::wake(seconds slept) {
  const std::int64_t activity = runtime::last_transcript_activity();
  // Unchanged activity keeps the pause just slept as the base, which lets the back-off grow;
  // changed activity drops it to 12 s. After a 48 s pause, a pass without improvement answers 96 s
  // if nothing new arrived, but 24 s if something did.
  const seconds base = activity == seen_activity_ ? slept : kRefineBaseInterval;
  seen_activity_ = activity;

  // Zero or less means no activity is known. Activity 600 s old still lets the pass run; at 601 s
  // the worker is idle.
  if (activity <= 0 || now() - activity >= kRefineIdleAfterSecs) {
    if (!idle_logged_) {
      refine_log()->info("mind map refine: idle \u2014 paused until the next session or transcript");
      idle_logged_ = true;
    }
    // Idle wakes keep the short interval, so new activity is noticed within about 12 s and an
    // earlier back-off is dropped.
    return kRefineBaseInterval;
  }
  // A failed read counts as not busy, and the pass goes on.
  if (auto busy = store::has_transcribing_chunks(*db_); busy.ok() && *busy) {
    idle_logged_ = false;
    return kRefineBaseInterval;
  }
  task_pack_step();
  seconds next = refine_step(base);
  idle_logged_ = false;
  return next;
}

void RefineWorker::task_pack_step() {
  // Without an engine this step ends silently; refine_step is the one that reports the error, and
  // it does so when notes are due.
  if (options_.engine_ready) {
    if (!options_.engine_ready().ok()) return;
  } else if (!engines::resolve_organize_engine().ok()) {
    return;
  }
  auto tasks = taskstore::list_unpacked_agent_tasks(*db_, kTaskPacksPerPass);
  if (!tasks) return;
  for (const auto& t : *tasks) {
    auto order = tasks::draft_action_prompt(*db_, t.note_id, t.text);
    if (!order) {
      refine_log()->warn("task-pack draft failed for {}: {}", t.note_id, order.error());
      continue;
    }
    std::vector<std::string> others;
    // The other tasks are extra context: if the note cannot be read, the list stays empty and the
    // draft is still requested.
    if (auto note = store::get_note(*db_, t.note_id); note.ok()) {
      // The task is recognised in its own note by normalized text, so another item with the same
      // normalized text is left out too.
      const std::string own = text::normalize(t.text);
      for (const auto& item : note->action_items) {
        // The limit counts tasks already kept, so finished ones and the task itself use up none of
        // the eight places.
        if (others.size() >= kWorkOrderOtherTasks) break;
        if (item.done || taskstore::action_status_or_default(item) == "done") continue;
        if (text::normalize(item.text) == own) continue;
        others.push_back(item.text);
      }
    }
    // Stays empty when no request function is set or the request fails; enrich_task_pack is called
    // either way.
    std::optional<std::string> answer;
    if (options_.draft_work_order) {
      if (auto r = options_.draft_work_order(t.text, order->why, order->quotes, others); r.ok())
        answer = std::move(r).value();
    }
    if (auto saved = tasks::enrich_task_pack(*db_, t.note_id, t.text, answer); !saved) {
      refine_log()->warn("task-pack enrich failed for {}: {}", t.note_id, saved.error());
    } else {
      app_->emit("notes-updated", true);
    }
  }
}

// Reads the note, asks the model outside a transaction, then merges the answer into whatever is
// stored by then. An error from the read, the model or the save returns before the attempt is
// recorded here, and refine_step records it as a failed one.
Result<bool> RefineWorker::refine_note(const std::string& id, const std::string& modes_block, bool developer) {
  auto note = store::get_note(*db_, id);
  if (!note) return std::move(note).take_error();
  const std::string prior_json = records::mind_map_to_json(note->mind_map);
  // The phrases are stripped from the copies given to the model; the stored transcript and summary
  // are not touched.
  const std::string content = developer ? rules::strip_thanks_phrases(note->transcript) : note->transcript;
  const std::string summary = developer ? rules::strip_thanks_phrases(note->summary) : note->summary;

  // The model may take minutes; what is filed into the note meanwhile must survive.
  auto refined = organizer::refine_mind_map(note->title, summary, content, prior_json, note->mind_map_confidence,
                                            modes_block, options_.complete);
  if (!refined) return std::move(refined).take_error();

  // The save merges into the map and confidence stored now, in one transaction.
  auto improved = db_->transact([&](store::Conn& c) -> Result<bool> {
    auto stored = store::read_stored_mind_map(c, id);
    if (!stored) return std::move(stored).take_error();
    auto merged = rules::merge_mind_maps(stored->map, refined->map);
    // The higher confidence wins, but not above what the merged map's structure allows. Stored 60,
    // refined 90 and a cap of 80 save 80, an improvement; a cap of 55 saves 55, which is lower
    // than before and answers false.
    const std::int64_t confidence = std::min<std::int64_t>(rules::mind_map_structure_cap(merged),
                                                           std::max(stored->confidence, refined->confidence));
    store::set_note_mind_map(c, id, merged, confidence);
    return confidence > stored->confidence;
  });
  if (!improved) return improved;
  if (Status s = store::record_refine_attempt(*db_, id, *improved); !s.ok()) return err(s.error());
  app_->emit("notes-updated", true);
  return improved;
}

seconds RefineWorker::refine_step(seconds base) {
  auto due = store::notes_due_for_mind_map_refine(*db_, kRefineConfidenceBelow, kRefineNotesPerPass,
                                                  kRefineAttemptsBelow);
  // Errors before the notes are tried answer the base unchanged, so they neither lengthen the
  // back-off nor reset it.
  if (!due) {
    emit_pipeline_error(*app_, due.error());
    return base;
  }
  if (due->empty()) return kRefineBaseInterval;
  auto modes = store::get_organizer_modes(*db_);
  if (!modes) return base;
  const std::string modes_block = rules::active_modes_text(*modes);
  // The engine is checked after the due list, so a missing engine raises no error while there is
  // nothing to refine.
  Status engine = options_.engine_ready ? options_.engine_ready() : Status{};
  if (!options_.engine_ready) {
    if (auto e = engines::resolve_organize_engine(); !e) engine = err(e.error());
  }
  if (!engine.ok()) {
    emit_pipeline_error(*app_, engine.error());
    return base;
  }

  bool improved_any = false;
  for (const std::string& id : *due) {
    // The modes are read again for the texts of each note.
    auto now_modes = store::get_organizer_modes(*db_);
    // If the modes cannot be read here, the note is refined with its texts unstripped, while
    // modes_block stays as read before the loop.
    const bool developer = now_modes.ok() && has_developer_mode(*now_modes);
    auto r = refine_note(id, modes_block, developer);
    // A completed refine ends the run of soft failures even when confidence did not rise. A failed
    // note does not keep the next one from its turn.
    if (r.ok()) {
      soft_fail_.clear();
      improved_any = improved_any || *r;
      continue;
    }
    (void)store::record_refine_attempt(*db_, id, false);
    if (is_soft_refine_failure(r.error())) {
      soft_fail_.warn("mindmap refine soft-fail: " + r.error());
    } else {
      emit_pipeline_error(*app_, r.error());
    }
  }
  if (improved_any) return kRefineBaseInterval;
  // Passes without improvement and without new activity pause 24, 48, 96, 192 and then 300 s,
  // since 384 is over the limit.
  const seconds next = std::min(std::max(2 * base, kRefineBaseInterval), kRefineLongestInterval);
  refine_log()->info("mind map refine: no improvements this pass \u2014 backing off to {}s", next.count());
  return next;
}

void mind_map_refine_loop(std::shared_ptr<runtime::App> app, std::shared_ptr<store::Db> db, RefineWorkerOptions options,
                          runtime::StopSignal& stop) {
  RefineWorker worker(std::move(app), std::move(db), std::move(options));
  // The loop sleeps before its first wake, so work starts one base interval after the thread does.
  seconds interval = kRefineBaseInterval;
  while (stop.sleep_for(interval)) interval = worker.wake(interval);
}

}  // namespace vorda::pipeline
