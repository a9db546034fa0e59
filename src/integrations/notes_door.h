// The scheduling service's notes door: every note filed for a session that carries one of the
// service's calendar events is posted to "/api/integrations/vorda/notes" under the service's
// base address, with the event's project id and the user's service key as a bearer token. Best
// effort: the outcome only shows in the log and in the note's `kelpwise_note_id`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "store/db.h"

namespace vorda::integrations {

inline constexpr const char* kNotesDoorPath = "/api/integrations/vorda/notes";
inline constexpr std::chrono::seconds kNotesDoorTimeLimit{20};
inline constexpr std::size_t kNotesDoorMaxAnswerBytes = 64u << 10;

// The text posted for a note: the trimmed title and the trimmed summary (or, when that is blank,
// the trimmed transcript), "{title}\n\n{body}", or one of them alone when the other is empty or
// the body already begins with the title.
std::string note_push_content(std::string_view title, std::string_view summary, std::string_view transcript);

// Posts the note when it qualifies and stores the id the service answers; never fails.
void push_note_to_notes_door(store::Db& db, const std::string& note_id);

}  // namespace vorda::integrations
