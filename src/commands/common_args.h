// Argument records that several commands share (see commands/call.h for how a command
// declares and takes its arguments).
#pragma once

#include <string>

#include "json/record.h"

namespace vorda::commands {

// {id}: the one note, session, brain, project or signal a command is about.
struct IdArgs {
  std::string id;
};
const json::Record<IdArgs>& json_record(const IdArgs*);

// {text}
struct TextArgs {
  std::string text;
};
const json::Record<TextArgs>& json_record(const TextArgs*);

// {sessionId, text}: text for one session.
struct SessionTextArgs {
  std::string session_id;
  std::string text;
};
const json::Record<SessionTextArgs>& json_record(const SessionTextArgs*);

// {id, actionText}: one action item of a note, named by its text.
struct NoteActionArgs {
  std::string id;
  std::string action_text;
};
const json::Record<NoteActionArgs>& json_record(const NoteActionArgs*);

}  // namespace vorda::commands
