// What kind of work a task is, inferred from its words when no kind is stored.
#pragma once

#include <string_view>

#include "tasks/action_kind.h"

namespace vorda::tasks {

// The stored kind when it reads as one; otherwise counted phrases of the task text and the
// extra text (such as the note's title): decision when decision phrases are at least as many
// as agent phrases, human when there is no agent phrase or more human ones, else agent.
ActionKind infer_action_kind(std::string_view kind, std::string_view task_text, std::string_view extra_text);

}  // namespace vorda::tasks
