/*
 * Maps task kinds to their stored words and back; both functions must keep the same spellings, or
 * a written kind would not read back.
 */
#include "rules/action_kind.h"

#include "util/text.h"

namespace vorda::rules {

std::optional<ActionKind> parse_action_kind(std::string_view text) {
  std::string_view t = text::trim_view(text);
  if (text::ascii_iequals(t, "agent")) return ActionKind::Agent;
  if (text::ascii_iequals(t, "human")) return ActionKind::Human;
  if (text::ascii_iequals(t, "decision")) return ActionKind::Decision;
  return std::nullopt;
}

std::string_view action_kind_word(ActionKind kind) {
  switch (kind) {
    case ActionKind::Agent: return "agent";
    case ActionKind::Human: return "human";
    case ActionKind::Decision: return "decision";
  }
  // Reached only by a value outside the enumerators, such as static_cast<ActionKind>(7).
  return "human";
}

}  // namespace vorda::rules
