// Typing finished dictation into the application that has the keyboard focus, the spacing
// rules at the seams of typed text, and a short memory of the last dictation (what was
// heard and what was typed) for learning from the user's later edits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vorda::store {
class Db;
}

namespace vorda::dictation {

// One space after "!", ",", "?" or "." wherever a letter follows directly:
// "Hi,there.How" -> "Hi, there. How"; "3.14" stays.
std::string space_after_punctuation(std::string_view text);

// The text to type for one segment, given the text before the caret (`preceding`, may be
// empty) and whether the segment continues the previous one.
std::string continue_with_space(std::string_view preceding, std::string_view text, bool continuing);

// The field-held flag: set when the page starts listening, so the next typed text gets one
// leading space; the next typing clears it, typed or not.
void hold_dictation_field();
void drop_dictation_field();
bool dictation_field_held();

// Types the text with one leading space when the field was held (and the text does not
// begin with white space); takes the flag in any case, also for empty text.
Status type_with_leading_space(std::string_view text);

// Releases held modifier keys and types the text as key events: nothing for empty text;
// "The desktop accepted {} of {} dictation key events." when not every event went through.
Status send_unicode_text(std::string_view text);

struct LastDictation {
  std::string heard;
  std::string typed;
  std::chrono::steady_clock::time_point at;
};

// Remembers a dictation (trimmed heard and typed texts; nothing when either is blank); a
// continuing dictation extends the one remembered.
void remember_last_dictation(std::string_view heard, std::string_view typed, bool continuing);
std::optional<LastDictation> last_dictation();
// The remembered dictation when it is at most `max_age` old at `now`; an older one is
// forgotten (under the same hold of the lock).
std::optional<LastDictation> fresh_last_dictation(std::chrono::steady_clock::duration max_age,
                                                  std::chrono::steady_clock::time_point now);
void forget_last_dictation();

// The command `type_dictation_text`: the dictionary and the spacing rules, the memory of the
// dictation, the typing, then the dictation history. The error is the typing's.
Status type_dictation_text(store::Db& db, std::string_view text, bool continuing,
                           const std::optional<std::string>& heard);

}  // namespace vorda::dictation
