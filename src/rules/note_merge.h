// The rules by which a stored note field and an incoming value combine when a topic is filed
// into an existing note, a duplicate note folds into its survivor, or a chat proposal is
// applied. Each rule is pure and leaves its arguments unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/action_item.h"

namespace vorda::rules {

inline constexpr std::size_t kTranscriptMergeCap = 12000;
inline constexpr std::size_t kMaxNoteTags = 15;

// The stored title stays when the incoming one is blank or the stored one is clear enough
// (clarity score above 34); otherwise the incoming title, trimmed.
std::string merge_title(std::string_view stored, std::string_view incoming);

// Summaries: the trimmed texts, one kept when it contains the other, else joined by a blank line.
std::string merge_texts(std::string_view stored, std::string_view incoming);

// Transcripts: the incoming text appended after "\n\n---\n" unless already contained; a result
// longer than `cap` characters keeps its first cap/3 and last cap - cap/3 - 20 characters around
// an ellipsis line. `cap` must be at least 30.
std::string merge_body_capped(std::string_view stored, std::string_view incoming, std::size_t cap);

// Incoming tasks folded into look-alike stored ones or appended, then similar tasks merged.
std::vector<records::ActionItem> merge_action_items(const std::vector<records::ActionItem>& stored,
                                                    const std::vector<records::ActionItem>& incoming);

// Stored tags as they are, then each new incoming tag trimmed and lower-cased; at most 15.
std::vector<std::string> merge_tags(const std::vector<std::string>& stored, const std::vector<std::string>& incoming);

}  // namespace vorda::rules
