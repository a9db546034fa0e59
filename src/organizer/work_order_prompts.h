// The two model requests that sharpen a task's heuristic work order: a tight work order
// (what done looks like, constraints, steps) for another AI, and the catch-up questions that
// fill the gaps of a thin task. Both answer the model's raw text; reading JSON out of it is
// the receiver's business.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "organizer/blocking_completion.h"
#include "util/result.h"

namespace vorda::organizer {

// "- {}" per text joined by line breaks, no break at the end; "(none)" for no texts.
std::string bullet_block(const std::vector<std::string>& texts);

std::string work_order_prompt(std::string_view task, std::string_view why, const std::vector<std::string>& quotes,
                              const std::vector<std::string>& other_tasks);
std::string catchup_prompt(std::string_view task, std::string_view why, const std::vector<std::string>& quotes);

// One `llm_complete` each: 350 tokens for the work order, 400 for the questions.
Result<std::string> draft_task_work_order(const OrganizeEngine& engine, std::string_view task, std::string_view why,
                                          const std::vector<std::string>& quotes,
                                          const std::vector<std::string>& other_tasks);
Result<std::string> draft_catchup_questions(const OrganizeEngine& engine, std::string_view task, std::string_view why,
                                            const std::vector<std::string>& quotes);

}  // namespace vorda::organizer
