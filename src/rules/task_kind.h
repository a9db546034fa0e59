// What kind of work a task is, inferred from its words when no kind is stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/action_kind.h"

namespace vorda::rules {

// The stored kind when it reads as one; otherwise counted phrases of the task text and the
// extra text (such as the note's title): decision when decision phrases are at least as many
// as agent phrases, human when there is no agent phrase or more human ones, else agent.
ActionKind infer_action_kind(std::string_view kind, std::string_view task_text, std::string_view extra_text);

// infer_action_kind for many tasks that share one extra text (the tasks of one note and its
// title): the extra text is lower-cased and searched once; each task then searches its own
// words and the few bytes where they meet the extra text. The answers are the same.
class ActionKindInference {
 public:
  explicit ActionKindInference(std::string_view extra_text);
  ActionKind infer(std::string_view kind, std::string_view task_text) const;

 private:
  std::array<std::uint64_t, 2> extra_found_{};  // the phrases that " extra " holds
  std::string extra_head_;                      // the first bytes of "extra ", lower-cased
};

}  // namespace vorda::rules
