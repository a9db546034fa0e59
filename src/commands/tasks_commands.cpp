// The task commands: edits of one action item of a note (claim, done, status, owner,
// kind, checklist, dismissal), the task board (its cards, tasks typed onto it, its
// stages), projects, dismissed signals, the merging of duplicate notes and the catch-up
// questions of a task.
//
// Each command is one store operation (the merge a run of them). The commands that change
// tasks, remove a project, dismiss a signal or merge notes tell the page with
// "notes-updated" (payload true) after a success and send nothing after a failure; the
// others answer what changed and send no event.
#include <string>
#include <vector>

#include "commands/areas.h"
#include "json/record.h"
#include "records/action_item.h"
#include "store/db.h"
#include "records/graph.h"
#include "records/views.h"
#include "taskstore/action_edits.h"
#include "taskstore/action_list.h"
#include "taskstore/board_tasks.h"
#include "taskstore/dismissals.h"
#include "taskstore/projects.h"
#include "taskstore/stages.h"
#include "pipeline/merged_notes.h"
#include "pipeline/pipeline_start.h"
#include "engines/local_servers.h"
#include "organizer/blocking_completion.h"
#include "organizer/work_order_prompts.h"
#include "tasks/catchup.h"
#include "tasks/work_orders.h"
#include "store/dictation_history.h"
#include "util/text.h"

