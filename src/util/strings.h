// Byte-wise string helpers (no Unicode rules; see util/text.h for those).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorda::text {

// The pieces of `s` between the `sep` bytes: n separators give n + 1 pieces, empty ones kept.
std::vector<std::string> split(std::string_view s, char sep);

// `s` with every occurrence of `from` replaced by `to`, left to right, never inside a
// replacement; an empty `from` changes nothing.
std::string replace_all(std::string s, std::string_view from, std::string_view to);

}  // namespace vorda::text
