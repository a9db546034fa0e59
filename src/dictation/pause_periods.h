// Joining sentences that speech recognition cut at a pause ("I went to the. Store"): a
// period goes when the words around it show that the sentence runs on. Also the word
// classes behind that decision, shared with the thought gate. Plain text processing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorda::dictation {

// At most this many periods are joined in one text.
inline constexpr int kMaxPauseJoins = 32;

std::string join_pause_periods(std::string_view text);

// Class membership of one word, its ASCII letters compared without case.
bool is_dangling_word(std::string_view word);
bool is_joining_word(std::string_view word);
bool is_subordinating_word(std::string_view word);
bool is_interjection(std::string_view word);
bool is_pronoun_opener(std::string_view word);

// The maximal runs of ASCII letters, in order.
std::vector<std::string> letter_words(std::string_view text);

// The first letter word is a subordinating word, or it is "also" and the second one is.
bool starts_dependent_clause(std::string_view text);

// The characters after the last sentence end before character `position`, up to it,
// trimmed; from the start of the text when no end lies before it.
std::string last_open_sentence(std::string_view text, std::size_t position);

}  // namespace vorda::dictation
