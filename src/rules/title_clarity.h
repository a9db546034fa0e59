// Signals: hints about what needs the user's attention.
#pragma once

#include <string_view>

namespace vorda::rules {

// How well a note's title says what the note is about, 0 to 100: by word count, less for
// generic words ("meeting", "notes", ...), more for digits and capitalised later words.
// A title scoring 34 or less counts as weak.
int title_clarity_score(std::string_view title);

}  // namespace vorda::rules
