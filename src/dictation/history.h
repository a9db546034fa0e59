// Recording typed dictations in the dictation history, unless where they went or what
// they say looks sensitive.
#pragma once

#include <string_view>

namespace vorda::store {
class Db;
}

namespace vorda::dictation {

// Stores the dictation with the foreground program's name; nothing when the foreground
// window is sensitive, the typed text holds a sensitive word, or the typed text is blank. A
// continuing dictation extends the newest entry. Failures are logged, not reported.
void record_dictation_history(store::Db& db, std::string_view typed, std::string_view heard, bool continuing);

}  // namespace vorda::dictation
