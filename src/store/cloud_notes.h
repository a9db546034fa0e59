// Notes that arrive as cloud copies: adding one the database lacks, and bringing a cloud
// copy into the local note. Both answer whether the local database changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "records/calendar_event.h"
#include "records/note.h"
#include "store/db.h"

namespace vorda::store {

// The local status of a cloud status, trimmed first: empty and "filed" give "ready",
// "filing" "summarizing", "recorded" "pending"; anything else stays (case matters).
std::string normalize_cloud_status(std::string_view status);

// The event as the `calendar_json` columns hold it; none when it cannot be written.
std::optional<std::string> calendar_json_text(const records::CalendarEvent& event);

// Inserts the note (never its audio path, which stays '') with its full-text row; false
// and nothing written when a note with that id exists, trashed or not. One transaction.
Result<bool> insert_cloud_note(Db& db, const records::NoteDetail& note);

// Brings the cloud copy into the local note, in one transaction: a missing note is
// inserted; a local note with an audio file, or one the cloud copy does not improve on,
// only follows the cloud's trash flag; otherwise the local note takes the cloud copy's
// fields (blank cloud texts keep the local ones). True only when a row changed.
Result<bool> merge_cloud_note(Db& db, const records::NoteDetail& note);

}  // namespace vorda::store