namespace vorda::commands {
namespace {

constexpr const char* kNotesUpdated = "notes-updated";

// The answer of a command that changed notes: null and "notes-updated" after a success,
// the error text (and no event) after a failure.
Answer notes_changed(Call& call, const Status& s) {
  if (!s.ok()) return Answer::fail(s.error());
  call.app().emit(kNotesUpdated, true);
  return Answer::null();
}

// The steps of a new checklist: each trimmed, blank ones dropped, order and repeats kept,
// none done.
std::vector<records::ChecklistItem> clean_checklist(const std::vector<std::string>& steps) {
  std::vector<records::ChecklistItem> out;
  for (const auto& s : steps) {
    std::string t = text::trim(s);
    if (t.empty()) continue;
    records::ChecklistItem item;
    item.text = std::move(t);
    item.done = false;
    out.push_back(std::move(item));
  }
  return out;
}

// ---- action items ----

Answer invoke_claim_action(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto owner = call.text("owner");
  if (!owner) return Answer::fail(owner.error());
  return notes_changed(call, taskstore::claim_note_action(*(*state)->db, *note_id, *text, *owner));
}

Answer invoke_set_action_done(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto done = call.flag("done");
  if (!done) return Answer::fail(done.error());
  store::Db& db = *(*state)->db;
  const char* status = *done ? "done" : "todo";
  Status s = taskstore::set_note_action_status(db, *note_id, *text, status);
  // Logged like a status change, so team sync shares the edit with its time.
  if (s.ok()) (void)taskstore::log_action_status_change(db, *note_id, *text, status);
  return notes_changed(call, s);
}

Answer invoke_set_action_status(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto status = call.text("status");
  if (!status) return Answer::fail(status.error());
  store::Db& db = *(*state)->db;
  Status s = taskstore::set_note_action_status(db, *note_id, *text, *status);
  if (!s.ok()) return Answer::fail(s.error());
  // The record names the status as it was stored (trimmed), so readers of the log that
  // look for "doing" find a padded " doing " too. A failed record is dropped.
  (void)taskstore::log_action_status_change(db, *note_id, *text, text::trim(*status));
  return notes_changed(call, s);
}

Answer invoke_set_action_owner(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto owner = call.text("owner");
  if (!owner) return Answer::fail(owner.error());
  store::Db& db = *(*state)->db;
  Status s = taskstore::set_note_action_owner(db, *note_id, *text, *owner);
  if (s.ok()) (void)taskstore::touch_action_change(db, *note_id, *text);
  return notes_changed(call, s);
}

Answer invoke_set_action_kind(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto kind = call.text("kind");
  if (!kind) return Answer::fail(kind.error());
  return notes_changed(call, taskstore::set_note_action_kind(*(*state)->db, *note_id, *text, *kind));
}

Answer invoke_set_checklist(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto steps = call.arg<std::vector<std::string>>("steps");
  if (!steps) return Answer::fail(steps.error());
  return notes_changed(call,
                       taskstore::set_note_action_checklist(*(*state)->db, *note_id, *text, clean_checklist(*steps)));
}

Answer invoke_set_checklist_step(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto step = call.text("step");
  if (!step) return Answer::fail(step.error());
  auto done = call.flag("done");
  if (!done) return Answer::fail(done.error());
  return notes_changed(call, taskstore::set_note_checklist_step(*(*state)->db, *note_id, *text, *step, *done));
}

Answer invoke_dismiss_action(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto note_id = call.text("noteId");
  if (!note_id) return Answer::fail(note_id.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  return notes_changed(call, taskstore::dismiss_note_action(*(*state)->db, *note_id, *text));
}

// ---- the task board ----

Answer invoke_list_actions(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(taskstore::list_actions(*(*state)->db),
                      [](const std::vector<records::BoardTask>& v) { return json::to_text(v); });
}

Answer invoke_add_board_task(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto text = call.text("text");
  if (!text) return Answer::fail(text.error());
  auto project_id = call.text("projectId");
  if (!project_id) return Answer::fail(project_id.error());
  auto status = call.text("status");
  if (!status) return Answer::fail(status.error());
  auto card = taskstore::insert_board_task(*(*state)->db, *text, *project_id, *status);
  if (!card) return Answer::fail(card.error());
  call.app().emit(kNotesUpdated, true);
  return Answer::success(json::to_text(*card));
}

Answer invoke_list_task_stages(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto board_id = call.text("boardId");
  if (!board_id) return Answer::fail(board_id.error());
  return Answer::from(taskstore::list_task_stages(*(*state)->db, *board_id),
                      [](const std::vector<records::TaskStage>& v) { return json::to_text(v); });
}

Answer invoke_save_task_stages(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto board_id = call.text("boardId");
  if (!board_id) return Answer::fail(board_id.error());
  auto stages = call.arg<std::vector<records::TaskStage>>("stages");
  if (!stages) return Answer::fail(stages.error());
  return Answer::from(taskstore::save_task_stages(*(*state)->db, *board_id, *stages),
                      [](const std::vector<records::TaskStage>& v) { return json::to_text(v); });
}

// ---- projects ----

std::string write_project(const records::ProjectRow& p) { return json::to_text(p); }

Answer invoke_list_projects(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  return Answer::from(taskstore::list_projects(*(*state)->db),
                      [](const std::vector<records::ProjectRow>& v) { return json::to_text(v); });
}

Answer invoke_add_project(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  auto aliases = call.arg<std::vector<std::string>>("aliases");
  if (!aliases) return Answer::fail(aliases.error());
  auto scope = call.opt_text("scope");
  if (!scope) return Answer::fail(scope.error());
  // The store turns exactly "team" (any letter case) into a team project, anything else
  // into a personal one.
  return Answer::from(
      taskstore::insert_project(*(*state)->db, *name, *aliases, scope->value_or(taskstore::kScopeMine)),
      write_project);
}

Answer invoke_update_project(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto name = call.text("name");
  if (!name) return Answer::fail(name.error());
  auto aliases = call.arg<std::vector<std::string>>("aliases");
  if (!aliases) return Answer::fail(aliases.error());
  auto brain_id = call.opt_text("brainId");
  if (!brain_id) return Answer::fail(brain_id.error());
  // An absent brain id clears the project's brain link.
  return Answer::from(taskstore::update_project_row(*(*state)->db, *id, *name, *aliases, *brain_id), write_project);
}

Answer invoke_remove_project(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  return notes_changed(call, taskstore::delete_project(*(*state)->db, *id));
}

// ---- signals and merges ----

Answer invoke_dismiss_signal(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  return notes_changed(call, store::add_dismissed_signal(*(*state)->db, *id));
}

Answer invoke_merge_notes(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto survivor_id = call.text("survivorId");
  if (!survivor_id) return Answer::fail(survivor_id.error());
  auto duplicate_ids = call.arg<std::vector<std::string>>("duplicateIds");
  if (!duplicate_ids) return Answer::fail(duplicate_ids.error());
  auto merged = pipeline::carry_over_merged_notes(*(*state)->db, *survivor_id, *duplicate_ids);
  if (!merged) return Answer::fail(merged.error());
  call.app().emit(kNotesUpdated, true);
  return Answer::success(std::to_string(*merged));
}

// ---- catch-up questions ----

// The model is asked first whenever an engine and the task's work order are at hand; its
// failures are dropped, and the questions are then built with its answer or without one.
Answer invoke_task_catchup_questions(Call& call) {
  auto state = call.state();
  if (!state) return Answer::fail(state.error());
  auto id = call.text("id");
  if (!id) return Answer::fail(id.error());
  auto action_text = call.text("actionText");
  if (!action_text) return Answer::fail(action_text.error());
  store::Db& db = *(*state)->db;
  pipeline::start_pipeline(call.app(), (*state)->db);
  engines::spawn_llm_prewarm();
  std::optional<std::string> reply;
  if (auto engine = organizer::resolve_organize_engine()) {
    if (auto order = tasks::draft_action_prompt(db, *id, *action_text)) {
      auto answer = organizer::draft_catchup_questions(*engine, *action_text, order->why, order->quotes);
      if (answer) reply = std::move(*answer);
    }
  }
  return Answer::from(tasks::build_catchup_questions(db, *id, *action_text, reply),
                      [](const records::CatchupPrompt& p) { return json::to_text(p); });
}

constexpr CommandEntry kTaskCommands[] = {
    {"add_board_task", invoke_add_board_task},
    {"add_project", invoke_add_project},
    {"claim_action", invoke_claim_action},
    {"dismiss_action", invoke_dismiss_action},
    {"dismiss_signal", invoke_dismiss_signal},
    {"list_actions", invoke_list_actions},
    {"list_projects", invoke_list_projects},
    {"list_task_stages", invoke_list_task_stages},
    {"merge_notes", invoke_merge_notes},
    {"remove_project", invoke_remove_project},
    {"save_task_stages", invoke_save_task_stages},
    {"set_action_done", invoke_set_action_done},
    {"set_action_kind", invoke_set_action_kind},
    {"set_action_owner", invoke_set_action_owner},
    {"set_action_status", invoke_set_action_status},
    {"set_checklist", invoke_set_checklist},
    {"set_checklist_step", invoke_set_checklist_step},
    {"task_catchup_questions", invoke_task_catchup_questions},
    {"update_project", invoke_update_project},
};

}  // namespace

CommandTable tasks_commands() { return kTaskCommands; }

}  // namespace vorda::commands
