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
#include "commands/common_args.h"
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
#include "util/input_bounds.h"

namespace vorda::commands {
namespace {

// Handles edits to tasks, boards, stages and projects by passing decoded arguments to the store
// and turning its result into an answer. Argument structs each have a json_record overload that
// ties the page's field names to members, and the run adapter in the closing table lets handlers
// start with a ready state and filled arguments. Handlers that only need to report success or
// failure end in notes_changed, while those that return a value build the answer themselves. Where
// an edit is also logged, the edit comes first and the log follows only if it succeeded.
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
  // For example, the steps " call ", "  " and "call" give two items, both "call" and both not
  // done.
  std::vector<records::ChecklistItem> out;
  for (const auto& s : steps) {
    std::string t = text::trim(s);
    // The test runs on the trimmed text, so a step of spaces alone is dropped just like an empty
    // one.
    if (t.empty()) continue;
    records::ChecklistItem item;
    item.text = std::move(t);
    item.done = false;
    out.push_back(std::move(item));
  }
  return out;
}

// ---- action items ----

struct ActionOwnerArgs {
  // An action item has no id of its own in these commands: the note id and the item's text
  // together name it, so the page must send the text of the item it means.
  std::string note_id;
  std::string text;
  std::string owner;
};
// The pointer parameter is unnamed and never read; its type alone selects this overload among the
// json_record functions, so each argument struct needs its own.
const json::Record<ActionOwnerArgs>& json_record(const ActionOwnerArgs*) {
  using R = ActionOwnerArgs;
  // Built on the first call and kept for the life of the program, which is what makes returning a
  // reference to it sound. The quoted names are the page's spelling, so changing one breaks
  // callers even though the code still compiles.
  static const json::Record<R> r{"ActionOwnerArgs",
                                 {json::field("noteId", &R::note_id),
                                  json::field("text", &R::text),
                                  json::field("owner", &R::owner)}};
  return r;
}

// Takes the same arguments as invoke_set_action_owner but goes through a different store
// operation, so the two commands are not interchangeable.
Answer invoke_claim_action(Call& call, runtime::AppState& state, const ActionOwnerArgs& args) {
  return notes_changed(call, taskstore::claim_note_action(*state.db, args.note_id, args.text, args.owner));
}

struct SetActionDoneArgs {
  std::string note_id;
  std::string text;
  // Starts as false so that a default-made struct never holds an indeterminate value.
  bool done = false;
};
const json::Record<SetActionDoneArgs>& json_record(const SetActionDoneArgs*) {
  using R = SetActionDoneArgs;
  static const json::Record<R> r{"SetActionDoneArgs",
                                 {json::field("noteId", &R::note_id),
                                  json::field("text", &R::text),
                                  json::field("done", &R::done)}};
  return r;
}

Answer invoke_set_action_done(Call& call, runtime::AppState& state, const SetActionDoneArgs& args) {
  store::Db& db = *state.db;
  const char* status = args.done ? "done" : "todo";
  Status s = taskstore::set_note_action_status(db, args.note_id, args.text, status);
  // Logged like a status change, so team sync shares the edit with its time.
  if (s.ok()) (void)taskstore::log_action_status_change(db, args.note_id, args.text, status);
  // The answer rests on the edit's status alone. A log record that could not be written neither
  // fails the command nor holds back the event.
  return notes_changed(call, s);
}

struct SetActionStatusArgs {
  std::string note_id;
  std::string text;
  // Free text from the page, handed to the store as it came; this command keeps no list of
  // permitted values itself.
  std::string status;
};
const json::Record<SetActionStatusArgs>& json_record(const SetActionStatusArgs*) {
  using R = SetActionStatusArgs;
  static const json::Record<R> r{"SetActionStatusArgs",
                                 {json::field("noteId", &R::note_id),
                                  json::field("text", &R::text),
                                  json::field("status", &R::status)}};
  return r;
}

Answer invoke_set_action_status(Call& call, runtime::AppState& state, const SetActionStatusArgs& args) {
  store::Db& db = *state.db;
  Status s = taskstore::set_note_action_status(db, args.note_id, args.text, args.status);
  // Returning here keeps a refused status out of the log. Past this point the edit has succeeded,
  // so the final notes_changed call always takes its success path.
  if (!s.ok()) return Answer::fail(s.error());
  // The record names the status as it was stored (trimmed), so readers of the log that
  // look for "doing" find a padded " doing " too. A failed record is dropped.
  (void)taskstore::log_action_status_change(db, args.note_id, args.text, text::trim(args.status));
  return notes_changed(call, s);
}

Answer invoke_set_action_owner(Call& call, runtime::AppState& state, const ActionOwnerArgs& args) {
  store::Db& db = *state.db;
  Status s = taskstore::set_note_action_owner(db, args.note_id, args.text, args.owner);
  // An owner edit leaves the status alone, so the item is touched instead of getting a status
  // record. As with the status log, a failed touch is ignored and the command still succeeds.
  if (s.ok()) (void)taskstore::touch_action_change(db, args.note_id, args.text);
  return notes_changed(call, s);
}

struct SetActionKindArgs {
  std::string note_id;
  std::string text;
  std::string kind;
};
const json::Record<SetActionKindArgs>& json_record(const SetActionKindArgs*) {
  using R = SetActionKindArgs;
  static const json::Record<R> r{"SetActionKindArgs",
                                 {json::field("noteId", &R::note_id),
                                  json::field("text", &R::text),
                                  json::field("kind", &R::kind)}};
  return r;
}

// The kind reaches the store unchecked by this handler, and the store's status decides whether the
// page gets an error or the event.
Answer invoke_set_action_kind(Call& call, runtime::AppState& state, const SetActionKindArgs& args) {
  return notes_changed(call, taskstore::set_note_action_kind(*state.db, args.note_id, args.text, args.kind));
}

struct SetChecklistArgs {
  std::string note_id;
  std::string text;
  // Plain texts only: the page cannot send done marks with a new list.
  std::vector<std::string> steps;
};
const json::Record<SetChecklistArgs>& json_record(const SetChecklistArgs*) {
  using R = SetChecklistArgs;
  static const json::Record<R> r{"SetChecklistArgs",
                                 {json::field("noteId", &R::note_id),
                                  json::field("text", &R::text),
                                  json::field("steps", &R::steps)}};
  return r;
}

Answer invoke_set_checklist(Call& call, runtime::AppState& state, const SetChecklistArgs& args) {
  // Each step handed over is marked not done, including one whose text was already ticked in the
  // earlier list. If the steps are empty or all blank, the store receives an empty checklist and
  // not an error from here.
  return notes_changed(call,
                       taskstore::set_note_action_checklist(*state.db, args.note_id, args.text, clean_checklist(args.steps)));
}

struct SetChecklistStepArgs {
  std::string note_id;
  std::string text;
  // The step is named by its text, not by its position in the list. Steps saved through
  // invoke_set_checklist were trimmed first, so the text to send is the trimmed one.
  std::string step;
  bool done = false;
};
const json::Record<SetChecklistStepArgs>& json_record(const SetChecklistStepArgs*) {
  using R = SetChecklistStepArgs;
  static const json::Record<R> r{"SetChecklistStepArgs",
                                 {json::field("noteId", &R::note_id),
                                  json::field("text", &R::text),
                                  json::field("step", &R::step),
                                  json::field("done", &R::done)}};
  return r;
}

Answer invoke_set_checklist_step(Call& call, runtime::AppState& state, const SetChecklistStepArgs& args) {
  // Passes the wanted state and does not flip the present one, so sending the same call twice asks
  // for the same result.
  return notes_changed(call, taskstore::set_note_checklist_step(*state.db, args.note_id, args.text, args.step, args.done));
}

struct DismissActionArgs {
  std::string note_id;
  std::string text;
};
const json::Record<DismissActionArgs>& json_record(const DismissActionArgs*) {
  using R = DismissActionArgs;
  static const json::Record<R> r{"DismissActionArgs",
                                 {json::field("noteId", &R::note_id),
                                  json::field("text", &R::text)}};
  return r;
}

// Needs only the pair that names the item, and answers null on success like the other edits that
// go through notes_changed.
Answer invoke_dismiss_action(Call& call, runtime::AppState& state, const DismissActionArgs& args) {
  return notes_changed(call, taskstore::dismiss_note_action(*state.db, args.note_id, args.text));
}

// ---- the task board ----

Answer invoke_list_actions(Call&, runtime::AppState& state) {
  // The lambda is there because json::to_text is overloaded or templated by type: its parameter
  // type settles which form is used. A failure from the store skips the lambda and becomes the
  // failed answer.
  return Answer::from(taskstore::list_actions(*state.db),
                      [](const std::vector<records::BoardTask>& v) { return json::to_text(v); });
}

struct AddBoardTaskArgs {
  std::string text;
  std::string project_id;
  // The stage the typed task should start in, passed to the store together with the text and
  // project id.
  std::string status;
};
const json::Record<AddBoardTaskArgs>& json_record(const AddBoardTaskArgs*) {
  using R = AddBoardTaskArgs;
  static const json::Record<R> r{"AddBoardTaskArgs",
                                 {json::field("text", &R::text),
                                  json::field("projectId", &R::project_id),
                                  json::field("status", &R::status)}};
  return r;
}

// Does not use notes_changed, since that answers null and the page needs the new card. The same
// rule is kept by hand: failure returns before the event, and success sends it before the card is
// written out.
Answer invoke_add_board_task(Call& call, runtime::AppState& state, const AddBoardTaskArgs& args) {
  auto card = taskstore::insert_board_task(*state.db, args.text, args.project_id, args.status);
  if (!card) return Answer::fail(card.error());
  call.app().emit(kNotesUpdated, true);
  return Answer::success(json::to_text(*card));
}

struct ListTaskStagesArgs {
  std::string board_id;
};
const json::Record<ListTaskStagesArgs>& json_record(const ListTaskStagesArgs*) {
  using R = ListTaskStagesArgs;
  static const json::Record<R> r{"ListTaskStagesArgs", {json::field("boardId", &R::board_id)}};
  return r;
}

// The board id is passed on unchanged, and the call parameter has no name because a read sends no
// event.
Answer invoke_list_task_stages(Call&, runtime::AppState& state, const ListTaskStagesArgs& args) {
  return Answer::from(taskstore::list_task_stages(*state.db, args.board_id),
                      [](const std::vector<records::TaskStage>& v) { return json::to_text(v); });
}

struct SaveTaskStagesArgs {
  std::string board_id;
  // The complete stage records to save for the board, in the order the page sent them.
  std::vector<records::TaskStage> stages;
};
const json::Record<SaveTaskStagesArgs>& json_record(const SaveTaskStagesArgs*) {
  using R = SaveTaskStagesArgs;
  static const json::Record<R> r{"SaveTaskStagesArgs",
                                 {json::field("boardId", &R::board_id),
                                  json::field("stages", &R::stages)}};
  return r;
}

// Answers with the list the store returned, not with the one that came in, so the page should show
// the answer if the two differ.
Answer invoke_save_task_stages(Call&, runtime::AppState& state, const SaveTaskStagesArgs& args) {
  return Answer::from(taskstore::save_task_stages(*state.db, args.board_id, args.stages),
                      [](const std::vector<records::TaskStage>& v) { return json::to_text(v); });
}

// ---- projects ----

std::string write_project(const records::ProjectRow& p) { return json::to_text(p); }

Answer invoke_list_projects(Call&, runtime::AppState& state) {
  return Answer::from(taskstore::list_projects(*state.db),
                      [](const std::vector<records::ProjectRow>& v) { return json::to_text(v); });
}

struct AddProjectArgs {
  std::string name;
  std::vector<std::string> aliases;
  // Optional so that a page that sends no scope can be told apart from one that sends a text; the
  // default is filled in by the handler.
  std::optional<std::string> scope;
};
const json::Record<AddProjectArgs>& json_record(const AddProjectArgs*) {
  using R = AddProjectArgs;
  static const json::Record<R> r{"AddProjectArgs",
                                 {json::field("name", &R::name),
                                  json::field("aliases", &R::aliases),
                                  json::field("scope", &R::scope)}};
  return r;
}

Answer invoke_add_project(Call&, runtime::AppState& state, const AddProjectArgs& args) {
  // The size test comes before the store call, so a list over the bound is refused with nothing
  // inserted. The bound itself lives in the bounds helper, which yields a message only when there
  // is a problem.
  if (auto problem = bounds::list_problem(args.aliases.size(), "aliases")) return Answer::fail(std::move(*problem));
  // The store turns exactly "team" (any letter case) into a team project, anything else
  // into a personal one.
  return Answer::from(
      taskstore::insert_project(*state.db, args.name, args.aliases, args.scope.value_or(taskstore::kScopeMine)),
      write_project);
}

struct UpdateProjectArgs {
  std::string id;
  std::string name;
  std::vector<std::string> aliases;
  // Unlike the scope of a new project, this is passed to the store still optional, with no default
  // put in its place.
  std::optional<std::string> brain_id;
};
const json::Record<UpdateProjectArgs>& json_record(const UpdateProjectArgs*) {
  using R = UpdateProjectArgs;
  static const json::Record<R> r{"UpdateProjectArgs",
                                 {json::field("id", &R::id),
                                  json::field("name", &R::name),
                                  json::field("aliases", &R::aliases),
                                  json::field("brainId", &R::brain_id)}};
  return r;
}

// Every value is sent each time, not just those that changed. A page that only renames a project
// must therefore send the current brain id along, or the link is lost.
Answer invoke_update_project(Call&, runtime::AppState& state, const UpdateProjectArgs& args) {
  if (auto problem = bounds::list_problem(args.aliases.size(), "aliases")) return Answer::fail(std::move(*problem));
  // An absent brain id clears the project's brain link.
  return Answer::from(taskstore::update_project_row(*state.db, args.id, args.name, args.aliases, args.brain_id), write_project);
}

Answer invoke_remove_project(Call& call, runtime::AppState& state, const IdArgs& args) {
  // Removal sends the event although adding and updating a project do not, so a page that follows
  // projects has to use the answers of those two commands.
  return notes_changed(call, taskstore::delete_project(*state.db, args.id));
}

// ---- signals and merges ----

Answer invoke_dismiss_signal(Call& call, runtime::AppState& state, const IdArgs& args) {
  // Uses the store directly instead of the task store, but follows the same success and failure
  // rule through notes_changed.
  return notes_changed(call, store::add_dismissed_signal(*state.db, args.id));
}

struct MergeNotesArgs {
  // The note that stays; the notes in the other field are carried over into it.
  std::string survivor_id;
  std::vector<std::string> duplicate_ids;
};
const json::Record<MergeNotesArgs>& json_record(const MergeNotesArgs*) {
  using R = MergeNotesArgs;
  static const json::Record<R> r{"MergeNotesArgs",
                                 {json::field("survivorId", &R::survivor_id),
                                  json::field("duplicateIds", &R::duplicate_ids)}};
  return r;
}

Answer invoke_merge_notes(Call& call, runtime::AppState& state, const MergeNotesArgs& args) {
  // Checked before the merge begins, so a list that is too long is refused as a whole and no note
  // is touched.
  if (auto problem = bounds::list_problem(args.duplicate_ids.size(), "notes to merge"))
    return Answer::fail(std::move(*problem));
  auto merged = pipeline::carry_over_merged_notes(*state.db, args.survivor_id, args.duplicate_ids);
  if (!merged) return Answer::fail(merged.error());
  call.app().emit(kNotesUpdated, true);
  // The count is written as bare digits, which is already valid JSON: a result of 2 gives the text
  // 2, with no quotes. The event has gone out by then, whatever the count.
  return Answer::success(std::to_string(*merged));
}

// ---- catch-up questions ----

// The model is asked first whenever an engine and the task's work order are at hand; its
// failures are dropped, and the questions are then built with its answer or without one.
Answer invoke_task_catchup_questions(Call& call, runtime::AppState& state, const NoteActionArgs& args) {
  store::Db& db = *state.db;
  // The pipeline start and the prewarm come ahead of the engine lookup below, and the command goes
  // on to build questions whether or not an engine is then found.
  pipeline::start_pipeline(call.app(), state.db);
  engines::spawn_llm_prewarm();
  // Stays empty in three cases: no engine was resolved, the work order could not be drafted, or
  // the model call failed. An empty value means "no reply" to the builder, which is different from
  // a reply with empty text.
  std::optional<std::string> reply;
  if (auto engine = organizer::resolve_organize_engine()) {
    // The work order is drafted only once an engine is there, because its reason and quotes serve
    // only as input for the model here.
    if (auto order = tasks::draft_action_prompt(db, args.id, args.action_text)) {
      auto answer = organizer::draft_catchup_questions(*engine, args.action_text, order->why, order->quotes);
      if (answer) reply = std::move(*answer);
    }
  }
  // This is the one step after argument decoding whose failure reaches the page. It gets the note
  // id and action text again and so does not depend on the work order drafted above.
  return Answer::from(tasks::build_catchup_questions(db, args.id, args.action_text, reply),
                      [](const records::CatchupPrompt& p) { return json::to_text(p); });
}

// The handler is a template argument of run, so each entry is an adapter made at compile time for
// that handler's signature, with or without an argument struct. Names are in alphabetical order; a
// new command needs an entry here to be reachable through this table.
constexpr CommandEntry kTaskCommands[] = {
    {"add_board_task", run<invoke_add_board_task>},
    {"add_project", run<invoke_add_project>},
    {"claim_action", run<invoke_claim_action>},
    {"dismiss_action", run<invoke_dismiss_action>},
    {"dismiss_signal", run<invoke_dismiss_signal>},
    {"list_actions", run<invoke_list_actions>},
    {"list_projects", run<invoke_list_projects>},
    {"list_task_stages", run<invoke_list_task_stages>},
    {"merge_notes", run<invoke_merge_notes>},
    {"remove_project", run<invoke_remove_project>},
    {"save_task_stages", run<invoke_save_task_stages>},
    {"set_action_done", run<invoke_set_action_done>},
    {"set_action_kind", run<invoke_set_action_kind>},
    {"set_action_owner", run<invoke_set_action_owner>},
    {"set_action_status", run<invoke_set_action_status>},
    {"set_checklist", run<invoke_set_checklist>},
    {"set_checklist_step", run<invoke_set_checklist_step>},
    {"task_catchup_questions", run<invoke_task_catchup_questions>},
    {"update_project", run<invoke_update_project>},
};

}  // namespace

// The array has static storage duration, so it stays valid for as long as callers hold the table.
CommandTable tasks_commands() { return kTaskCommands; }

}  // namespace vorda::commands
