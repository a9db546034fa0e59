/*
 * Finds word corrections by comparing three texts: what was heard, what was typed and what the
 * field holds now. Each is cut into trimmed words by edit_words, the typed words are laid over the
 * field to find the stretch they became, and the heard word at a changed position is paired with
 * the field's word there. Empty texts, a blocked-out word in the field or an unchanged stretch
 * give an empty result.
 */
#include <algorithm>

#include "dictation/apply.h"
#include "rules/similarity.h"
#include "util/text.h"

namespace vorda::dictation {

std::vector<std::string> edit_words(std::string_view text) {
  std::vector<std::string> out;
  auto keep = [](char32_t c) { return c == U'\'' || rules::is_alnum_char(c); };
  for (auto piece : dictionary_words(text)) {
    auto chars = text::decode_utf8(piece);
    // Trims the edges only, so punctuation inside a word stays; a piece without a kept character
    // ends with start == end and is dropped.
    std::size_t start = 0, end = chars.size();
    while (start < end && !keep(chars[start])) ++start;
    while (end > start && !keep(chars[end - 1])) --end;
    if (start < end) out.push_back(text::encode_utf8(std::u32string_view(chars).substr(start, end - start)));
  }
  return out;
}

std::vector<Pair> corrections_from_edit(std::string_view heard, std::string_view typed, std::string_view field) {
  const auto h_words = edit_words(heard);
  const auto t_words = edit_words(typed);
  const auto f_words = edit_words(field);
  if (h_words.empty() || t_words.empty() || f_words.empty()) return {};
  for (auto piece : dictionary_words(field))
    if (is_blocked_out(piece)) return {};

  const std::size_t n = t_words.size(), m = f_words.size();
  std::vector<std::string> window;
  // With typed "call jon now" and field "please call john now", start 0 has 3 mismatches and start
  // 1 has 1, so the window is "call john now".
  if (n <= m) {
    std::size_t best_start = 0, best_mismatches = n + 1;
    for (std::size_t s = 0; s + n <= m; ++s) {
      std::size_t mismatches = 0;
      for (std::size_t j = 0; j < n; ++j) mismatches += !equal_ignoring_case(f_words[s + j], t_words[j]);
      if (mismatches <= best_mismatches) {  // the later start wins a tie
        best_mismatches = mismatches;
        best_start = s;
      }
    }
    // No typed word matched at its place, so the window would be a guess.
    if (best_mismatches == n) return {};
    window.assign(f_words.begin() + static_cast<std::ptrdiff_t>(best_start),
                  f_words.begin() + static_cast<std::ptrdiff_t>(best_start + n));
  } else {
    window = f_words;
  }

  if (window.size() == n) {
    bool same = true;
    for (std::size_t j = 0; j < n && same; ++j) same = equal_ignoring_case(window[j], t_words[j]);
    if (same) return {};
  }

  auto unusable = [](const std::string& s) { return is_filler_word(s) || looks_like_url(s) || is_blocked_out(s); };
  std::vector<Pair> out;
  const std::size_t steps = std::min({window.size(), n, h_words.size()});
  // Counting from the last word back leaves out extra words at the front of a longer list, and
  // puts the pair nearest the end first in the result.
  for (std::size_t j = 1; j <= steps && out.size() < 3; ++j) {
    const std::string& t = t_words[n - j];
    const std::string& w = window[window.size() - j];
    const std::string& h = h_words[h_words.size() - j];
    if (equal_ignoring_case(t, w)) continue;
    if (unusable(h) || unusable(w)) continue;
    // Sizes are in UTF-8 bytes, not characters.
    if (h.size() < 2 || h.size() > 40 || w.size() < 2 || w.size() > 40) continue;
    if (equal_ignoring_case(h, w)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Pair& p) { return equal_ignoring_case(p.from, h); })) continue;
    out.push_back(Pair{h, w});
  }
  return out;
}

}  // namespace vorda::dictation
