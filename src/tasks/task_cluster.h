// Task clustering: which tasks are the same piece of work said twice, and how they fold into
// one. Pure functions; the callers hold the tasks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tasks/task_kind.h"

namespace vorda::tasks {

// Fully lower-cased, every non-alphanumeric character a space, words joined by single spaces.
std::string normalize_match_text(std::string_view text);

// Two evidence sentences are the same when their normalized forms are equal and at least 12
// bytes long.
bool same_evidence(std::string_view a, std::string_view b);

// The words of a decision that carry its content (at least 2 bytes, no stop words), in text
// order with repeats.
std::vector<std::string> decision_content_words(std::string_view text);

}  // namespace vorda::tasks
