/*
 * Builds the questions shown for a thin agent task and turns the answers into a stored brief.
 * build_catchup_questions decides whether to ask at all, then takes the questions from the model's
 * reply or, when that gives too few, from a fixed set worded for the task. apply_catchup_answers
 * is the second half: it saves the answers first and then redrafts the work order. Once a brief is
 * stored, the first half returns it and asks nothing more.
 */
#include "tasks/catchup.h"

#include <fmt/format.h>

#include "json/record.h"
#include "rules/answer_parse.h"
#include "rules/task_text.h"
#include "store/notes.h"
#include "tasks/task_packs.h"
#include "taskstore/action_edits.h"
#include "util/text.h"

namespace vorda::tasks {
namespace {

constexpr std::size_t kMaxModelQuestions = 5;
// Used twice: to accept an object of the reply, and to decide whether the fixed questions take
// over.
constexpr std::size_t kMinModelQuestions = 3;
constexpr std::size_t kMaxChoices = 6;

// The usable questions of one parsed object (at most 5), or none when it has no
// "questions" array.
std::vector<records::ChoiceQuestion> questions_of(const nlohmann::json& object) {
  std::vector<records::ChoiceQuestion> out;
  if (!object.is_object()) return out;
  auto qs = object.find("questions");
  if (qs == object.end() || !qs->is_array()) return out;
  for (const auto& e : *qs) {
    // The limit counts questions kept, not entries read, so skipped entries use up no place: of
    // seven entries with two blank prompts, the other five are all taken.
    if (out.size() >= kMaxModelQuestions) break;
    if (!e.is_object()) continue;
    auto p = e.find("prompt");
    // "question" is tried only when "prompt" is missing. An entry whose "prompt" is there but is
    // not a string is skipped, even beside a usable "question".
    if (p == e.end()) p = e.find("question");
    if (p == e.end() || !p->is_string()) continue;
    std::string prompt = text::trim(p->get_ref<const std::string&>());
    if (prompt.empty()) continue;
    records::ChoiceQuestion q;
    q.prompt = std::move(prompt);
    auto c = e.find("choices");
    // Choices are optional: without an array the question is kept with none and still counts
    // towards the minimum.
    if (c != e.end() && c->is_array()) q.choices = string_items(*c, kMaxChoices);
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace

std::vector<records::ChoiceQuestion> parse_model_questions(std::string_view reply) {
  const auto candidates = rules::json_object_candidates(reply);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    auto parsed = json::parse(*it);
    // A candidate that does not parse is passed over, so one broken object does not spoil the rest
    // of the reply.
    if (!parsed.ok()) continue;
    auto qs = questions_of(*parsed);
    if (qs.size() >= kMinModelQuestions) return qs;
  }
  return {};
}

std::vector<records::ChoiceQuestion> heuristic_catchup_questions(std::string_view action, const NoteContext& context) {
  const std::string lower = text::ascii_lower(action);
  // These are substring matches on the lower-cased task, so "Reschedule" counts as scheduling too.
  const bool scheduling = lower.find("schedule") != std::string::npos || lower.find("ready") != std::string::npos;
  // The project name is added for the product check alone; a project with "schedule" in its name
  // does not make the task a scheduling one.
  const std::string with_project =
      text::ascii_lower(context.project_name ? fmt::format("{} {}", action, *context.project_name) : std::string(action));
  const bool service =
      with_project.find("kelpwise") != std::string::npos || with_project.find("kelp wise") != std::string::npos;

  std::vector<records::ChoiceQuestion> out;
  records::ChoiceQuestion q1;
  q1.prompt = fmt::format("What should we actually build for: {}?", action);
  // Scheduling is tested first, so a task that matches both tests gets the scheduling choices.
  if (scheduling) {
    q1.choices = {"A Ready to Schedule column in KelpWise", "A page anyone can use", "A button or action",
                  "Something else"};
  } else if (service) {
    q1.choices = {"A new screen in KelpWise", "A change to an existing screen", "A calendar or job change",
                  "Something else"};
  } else {
    q1.choices = {"A new screen or column", "A change to something that already exists",
                  "A write-up or process, not code", "Something else"};
  }
  out.push_back(std::move(q1));
  out.push_back({"Who is this for?",
                 {"Office staff", "Customers", "The person who schedules jobs", "Me / the team", "Someone else"}});
  out.push_back({"What's already done vs still missing?",
                 {"Not started", "Started but stuck", "Mostly done, needs a finish", "I'm not sure"}});
  // Either branch adds exactly one question, which keeps the total at five.
  if (scheduling) {
    out.push_back({"When a job has no date, what should happen?",
                   {"Put it in Ready to Schedule", "Leave it off the calendar", "Ask before putting it anywhere",
                    "Something else"}});
  } else {
    out.push_back({"What's the next concrete step?",
                   {"Look at the current code first", "Build the smallest version", "Write a plan only",
                    "Something else"}});
  }
  // The only one of the five without choices.
  out.push_back({"Anything else Cursor needs to know?", {}});
  return out;
}

Result<records::CatchupPrompt> build_catchup_questions(store::Db& db, const std::string& note_id,
                                                       std::string_view task_text,
                                                       const std::optional<std::string>& reply) {
  const std::string action = text::trim(task_text);
  // A blank task is refused before anything is read from the store.
  if (action.empty()) return err(kPickATaskFirst);
  auto note = store::get_note(db, note_id);
  if (!note.ok()) return std::move(note).take_error();
  auto context = collect_note_context(db, *note);
  if (!context.ok()) return std::move(context).take_error();

  const rules::TaskGrounding grounding = rules::task_grounding(*note, action);
  records::CatchupPrompt out;
  // Filled in before the early return below, so a task that already has a brief still gets it
  // back, just without questions.
  out.saved = rules::stored_brief(note->action_items, action);
  const rules::ActionKind kind = rules::task_kind_in_note(*note, action);
  // Any one of these ends it: the task is not agent work, its text with the note's quotes is not
  // thin, or a brief exists. `thin` is set only past this point.
  if (kind != rules::ActionKind::Agent || !rules::is_thin_task_text(action, grounding.quotes) || !out.saved.empty()) return out;

  if (reply) out.questions = parse_model_questions(*reply);
  // Covers both a missing reply and a poor one: parse_model_questions answers three to five
  // questions or none, so the list is either complete or empty here.
  if (out.questions.size() < kMinModelQuestions) out.questions = heuristic_catchup_questions(action, *context);
  out.thin = true;
  return out;
}

Result<records::WorkOrder> apply_catchup_answers(store::Db& db, const std::string& note_id, std::string_view task_text,
                                                 const std::vector<records::CatchupAnswer>& answers) {
  const std::string action = text::trim(task_text);
  if (action.empty()) return err(kPickATaskFirst);
  std::vector<records::CatchupAnswer> kept;
  for (const auto& a : answers) {
    records::CatchupAnswer t{text::trim(a.question), text::trim(a.answer)};
    // Only the answer decides; an answered entry is kept even if its question is blank.
    if (t.answer.empty()) continue;
    kept.push_back(std::move(t));
  }
  // Checked before saving, so a form sent back blank does not touch a brief stored earlier.
  if (kept.empty()) return err(kAnswerAtLeastOne);
  Status saved = taskstore::save_action_brief(db, note_id, action, kept);
  if (!saved.ok()) return std::move(saved).take_error();
  // The answers are not passed along: drafting gets only the note id and the task, so the brief
  // has to be stored before this call. The same trimmed text names the task in both calls.
  return draft_action_prompt(db, note_id, action);
}

}  // namespace vorda::tasks
