// A note's chat: turns, and the change an assistant turn proposes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "records/action_item.h"
#include "records/nested.h"
#include "util/result.h"

namespace vorda::records {

// Every field may be absent ("not proposed"), which differs from an empty value.
struct NoteProposal {
  std::optional<std::string> title{};
  std::optional<std::string> summary{};
  std::optional<std::vector<ActionItem>> action_items{};
  std::optional<std::vector<MindMapNode>> mind_map{};
  std::optional<std::vector<std::string>> tags{};
  std::optional<std::string> category{};
  bool operator==(const NoteProposal&) const = default;
};

struct ChatTurn {
  std::string role{};  // "user" or "assistant"; any text reads
  std::string text{};
  std::optional<NoteProposal> proposal{};
  bool operator==(const ChatTurn&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<NoteProposal>& json_record(const NoteProposal*);
const json::Record<ChatTurn>& json_record(const ChatTurn*);

// A note's stored chat (`chat_json`) from its text. A failed read is an error, never an
// empty chat, so a damaged chat is never replaced by the next exchange.
Result<std::vector<ChatTurn>> parse_chat_json(std::string_view text);
// For display only: the stored chat, or the empty chat when the text does not read.
std::vector<ChatTurn> chat_for_display(std::string_view text);
std::string chat_turn_to_json(const ChatTurn& turn);
std::string chat_turns_to_json(const std::vector<ChatTurn>& turns);
std::string note_proposal_to_json(const NoteProposal& proposal);

// True when the proposal changes nothing: title, summary and category none or blank,
// and action items, mind map and tags none or empty.
bool proposal_is_empty(const NoteProposal& proposal);

}  // namespace vorda::records
