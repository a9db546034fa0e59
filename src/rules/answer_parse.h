// Reading a language model's organizer answer tolerantly: models wrap the object in prose or
// code fences, echo chat markers or the prompt, stop in the middle when they run out of tokens,
// answer with a lone task, or copy a schema example. Every object the text may hold is
// collected, an object cut off at the end is repaired, the candidates are ranked, and the first
// that carries a usable answer wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/nested.h"
#include "records/organizer.h"
#include "util/result.h"

namespace vorda::rules {

// A model answer after tolerant reading.
struct OrganizerAnswer {
  std::string title;
  std::string summary;
  std::vector<std::string> action_items;
  std::vector<std::string> categories;
  std::vector<records::TopicNoteJson> topic_notes;  // only the topics that read and hold text
  std::optional<records::MindMapNode> mind_map;
  std::int64_t mind_map_confidence = 0;  // 0..100
  bool operator==(const OrganizerAnswer&) const = default;
};

// The answer text read into an `OrganizerAnswer`. Fails with "No JSON object in model output: "
// and the whole answer when the text holds no object at all, or "JSON parse error: " and the
// last reason a candidate was refused.
Result<OrganizerAnswer> parse_organizer_answer(std::string_view answer);

// Every "<|im_start|>", then every "<|im_end|>", then every "<|endoftext|>" replaced by a line break.
std::string strip_chat_markers(std::string_view text);

// The texts of every balanced object in `text`: one per opening brace whose object closes, in
// the order of their opening braces (an enclosing object before the objects nested in it).
// Strings and their escapes are respected; square brackets are not counted.
std::vector<std::string> json_object_candidates(std::string_view text);

// The same as slices of `text`. Rescanning from every brace is quadratic on hostile text, so the
// scan stops once `scan_budget` bytes have been looked at in all, keeping what it found.
inline constexpr std::size_t kCandidateScanBudget = std::size_t{64} << 20;
std::vector<std::string_view> json_object_candidate_views(std::string_view text,
                                                          std::size_t scan_budget = kCandidateScanBudget);

// At most two repairs of an object cut off at the end of `text` (from its first brace): the text
// up to the last completed value with the open brackets closed, then the whole text with its
// unfinished string closed. Empty when the first object is complete or nothing can be repaired.
std::vector<std::string> truncated_object_repairs(std::string_view text);

// True when the text is a lone action item: a JSON object with `text`, none of `title`,
// `summary` and `topic_notes`, and a `done` key or fewer than four keys.
bool looks_like_action_fragment(std::string_view text);

// How promising a candidate looks: -100 when it is no JSON object, -50 for a lone action item,
// else its length / 120 plus points for the answer's keys it has.
std::int32_t answer_candidate_score(std::string_view candidate);

// At most the first 2,000 characters of a model's text, for log lines.
std::string quote_for_log(std::string_view text);

}  // namespace vorda::rules
