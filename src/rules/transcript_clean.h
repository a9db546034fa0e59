// Cleaning of transcript text on its way to the organizer: spoken start and look-back commands,
// thank-you filler, and the lines the speech-to-text tool prints. All pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorda::rules {

// A spoken word (a run of ASCII letters and digits) after the separators at the start of the
// text, and the text right after it; none when no such word begins there.
struct SpokenWord {
  std::string_view word;
  std::string_view rest;
};
std::optional<SpokenWord> next_spoken_word(std::string_view text);

// How many bytes a spoken duration ("five minutes", "half an hour", "10 secs") at the start of
// the text takes up; 0 when there is none (a duration must end with a unit word).
std::size_t spoken_duration_end(std::string_view s);

// The input without leading white space and without the spoken commands at its start
// ("start vorda", "vorda this", "recall the last five minutes", ...), repeatedly.
std::string text_after_start_command(std::string_view input);

// The words of the text that are not thank-you filler, joined with single spaces.
std::string strip_thanks_phrases(std::string_view text);

// The cleaned, non-empty lines of the speech-to-text tool's output, as slices of it: each line
// keeps only what follows its first "] ", trimmed.
std::vector<std::string_view> collect_transcript_lines(std::string_view text);

}  // namespace vorda::rules
