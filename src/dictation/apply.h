// Applying the listening dictionary to heard text: whole-phrase corrections (longest first),
// then a word pass that gives known names their spelling and repairs near misses by edit
// distance while leaving common English words alone. The result has single spaces between words.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictation/dictionary.h"

namespace vorda::dictation {

std::string apply_dictionary(std::string_view text);

// The text with every whole-word occurrence of the phrase (compared by word keys) replaced, the
// words joined by single spaces; the text unchanged when the phrase or replacement is blank.
std::string replace_phrase(std::string_view text, std::string_view phrase, std::string_view replacement);

// The result of the one candidate nearest to the word by edit distance (1, or up to 2 for words
// of 8 bytes or more); none when there is no candidate in reach or the nearest ones tie.
std::optional<std::string> closest_correction(std::string_view word,
                                              const std::vector<std::pair<std::string, std::string>>& candidates);

// Corrections the user made by hand after a dictation: heard word -> word now in the field, at
// most three, the edit nearest the end first.
std::vector<Pair> corrections_from_edit(std::string_view heard, std::string_view typed, std::string_view field);

// The words of a text without their outer characters that are not letters, digits or "'".
std::vector<std::string> edit_words(std::string_view text);

}  // namespace vorda::dictation
