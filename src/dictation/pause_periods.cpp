/*
 * Takes out periods that recognition put in the middle of a sentence and lowers the capital that
 * followed them. Text is decoded to code points first, so the indexes are characters, and it is
 * encoded again on return. The word before a period can decide alone; otherwise the sentence still
 * open at that point and the word after it decide together. The fixed word lists below carry the
 * whole judgement, and nothing is kept between calls.
 */
#include "dictation/pause_periods.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace vorda::dictation {
namespace {

// One of these right before a period is enough to join, unless an interjection follows. Entries in
// every list here must be lower case, because in_class lowers only the word it looks up.
constexpr std::array<std::string_view, 49> kDangling = {
    "a",      "an",     "my",      "or",      "if",      "of",      "to",     "as",    "so",     "the",
    "any",    "our",    "its",     "his",     "her",     "and",     "but",    "nor",   "via",    "per",
    "for",    "some",   "each",    "your",    "than",    "from",    "into",   "onto",  "with",   "like",
    "just",   "also",   "even",    "every",   "their",   "among",   "about",  "still", "unless", "though",
    "during", "toward", "another", "because", "whether", "without", "between", "towards", "although",
};
// Asked about the word after a period, as the pronoun openers are, and it counts only when the
// open sentence is a dependent clause.
constexpr std::array<std::string_view, 25> kJoining = {
    "or",    "if",    "as",     "so",     "and",    "but",     "yet",     "then",  "that",
    "when",  "than",  "also",   "even",   "which",  "while",   "until",   "still", "since",
    "after", "unless", "though", "before", "because", "whether", "although",
};
constexpr std::array<std::string_view, 16> kSubordinating = {
    "if",     "as",     "when",   "once",    "while",   "until",   "since",    "after",
    "though", "unless", "before", "because", "whereas", "whether", "although", "whenever",
};
constexpr std::array<std::string_view, 12> kInterjections = {
    "hi", "ok", "oh", "hey", "wait", "okay", "whoa", "thank", "sorry", "please", "thanks", "anyway",
};
constexpr std::array<std::string_view, 10> kPronounOpeners = {
    "i", "it", "we", "he", "you", "she", "this", "that", "they", "there",
};

// An array with fewer initialisers than its declared size is padded with empty views, so a size
// set too high fails to compile here; one set too low is already an error.
template <std::size_t N>
constexpr bool all_filled(const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (w.empty()) return false;
  }
  return true;
}
static_assert(all_filled(kDangling) && all_filled(kJoining) && all_filled(kSubordinating) &&
              all_filled(kInterjections) && all_filled(kPronounOpeners));

template <std::size_t N>
bool in_class(const std::array<std::string_view, N>& words, std::string_view word) {
  std::string lower = text::ascii_lower(word);
  return std::find(words.begin(), words.end(), lower) != words.end();
}

using text::is_ascii_letter;
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }

std::string word_at(const std::u32string& chars, std::size_t from, std::size_t to) {
  return text::encode_utf8(std::u32string_view(chars).substr(from, to - from));
}

// The character at p is left out, so a period under test does not end its own sentence. For "Go.
// If it rains" with p at the end, start moves to 3 and "If it rains" comes back.
std::string open_sentence(const std::u32string& c, std::size_t p) {
  p = std::min(p, c.size());
  std::size_t start = 0;
  for (std::size_t j = 0; j < p; ++j) {
    bool end = false;
    if (c[j] == U'!' || c[j] == U'?') {
      end = true;
    } else if (c[j] == U'.') {
      // The period in "3.5" ends nothing.
      bool between_digits = j > 0 && j + 1 < c.size() && is_ascii_digit(c[j - 1]) && is_ascii_digit(c[j + 1]);
      end = !between_digits;
    }
    if (end) start = j + 1;
  }
  return text::trim(text::encode_utf8(std::u32string_view(c).substr(start, p - start)));
}

// The next word as it is joined: its first letter lowered when it has at least two
// letters, starts with a capital and has no other capital ("Store" -> "store"; "I",
// "NASA" and "McKay" stay).
std::u32string joined_word(std::u32string word) {
  // The word must not be empty, or begin() + 1 would pass the end; the caller hands over at least
  // the letter at next_start.
  bool other_upper = std::any_of(word.begin() + 1, word.end(), is_ascii_upper);
  if (word.size() >= 2 && is_ascii_upper(word[0]) && !other_upper) word[0] = word[0] - U'A' + U'a';
  return word;
}

}  // namespace

bool is_dangling_word(std::string_view word) { return in_class(kDangling, word); }
bool is_joining_word(std::string_view word) { return in_class(kJoining, word); }
bool is_subordinating_word(std::string_view word) { return in_class(kSubordinating, word); }
bool is_interjection(std::string_view word) { return in_class(kInterjections, word); }
bool is_pronoun_opener(std::string_view word) { return in_class(kPronounOpeners, word); }

std::vector<std::string> letter_words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    // Bytes outside ASCII split words just as an apostrophe does: "don't" gives "don" and "t".
    if (is_ascii_letter(static_cast<unsigned char>(c))) {
      current += c;
    } else if (!current.empty()) {
      out.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool starts_dependent_clause(std::string_view text) {
  auto words = letter_words(text);
  if (words.empty()) return false;
  if (is_subordinating_word(words[0])) return true;
  return text::ascii_lower(words[0]) == "also" && words.size() > 1 && is_subordinating_word(words[1]);
}

// The position counts decoded characters, not bytes, and is clamped to the length.
std::string last_open_sentence(std::string_view text, std::size_t position) {
  return open_sentence(text::decode_utf8(text), position);
}

std::string join_pause_periods(std::string_view text) {
  std::u32string c = text::decode_utf8(text);
  int joins = 0;
  // Each pass joins the first period that qualifies and scans again from the start, because a join
  // lengthens the open sentence by which later periods are judged.
  for (;;) {
    bool joined = false;
    for (std::size_t i = 1; i < c.size(); ++i) {
      // "3.5" and the later dots of "..." fail here; the first dot of "the... store" fails below,
      // where a letter must come next.
      if (c[i] != U'.' || !is_ascii_letter(c[i - 1])) continue;
      std::size_t prev_start = i;
      while (prev_start > 0 && is_ascii_letter(c[prev_start - 1])) --prev_start;
      std::size_t next_start = i + 1;
      while (next_start < c.size() && text::is_white_space(c[next_start])) ++next_start;
      if (next_start >= c.size() || !is_ascii_letter(c[next_start])) continue;
      std::size_t k = next_start;
      while (k < c.size() && is_ascii_letter(c[k])) ++k;
      std::string prev = word_at(c, prev_start, i);
      std::string next = word_at(c, next_start, k);

      if (is_interjection(next)) continue;
      bool join = is_dangling_word(prev) ||
                  (starts_dependent_clause(open_sentence(c, i)) && (is_joining_word(next) || is_pronoun_opener(next)));
      if (!join) continue;

      // The period and the white space after it, even none, become one space: "the.Store" gives
      // "the store".
      std::u32string joined_text = c.substr(0, i);
      joined_text += U' ';
      joined_text += joined_word(c.substr(next_start, k - next_start));
      joined_text += c.substr(k);
      if (joined_text == c) return text::encode_utf8(c);
      c = std::move(joined_text);
      if (++joins >= kMaxPauseJoins) return text::encode_utf8(c);
      joined = true;
      break;
    }
    if (!joined) return text::encode_utf8(c);
  }
}

}  // namespace vorda::dictation
