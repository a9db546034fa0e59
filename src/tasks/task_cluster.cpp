/*
 * Reduces text to forms that can be compared. One path flattens a whole sentence, so that evidence
 * differing just in case, punctuation or spacing comes out equal; the other keeps the telling
 * words of a decision. Nothing is shared between calls.
 */
#include "tasks/task_cluster.h"

#include <algorithm>

#include "organizer/similarity.h"
#include "util/text.h"

namespace vorda::tasks {
namespace {

constexpr std::string_view kDecisionStopWords[] = {
    "choose", "decide",  "decision",  "confirm",  "pick",      "figure",     "settle",
    "agree",  "whether", "record",    "final",    "calculate", "estimate",   "required",
    "include", "available", "historical", "target", "targets"};
static_assert(std::size(kDecisionStopWords) == 19);

// One-byte words need no entry here, since `decision_content_words` drops them by size first.
constexpr std::string_view kShortStopWords[] = {"an", "to", "of",  "or",  "in",  "on",  "it",   "is",
                                                "be", "as", "at",  "by",  "if",  "so",  "do",   "we",
                                                "the", "for", "and", "our", "with", "from", "that", "this"};
static_assert(std::size(kShortStopWords) == 24);

template <std::size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

}  // namespace

std::string normalize_match_text(std::string_view text) {
  std::string spaced = organizer::alnum_or_space(text::to_lower(text));
  std::string out;
  for (auto w : organizer::split_white_space(spaced)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool same_evidence(std::string_view a, std::string_view b) {
  std::string na = normalize_match_text(a);
  // The size test comes first, so short text matches nothing, not even itself: "Call Bob." becomes
  // "call bob", 8 bytes, and gives false. Testing one side is enough, as equal strings have equal
  // sizes.
  return na.size() >= 12 && na == normalize_match_text(b);
}

std::vector<std::string> decision_content_words(std::string_view text) {
  std::vector<std::string> out;
  for (auto& w : organizer::text_words(text)) {
    if (w.size() < 2 || in_list(kDecisionStopWords, w) || in_list(kShortStopWords, w)) continue;
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace vorda::tasks
