// The kind of a task: work an AI agent can do, work only a person can do, or a decision that
// someone has to take first. Stored in a task's `kind` field as the lower-case word.
#pragma once

#include <optional>
#include <string_view>

namespace vorda::rules {

enum class ActionKind { Agent, Human, Decision };

// Reads a stored kind word: trimmed (Unicode white space), ASCII letters compared without case,
// exactly "agent", "human" or "decision"; anything else, empty text included, is none.
std::optional<ActionKind> parse_action_kind(std::string_view text);

// "agent", "human" or "decision".
std::string_view action_kind_word(ActionKind kind);

}  // namespace vorda::rules
