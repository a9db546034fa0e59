// The shared text tests that decide when two pieces of text mean the same thing (topic titles,
// notes, task texts, tags, project names), and the slugs that become parts of identifiers.
//
// Every function is total and pure: it never fails and keeps no state. Lengths are bytes unless
// a comment says characters. Thresholds compare as 32-bit floats and hold at equality.
#pragma once

#include <array>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/views.h"

namespace vorda::rules {

// An ASCII letter or digit, a character with the Unicode Alphabetic property, or one of the
// general categories Nd, Nl and No.
bool is_alnum_char(char32_t c);

// The words of a text: fully lower-cased, split at every character that is not alphanumeric,
// empty pieces dropped, in order of appearance.
std::vector<std::string> text_words(std::string_view text);

// Sorted, distinct words of the text without the topic stop words; a word of four or more
// bytes loses one final "s".
std::vector<std::string> content_words(std::string_view text);

// The content words joined by single spaces; when there are none, the lower-cased text with
// every non-alphanumeric character removed (may be empty).
std::string topic_key(std::string_view text);

// Share of content words that match (equal, or a prefix of one another when both have at
// least four bytes), over the larger word count. 0 when either text has no content word.
float word_overlap(std::string_view a, std::string_view b);

// topic_key of `text`, whose content words (content_words) are `words`.
std::string topic_key_of(const std::vector<std::string>& words, std::string_view text);

// Equal topic keys (two empty keys included), else a word overlap of at least 0.7.
bool same_topic_title(std::string_view a, std::string_view b);

// The words of at least two bytes that are not near-duplicate stop words, in text order with
// repeats.
std::vector<std::string> significant_words(std::string_view text);

// Whether two task texts say the same thing.
bool near_duplicate_text(std::string_view a, std::string_view b);

// The words sorted, each once.
std::vector<std::string> word_set(std::vector<std::string> words);
// How many words two word sets (sorted, each word once) have in common; the words may be
// texts or word numbers.
template <class T>
std::size_t shared_word_count(const std::vector<T>& a, const std::vector<T>& b) {
  std::size_t n = 0;
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
    const auto order = *x <=> *y;
    if (order < 0) {
      ++x;
    } else if (order > 0) {
      ++y;
    } else {
      ++n;
      ++x;
      ++y;
    }
  }
  return n;
}

// Two texts of at least two significant words each are near-duplicates when their word sets
// share at least this share of their union, or of the smaller set.
inline constexpr float kNearDuplicateJaccard = 0.68f;
inline constexpr float kNearDuplicateCover = 0.8f;

// What the near-duplicate test reads of one text, for callers that compare one text with many:
// near_duplicate_keys(near_duplicate_key(a), near_duplicate_key(b)) == near_duplicate_text(a, b).
struct NearDuplicateKey {
  std::string lowered;             // trimmed and lower-cased
  std::size_t word_count = 0;      // significant words, repeats counted
  std::vector<std::string> words;  // the distinct significant words, sorted
};
NearDuplicateKey near_duplicate_key(std::string_view text);
bool near_duplicate_keys(const NearDuplicateKey& a, const NearDuplicateKey& b);

// The last step of the test, for two texts of at least two significant words whose word sets
// of sizes a and b share `shared` words.
bool near_duplicate_overlap(std::size_t shared, std::size_t a, std::size_t b);

// significant_words of a lower-cased text that is all ASCII, where the words are the runs of
// letters and digits, as slices of the text added to `out`; false (and `out` unspecified) for
// any other text.
bool ascii_significant_words(std::string_view lowered, std::vector<std::string_view>& out);

struct DuplicateCandidate {
  std::string text;
  std::optional<std::vector<float>> embedding;
};

// The lowest cosine at which two notes' vectors can make them duplicates.
inline constexpr float kLeastDuplicateCosine = 0.85f;

// The least cosine of two texts' vectors at which find_duplicate_notes joins the texts (other
// than by equal topic keys), for texts whose content words are `first` and `second`, the first
// the earlier in the list (neither word test is symmetric): 0.85 when every content word of
// the smaller list (the first's when both are as long; at least two words) has a partner in
// the other, else 0.88 for a word overlap of at least 0.5 and 0.95 for one of 0.25; above 1
// when no cosine joins them. The vectors join the texts exactly when their cosine
// (cosine_similarity) is at least this.
float least_duplicate_cosine(const std::vector<std::string>& first, const std::vector<std::string>& second);

// What a content word shares with every word that can match it in the tests above (itself, or
// a word of four bytes or more that starts the same as it): the word itself when shorter than
// four bytes, else its first four bytes. Two texts that join other than by their topic keys
// share at least one of these.
std::string_view duplicate_word_key(std::string_view word);

// Groups of positions (ascending, at least two each) whose candidates look like the same note,
// sorted by their smallest position. The groups are those of comparing every pair; only the
// pairs that can join (equal topic keys, or a shared content word or four-byte word start)
// are compared, so a large list costs far less than all its pairs.
std::vector<std::vector<std::size_t>> find_duplicate_notes(const std::vector<DuplicateCandidate>& candidates);

// The name under which the signals list groups its duplicates; the same test.
inline std::vector<std::vector<std::size_t>> find_duplicate_actions(const std::vector<DuplicateCandidate>& candidates) {
  return find_duplicate_notes(candidates);
}

// ASCII letters and digits of the lower-cased text, with single "-" for runs of spaces, dashes
// and underscores, trimmed of "-" and cut to 48 characters; "topic" when nothing is left.
std::string slugify(std::string_view text);

// Whether the (already lower-cased) text mentions the name (trimmed and lower-cased, at least
// three bytes) at a place not glued to an ASCII letter or digit on either side.
bool text_mentions_name(std::string_view name, std::string_view lowered_text);

// The text is lower-cased once; the name first, then the aliases in order.
bool text_mentions_project(std::string_view name, const std::vector<std::string>& aliases, std::string_view text);

// The id of the first project (list order) whose name or an alias the primary text mentions;
// else the fallback id when not empty; else the first project the secondary text mentions;
// else empty.
std::string match_project_by_mention(const std::vector<records::ProjectRow>& projects, std::string_view primary,
                                     std::string_view fallback_id, std::string_view secondary);

// match_project_by_mention for many texts against one project list: the names and aliases
// are lower-cased once, and each text once, instead of once per project; one walk over the
// text tries, at each place not glued to a letter or digit before it, the names that begin
// with its byte.
class ProjectMentions {
 public:
  explicit ProjectMentions(const std::vector<records::ProjectRow>& projects);
  // The id of the first project (list order) whose name or an alias the text mentions.
  const std::string* first_mentioned(std::string_view text) const;
  // The same answer as match_project_by_mention over the projects given at construction.
  std::string match(std::string_view primary, std::string_view fallback_id, std::string_view secondary) const;

 private:
  struct Entry {
    std::string id;
    std::vector<std::string> names;  // the name, then the aliases, each trimmed and lower-cased
  };
  struct Name {
    std::size_t entry;
    std::size_t name;  // entries_[entry].names[name], of at least three bytes
  };
  std::vector<Entry> entries_;
  std::array<std::vector<Name>, 256> by_first_byte_;  // in entry order
};

// Every alphanumeric character copied unchanged; every other character becomes one space.
std::string alnum_or_space(std::string_view text);

// The pieces of the text between runs of Unicode white space, as slices of it (no empty ones).
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace vorda::rules
