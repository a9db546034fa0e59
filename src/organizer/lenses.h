// The organizer's lenses: the built-in ways of reading a transcript into notes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorda::organizer {

// The lens ids used when the user has chosen none: "developer".
std::vector<std::string> default_organizer_modes();

// True exactly for the built-in lens ids "ideas", "meetings", "personal", "research" and
// "developer", compared as they stand (no trimming, case-sensitive).
bool is_builtin_lens(std::string_view id);

}  // namespace vorda::organizer
