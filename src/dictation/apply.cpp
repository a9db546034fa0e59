/*
 * Rewrites heard text with the user's dictionary in passes that feed one another. Pairs of heard
 * and wanted text are first replaced as whole word sequences, phrases before replacements, so a
 * later pair sees what an earlier one wrote. The words that result are then looked at singly: an
 * exact name match wins, then a near miss of a single-word pair, then a near miss of a name. Heard
 * words are compared by their word_key, but a word that matches nothing goes out as it came in.
 */
#include "dictation/apply.h"

#include <algorithm>
#include <limits>

#include "dictation/context_names.h"
#include "util/text.h"

namespace vorda::dictation {
namespace {

// Entries are compared byte for byte with a word key, so each must be written the way word_key
// returns it; their order has no effect. A word listed here stays as heard in the word pass even
// when the dictionary holds a name with the same key.
constexpr std::string_view kCommonWords[] = {
    "if", "as", "at", "by", "so", "he", "my",
    "has", "had", "was", "our", "not", "but", "she", "his", "her", "its", "who", "how", "now", "get", "got",
    "that", "this", "with", "from", "have", "were", "been", "they", "them", "then", "than", "when", "what", "will",
    "into", "over", "just", "like", "some", "more", "also", "only", "very", "here", "your", "make", "know", "want",
    "need", "look", "come", "came", "take", "give", "well", "back", "even", "most",
    "being", "their", "there", "which", "would", "could", "about", "after", "going", "doing", "where", "think",
    "still", "other",
    "should", "before", "really", "you're",
    "because"};

bool is_common_word(std::string_view k) {
  return std::find(std::begin(kCommonWords), std::end(kCommonWords), k) != std::end(kCommonWords);
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (auto w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

// Tested on both sides of a pair, so a URL or blocked-out text on either side drops the whole
// pair.
bool usable(std::string_view s) { return !looks_like_url(s) && !is_blocked_out(s); }

// Levenshtein distance over characters, or none once every value of a row exceeds `limit`.
std::optional<std::size_t> bounded_distance(const std::u32string& a, const std::u32string& b, std::size_t limit) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    std::size_t row_min = cur[0];
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
      row_min = std::min(row_min, cur[j]);
    }
    // The smallest value of a row never falls in later rows, so the result is already out of
    // reach. The last cell can exceed the limit without this firing: "jonh" against "john" with
    // limit 1 has a smallest value of 1 in its last row but ends at 2, so the caller must check
    // the result again.
    if (row_min > limit) return std::nullopt;
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Phrase or replacement pass: longest heard text first, equal lengths in file order.
std::string apply_pairs(std::string text, std::vector<Pair> pairs) {
  // The list came by value, so sorting leaves the caller's order alone. With the longest first,
  // "new york city" is tried before "new york" can use up its first two words.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.from.size() > b.from.size(); });
  for (const auto& p : pairs) {
    if (!usable(p.from) || !usable(p.to)) continue;
    text = replace_phrase(text, p.from, p.to);
  }
  return text;
}

}  // namespace

std::string replace_phrase(std::string_view text, std::string_view phrase, std::string_view replacement) {
  std::string f = text::trim(phrase), r = text::trim(replacement);
  if (f.empty() || r.empty()) return std::string(text);
  std::vector<std::string> keys;
  for (auto w : dictionary_words(f)) {
    std::string k = word_key(w);
    if (!k.empty()) keys.push_back(std::move(k));
  }
  if (keys.empty()) return std::string(text);
  auto words = dictionary_words(text);
  std::vector<std::string> word_keys;
  word_keys.reserve(words.size());
  for (auto w : words) word_keys.push_back(word_key(w));
  std::vector<std::string_view> out;
  const std::size_t n = keys.size();
  for (std::size_t i = 0; i < words.size();) {
    // Matches do not overlap, and inserted text is not searched again in this call: the phrase "a
    // a" in "a a a" gives one replacement followed by the last "a". Matched words are dropped
    // whole, along with anything word_key ignores in them.
    if (i + n <= words.size() && std::equal(keys.begin(), keys.end(), word_keys.begin() + static_cast<std::ptrdiff_t>(i))) {
      out.push_back(r);
      i += n;
    } else {
      out.push_back(words[i]);
      ++i;
    }
  }
  return join_words(out);
}

std::optional<std::string> closest_correction(std::string_view word,
                                              const std::vector<std::pair<std::string, std::string>>& candidates) {
  std::string w = word_key(word);
  std::u32string wc = text::decode_utf8(w);
  std::optional<std::size_t> best;
  const std::string* best_result = nullptr;
  bool tie = false;
  for (const auto& [from, result] : candidates) {
    std::string c = word_key(from);
    if (w.empty() || c.empty()) continue;
    // Together these tests demand at least 4 bytes on both sides, and they skip equal keys, which
    // are not near misses.
    if (w.size() != c.size()) {
      if (w.size() <= 3 || c.size() <= 3) continue;
    } else if (w.size() < 4 || w == c) {
      continue;
    }
    std::size_t shorter = std::min(w.size(), c.size());
    // Sizes are in bytes, while the distance counts characters. "kubernets" (9) against
    // "kubernetes" (10) has limit 2 and is one edit away, so it is accepted. "jonh" against "john"
    // has limit 1 and is refused, because swapped neighbours cost two edits.
    std::size_t t = shorter < 8 ? 1 : 2;
    std::size_t diff = w.size() > c.size() ? w.size() - c.size() : c.size() - w.size();
    if (diff > t) continue;
    auto d = bounded_distance(wc, text::decode_utf8(c), t);
    if (!d || *d > t || *d == 0) continue;
    // A strictly nearer candidate also cancels an earlier tie: distances 2, 2, 1 choose the third,
    // while 1, 1 choose nothing, even if both carry the same result.
    if (!best || *d < *best) {
      best = d;
      best_result = &result;
      tie = false;
    } else if (*d == *best) {
      tie = true;
    }
  }
  if (!best || tie) return std::nullopt;
  return *best_result;
}

std::string apply_dictionary(std::string_view input) {
  std::string t = text::trim(input);
  if (t.empty()) return {};
  DictFile dict = load_dictionary();
  t = apply_pairs(std::move(t), dict.phrases);
  t = apply_pairs(std::move(t), dict.replacements);
  std::vector<std::string> context;
  for (auto& r : remembered_names()) context.push_back(std::move(r.name));

  auto words = dictionary_words(t);
  if (words.empty()) return join_words(words);

  // Single-word corrections.
  std::vector<std::pair<std::string, std::string>> singles;
  // The first entry for a heard word wins, and replacements are added before phrases. Without the
  // duplicate test, two entries for one word would be equally near and closest_correction would
  // return neither.
  auto add_single = [&](const Pair& p) {
    std::string f = text::trim(p.from), to = text::trim(p.to);
    if (f.empty() || to.empty() || !usable(f) || !usable(to)) return;
    if (dictionary_words(f).size() != 1) return;
    for (const auto& s : singles)
      if (equal_ignoring_case(s.first, f)) return;
    singles.emplace_back(std::move(f), std::move(to));
  };
  for (const auto& p : dict.replacements) add_single(p);
  for (const auto& p : dict.phrases) add_single(p);

  // Name targets: (key, spelling).
  std::vector<std::pair<std::string, std::string>> targets;
  // The first spelling wins here too, so one from the vocabulary beats a remembered name that
  // differs only in case. Names of several words are left out because the pass below compares one
  // heard word at a time.
  auto add_target = [&](std::string_view raw) {
    std::string n = text::trim(raw);
    if (n.empty() || dictionary_words(n).size() != 1 || !usable(n)) return;
    for (const auto& tg : targets)
      if (equal_ignoring_case(tg.second, n)) return;
    targets.emplace_back(text::ascii_lower(n), std::move(n));
  };
  for (const auto& v : dict.vocabulary) add_target(v);
  for (const auto& p : dict.replacements) add_target(p.to);
  for (const auto& p : dict.phrases) add_target(p.to);
  for (const auto& c : context) add_target(c);

  std::vector<std::string> out;
  out.reserve(words.size());
  for (auto word : words) {
    std::string k = word_key(word);
    // Standing ahead of the exact lookup, this keeps a name such as "Will" from capitalising every
    // ordinary "will".
    if (k.empty() || is_filler_word(k) || is_common_word(k)) {
      out.emplace_back(word);
      continue;
    }
    // Exact names must be tried first: closest_correction ignores distance 0 and could otherwise
    // turn a correct name into a neighbouring one.
    auto exact = std::find_if(targets.begin(), targets.end(), [&](const auto& tg) { return tg.first == k; });
    if (exact != targets.end()) {
      out.push_back(exact->second);
    } else if (auto s = closest_correction(word, singles)) {
      out.push_back(std::move(*s));
    } else if (auto n = closest_correction(word, targets)) {
      out.push_back(std::move(*n));
    } else {
      out.emplace_back(word);
    }
  }
  std::string joined;
  for (const auto& w : out) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  // A replacement may itself hold several words or outer white space: normalise once more.
  return join_words(dictionary_words(joined));
}

}  // namespace vorda::dictation
