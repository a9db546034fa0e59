/*
 * Reads and writes a note's chat and judges whether a proposed change holds anything. A turn may
 * carry a proposal, which in turn holds tasks and mind map nodes, so reading a chat runs through
 * the field tables of all these records.
 */
#include "records/chat.h"

#include "util/text.h"

namespace vorda::records {

const json::Record<NoteProposal>& json_record(const NoteProposal*) {
  using P = NoteProposal;
  // Every member is optional, so `{}` reads as a proposal that proposes nothing; proposal_is_empty
  // is true for it.
  static const json::Record<P> r{"NoteProposal",
                                 {
                                     json::field("title", &P::title, json::defaulted),
                                     json::field("summary", &P::summary, json::defaulted),
                                     json::field("action_items", &P::action_items, json::defaulted),
                                     json::field("mind_map", &P::mind_map, json::defaulted),
                                     json::field("tags", &P::tags, json::defaulted),
                                     json::field("category", &P::category, json::defaulted),
                                 }};
  return r;
}

const json::Record<ChatTurn>& json_record(const ChatTurn*) {
  // A turn needs `role` and `text`; without `proposal` it reads as a plain message.
  static const json::Record<ChatTurn> r{"ChatTurn",
                                        {
                                            json::field("role", &ChatTurn::role),
                                            json::field("text", &ChatTurn::text),
                                            json::field("proposal", &ChatTurn::proposal, json::defaulted),
                                        }};
  return r;
}

Result<std::vector<ChatTurn>> parse_chat_json(std::string_view text) {
  return json::from_text<std::vector<ChatTurn>>(text);
}

std::vector<ChatTurn> chat_for_display(std::string_view text) {
  return json::from_text_or<std::vector<ChatTurn>>(text, {});
}

std::string chat_turn_to_json(const ChatTurn& turn) { return json::to_text(turn); }

std::string chat_turns_to_json(const std::vector<ChatTurn>& turns) { return json::to_text(turns); }

std::string note_proposal_to_json(const NoteProposal& proposal) { return json::to_text(proposal); }

bool proposal_is_empty(const NoteProposal& p) {
  // `!s` comes first because an absent text must not be dereferenced.
  auto blank = [](const std::optional<std::string>& s) { return !s || text::trim_view(*s).empty(); };
  // Generic, since the three lists have different element types.
  auto none_or_empty = [](const auto& l) { return !l || l->empty(); };
  // A title of two spaces with `tags` present but empty still counts as empty, so emptying a list
  // is not seen as a change here; one tag is enough to make this false.
  return blank(p.title) && blank(p.summary) && blank(p.category) && none_or_empty(p.action_items) &&
         none_or_empty(p.mind_map) && none_or_empty(p.tags);
}

}  // namespace vorda::records
