// Talking with the model about one note. A turn sends the note, the recent chat and the
// user's message with the note chat prompt; the model answers in plain language and, when the
// user wants the note improved, adds a change proposal after a marker line. Any answer is
// split into the plain reply and an optional proposal, tolerating prose, code fences and JSON
// that was cut off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "organizer/blocking_completion.h"
#include "records/chat.h"
#include "records/nested.h"
#include "records/note.h"
#include "util/result.h"

namespace vorda::organizer {

inline constexpr const char* kDefaultChatReply = "Here's an update for this note.";
inline constexpr std::size_t kChatTranscriptChars = 6000;
inline constexpr std::size_t kChatTurnChars = 700;
inline constexpr std::size_t kMaxSalvagedItems = 24;

struct ChatReply {
  std::string reply;  // never empty
  std::optional<records::NoteProposal> proposal;
  bool operator==(const ChatReply&) const = default;
};

// The note chat prompt for a note, its earlier turns (oldest first; the last 8 are used)
// and the user's message.
std::string note_chat_prompt(const records::NoteDetail& note, const std::vector<records::ChatTurn>& earlier,
                             std::string_view message);

// How much of the note and the chat a prompt holds; the defaults are the whole prompt.
struct ChatMaterial {
  std::size_t transcript_chars = kChatTranscriptChars;  // the transcript's first characters
  std::size_t turns = SIZE_MAX;                         // the latest earlier turns (8 at most)
  std::size_t tasks = SIZE_MAX;                         // the first tasks
  bool mind_map = true;
  std::size_t summary_chars = SIZE_MAX;                 // the summary's first characters
};
std::string note_chat_prompt(const records::NoteDetail& note, const std::vector<records::ChatTurn>& earlier,
                             std::string_view message, const ChatMaterial& material);

// One chat turn through `llm_complete` (900 tokens); its error comes back unchanged.
Result<ChatReply> chat_with_note(const OrganizeEngine& engine, const records::NoteDetail& note,
                                 const std::vector<records::ChatTurn>& earlier, std::string_view message);

// Any model answer as a reply and an optional proposal; never fails.
ChatReply parse_chat_reply(std::string_view answer);

// Re-reads the assistant turns of a stored chat: raw proposal text leaves the reply, and a
// turn without a proposal takes the one found. True when anything changed.
bool refresh_chat_proposals(std::vector<records::ChatTurn>& chat);

// The outline of a mind map: "  " per level, "- ", the trimmed label and a line break.
void mind_map_outline(const std::vector<records::MindMapNode>& nodes, std::size_t depth, std::string& out);

// The byte position of the first "{" followed (after ASCII white space) by a quoted key
// title, summary, action_items, mind_map or tags.
std::optional<std::size_t> proposal_object_start(std::string_view text);

// The string written after the first quoted `key`, read loosely (an unfinished string counts
// when it is not blank).
std::optional<std::string> loose_string_after_key(std::string_view text, std::string_view key);

}  // namespace vorda::organizer
