#include "rules/transcript_clean.h"

#include <algorithm>
#include <array>

#include "rules/similarity.h"
#include "util/text.h"

namespace vorda::rules {
namespace {

// Decodes the character at s[i] (valid UTF-8 assumed; anything else counts as one byte).
char32_t char_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (i + n > s.size()) n = 1;
  len = n;
  if (n == 1) return b;
  auto u = text::decode_utf8(s.substr(i, n));
  return u.size() == 1 ? u[0] : 0xFFFD;
}

bool is_separator(char32_t c) {
  switch (c) {
    case '!': case ',': case '-': case '.': case ':': case ';': case '?': case 0x2014:
      return true;
    default:
      return text::is_white_space(c);
  }
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string_view skip_separators(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    if (!is_separator(char_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view skip_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    if (!text::is_white_space(char_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

bool word_is(std::string_view w, std::string_view lower) { return text::ascii_iequals(w, lower); }

bool is_product_word(std::string_view w) {
  return word_is(w, "vorda") || word_is(w, "fenlow") || word_is(w, "vordah") || word_is(w, "vordough");
}

// Product words that may lead "this" or a look-back command ("fenlow" only follows "start").
bool is_leading_product_word(std::string_view w) {
  return word_is(w, "vorda") || word_is(w, "vordah") || word_is(w, "vordough");
}

// Number words of a spoken duration, by length (lower case only).
constexpr std::string_view kNumberWords[] = {
    "a",
    "an",      "oh",      "hr",
    "and",     "one",     "two",      "six",      "ten",     "hrs",    "min",    "sec",
    "half",    "zero",    "four",     "five",     "nine",    "hour",   "mins",   "secs",
    "three",   "seven",   "eight",    "forty",    "fifty",   "sixty",  "hours",
    "eleven",  "twelve",  "twenty",   "thirty",   "fourty",  "minute", "second",
    "fifteen", "sixteen", "minutes",  "seconds",
    "thirteen", "fourteen", "eighteen", "nineteen",
    "seventeen"};

constexpr std::array<std::string_view, 12> kUnitWords = {"hr",   "hrs",  "min",   "sec",    "hour",    "mins",
                                                         "secs", "hours", "minute", "second", "minutes", "seconds"};

bool is_number_word(std::string_view token) {
  if (!token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return std::find(std::begin(kNumberWords), std::end(kNumberWords), token) != std::end(kNumberWords);
}

bool is_unit_word(std::string_view token) {
  return std::find(kUnitWords.begin(), kUnitWords.end(), token) != kUnitWords.end();
}

// Byte offset of `part` (a view into `whole`) within `whole`.
std::size_t offset_in(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// The position in t after the first spoken command at its start, or none.
std::optional<std::size_t> command_cut(std::string_view t) {
  auto first = next_spoken_word(t);
  if (!first) return std::nullopt;
  // Start cue: "start" followed by a product word.
  if (word_is(first->word, "start")) {
    auto product = next_spoken_word(first->rest);
    if (product && is_product_word(product->word)) return offset_in(t, product->rest);
  }
  bool product_led = is_leading_product_word(first->word);
  std::string_view b = product_led ? first->rest : t;
  // Look-back commands.
  auto w1 = next_spoken_word(b);
  if (w1 && word_is(w1->word, "recall")) {
    auto w2 = next_spoken_word(w1->rest);
    if (w2 && word_is(w2->word, "this")) return offset_in(t, w2->rest);
    if (w2 && word_is(w2->word, "that")) return offset_in(t, w2->rest);
    std::optional<SpokenWord> last;
    if (w2 && word_is(w2->word, "the")) {
      auto w3 = next_spoken_word(w2->rest);
      if (w3 && word_is(w3->word, "last")) last = w3;
    }
    if (!last && w2 && word_is(w2->word, "last")) last = w2;
    if (last) return offset_in(t, last->rest) + spoken_duration_end(last->rest);
  }
  // A product word followed by "this".
  if (product_led && w1 && word_is(w1->word, "this")) return offset_in(t, w1->rest);
  return std::nullopt;
}

// The normal form of a word for the thank-you test: outer non-alphanumeric characters removed,
// fully lower-cased.
std::string thanks_normal_form(std::string_view word) {
  auto chars = text::decode_utf8(word);
  std::size_t start = 0, end = chars.size();
  while (start < end && !is_alnum_char(chars[start])) ++start;
  while (end > start && !is_alnum_char(chars[end - 1])) --end;
  return text::to_lower(text::encode_utf8(std::u32string_view(chars).substr(start, end - start)));
}

bool is_thanks_filler(std::string_view n) {
  return n == "so" || n == "all" || n == "very" || n == "much" || n == "again" || n == "everyone";
}

}  // namespace

std::optional<SpokenWord> next_spoken_word(std::string_view text) {
  std::string_view s = skip_separators(text);
  if (s.empty() || !is_ascii_letter_or_digit(s.front())) return std::nullopt;
  std::size_t n = 0;
  while (n < s.size() && is_ascii_letter_or_digit(s[n])) ++n;
  return SpokenWord{s.substr(0, n), s.substr(n)};
}

std::size_t spoken_duration_end(std::string_view s) {
  std::size_t p = 0;
  for (;;) {
    std::string_view r = skip_white_space(s.substr(p));
    if (r.empty()) return 0;
    std::size_t n = 0;
    while (n < r.size()) {
      std::size_t len;
      if (is_separator(char_at(r, n, len))) break;
      n += len;
    }
    std::string_view token = r.substr(0, n);
    if (token.empty()) return 0;
    if (!is_number_word(token)) return 0;
    std::size_t past = offset_in(s, r) + n;
    if (is_unit_word(token)) return past;
    p = past;
  }
}

std::string text_after_start_command(std::string_view input) {
  std::string_view t = skip_white_space(input);
  for (;;) {
    auto cut = command_cut(t);
    if (!cut) return std::string(t);
    t = skip_white_space(skip_separators(t.substr(*cut)));
  }
}

std::string strip_thanks_phrases(std::string_view input) {
  std::vector<std::string_view> words = split_white_space(input);
  std::string out;
  auto keep = [&](std::string_view w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  for (std::size_t k = 0; k < words.size();) {
    std::string n = thanks_normal_form(words[k]);
    if (n == "ty" || n == "thx" || n == "thanks" || n == "thankyou") {
      ++k;
    } else if (n == "thank") {
      if (k + 1 < words.size() && text::starts_with(thanks_normal_form(words[k + 1]), "you")) {
        k += 2;
        while (k < words.size() && is_thanks_filler(thanks_normal_form(words[k]))) ++k;
      } else {
        ++k;
      }
    } else {
      keep(words[k]);
      ++k;
    }
  }
  return out;
}

std::vector<std::string_view> collect_transcript_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t mark = line.find("] ");
    if (mark != std::string_view::npos) line = line.substr(mark + 2);
    line = text::trim_view(line);
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

}  // namespace vorda::rules
