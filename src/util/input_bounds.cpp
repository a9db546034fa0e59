#include "util/input_bounds.h"

#include <fmt/format.h>

#include "util/text.h"

namespace vorda::bounds {

std::optional<std::string> query_problem(std::string_view text, std::string_view what) {
  if (text.size() > kQueryBytes)
    return fmt::format("The {} is too long: {} bytes (at most {}).", what, text.size(), kQueryBytes);
  // Words as the full-text search splits them: runs between white space and NUL characters.
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    bool ok = true;
    const char32_t ch = text::decode_char(text, i, ok);
    const bool gap = ok && (text::is_white_space(ch) || ch == U'\0');
    if (!gap && !in_word) ++words;
    in_word = !gap;
  }
  if (words > kQueryWords)
    return fmt::format("The {} has too many words: {} (at most {}).", what, words, kQueryWords);
  return std::nullopt;
}

std::optional<std::string> list_problem(std::size_t entries, std::string_view what) {
  if (entries <= kListEntries) return std::nullopt;
  return fmt::format("Too many {}: {} (at most {}).", what, entries, kListEntries);
}

}  // namespace vorda::bounds
