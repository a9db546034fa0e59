/*
 * Describes the shared argument records to the JSON engine, tying each member to the key callers
 * send, such as `session_id` to "sessionId". Each description is a function-local static, built on
 * first use, so the returned references stay valid until the program ends.
 */
#include "commands/common_args.h"

namespace vorda::commands {

const json::Record<IdArgs>& json_record(const IdArgs*) {
  static const json::Record<IdArgs> r{"IdArgs", {json::field("id", &IdArgs::id)}};
  return r;
}

const json::Record<TextArgs>& json_record(const TextArgs*) {
  static const json::Record<TextArgs> r{"TextArgs", {json::field("text", &TextArgs::text)}};
  return r;
}

const json::Record<SessionTextArgs>& json_record(const SessionTextArgs*) {
  using R = SessionTextArgs;
  static const json::Record<R> r{"SessionTextArgs",
                                 {json::field("sessionId", &R::session_id), json::field("text", &R::text)}};
  return r;
}

const json::Record<NoteActionArgs>& json_record(const NoteActionArgs*) {
  using R = NoteActionArgs;
  static const json::Record<R> r{"NoteActionArgs",
                                 {json::field("id", &R::id), json::field("actionText", &R::action_text)}};
  return r;
}

}  // namespace vorda::commands
