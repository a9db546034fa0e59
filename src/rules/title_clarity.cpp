#include <unicode/uchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rules/similarity.h"
#include "rules/title_clarity.h"
#include "util/text.h"

namespace vorda::rules {
namespace {

constexpr std::string_view kGenericWords[] = {"note",    "chat",    "talk",     "misc",       "notes",   "topic",
                                              "stuff",   "update",  "things",   "meeting",    "updates", "session",
                                              "general", "untitled", "discussion", "conversation"};

// A–Z, or from U+00C0 up any character that is upper-case in Unicode.
bool starts_upper(std::string_view word) {
  auto chars = text::decode_utf8(word);
  if (chars.empty()) return false;
  char32_t c = chars[0];
  if (c >= 'A' && c <= 'Z') return true;
  return c >= 0xC0 && u_isUUppercase(static_cast<UChar32>(c));
}

}  // namespace

int title_clarity_score(std::string_view title) {
  std::string trimmed = text::trim(title);
  if (trimmed.empty()) return 0;
  std::string lowered = text::to_lower(trimmed);
  auto words = split_white_space(lowered);
  const std::size_t n = words.size();
  if (n == 0) return 0;
  int base = n == 1 ? 30 : n <= 7 ? 75 : n <= 12 ? 55 : 40;
  std::size_t g = 0;
  for (auto w : words)
    g += std::find(std::begin(kGenericWords), std::end(kGenericWords), w) != std::end(kGenericWords);
  if (g == n) return 20;
  int score = base - 12 * static_cast<int>(g);
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) score += 8;
  auto written = split_white_space(trimmed);
  for (std::size_t i = 1; i < written.size(); ++i) {
    if (starts_upper(written[i])) {
      score += 12;
      break;
    }
  }
  return std::clamp(score, 0, 100);
}

}  // namespace vorda::rules
