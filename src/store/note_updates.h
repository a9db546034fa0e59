// Single-field updates of a stored note. None of them touches the full-text mirror or
// looks at the trash flag; an id that no note has changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/db.h"

namespace vorda::store {

inline constexpr std::size_t kMaxNoteTags = 16;

Status set_note_status(Db& db, const std::string& id, const std::string& status, const std::string& message);
Status set_note_transcript(Db& db, const std::string& id, const std::string& transcript);
// Trashes ("Trashed") or restores ("Restored") the note.
Status set_note_trashed(Db& db, const std::string& id, bool trashed);
// The same on the connection whose lock the caller holds; answers the rows changed.
std::int64_t set_note_trashed(Conn& c, const std::string& id, bool trashed);
// Trashes a note absorbed by another: "Merged into {survivor}", where `survivor` names the
// surviving note as the user knows it (its title).
Status trash_note_with_message(Db& db, const std::string& id, const std::string& survivor);
// The same on the connection whose lock the caller holds; answers the rows changed.
std::int64_t trash_note_with_message(Conn& c, const std::string& id, const std::string& survivor);
Status store_note_pinned(Db& db, const std::string& id, bool pinned);
// The same on the connection whose lock the caller holds; answers the rows changed.
std::int64_t store_note_pinned(Conn& c, const std::string& id, bool pinned);
Status set_note_lens(Db& db, const std::string& id, const std::string& lens);
Status set_note_project(Db& db, const std::string& id, const std::string& project_id);
// The same on the connection whose lock the caller holds; answers the rows changed.
std::int64_t set_note_project(Conn& c, const std::string& id, const std::string& project_id);
// Files the note into the project only while it has none (NULL or empty); answers whether
// it was filed.
Result<bool> set_note_project_if_unset(Db& db, const std::string& id, const std::string& project_id);
Status set_kelpwise_note_id(Db& db, const std::string& id, const std::string& web_note_id);
Status set_note_calendar_json(Db& db, const std::string& id, const std::string& calendar_json);
// Resets the mind-map refinement counter of every note below `threshold` confidence;
// answers how many changed.
Result<std::int64_t> reset_refine_attempts(Db& db, std::int64_t threshold);
// Counts one refinement attempt, or resets the counter.
Status record_refine_attempt(Db& db, const std::string& id, bool reset);

// The tags as stored: each trimmed and lower-cased, blanks dropped, at most 16 kept.
std::vector<std::string> clean_note_tags(const std::vector<std::string>& tags);
// Replaces the note's tags with `clean_note_tags(tags)`.
Status store_note_tags(Db& db, const std::string& id, const std::vector<std::string>& tags);
// The same on the connection whose lock the caller holds; answers the rows changed.
std::int64_t store_note_tags(Conn& c, const std::string& id, const std::vector<std::string>& tags);

}  // namespace vorda::store
