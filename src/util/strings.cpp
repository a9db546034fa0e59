/*
 * Splits and replaces on raw bytes, each function scanning left to right with find.
 */
#include "util/strings.h"

namespace vorda::text {

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at the same place each round, so the loop below would never end.
  if (from.empty()) return s;
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace vorda::text
