// Catch-up questions: a few multiple-choice questions that make a thin agent task worth
// handing over, and the answers that become the task's brief.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/views.h"
#include "store/db.h"
#include "tasks/work_orders.h"
#include "util/result.h"

namespace vorda::tasks {

// The questions of a model reply: from the last of its JSON objects back to the first, the
// first whose "questions" array gives at least 3 usable questions (at most 5 taken); none
// when no object does.
std::vector<records::ChoiceQuestion> parse_model_questions(std::string_view reply);

// Five fixed questions, their choices picked by the words of the task and of its project.
std::vector<records::ChoiceQuestion> heuristic_catchup_questions(std::string_view action, const NoteContext& context);

// No questions unless the task is agent work, thin and without a brief; then the model's
// questions when its reply gives at least 3, else the fixed ones.
Result<records::CatchupPrompt> build_catchup_questions(store::Db& db, const std::string& note_id,
                                                       std::string_view task_text,
                                                       const std::optional<std::string>& reply);

// Stores the answered questions as the task's brief and returns the redrafted work order.
// Answers are trimmed and the blank ones dropped ("Answer at least one question first."
// when none is left, nothing stored). A brief that cannot be stored (no such note, no such
// task) is answered as its error and nothing is drafted, so the user's answers are never
// dropped silently.
Result<records::WorkOrder> apply_catchup_answers(store::Db& db, const std::string& note_id, std::string_view task_text,
                                                 const std::vector<records::CatchupAnswer>& answers);

inline constexpr const char* kAnswerAtLeastOne = "Answer at least one question first.";

}  // namespace vorda::tasks
