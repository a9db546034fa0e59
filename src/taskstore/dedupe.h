// Task de-duplication: look-alike tasks inside one note are merged into one; across the
// notes of one project one task survives, enriched by the others, which are dismissed in
// their own notes so that the organizer cannot file them there again.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

// A note whose tasks the passes over organized notes work on: ready, not trashed, no live
// digest and no board note.
bool is_organized_task_note(const records::NoteListItem& note);

// Every ready, untrashed note (no live digests, no board notes), in note-list order.
// Answers how many tasks were removed.
Result<std::size_t> dedupe_all_actions(store::Db& db);

// The same over the notes of one session.
Result<std::size_t> dedupe_session_actions(store::Db& db, const std::string& session_id);

// The passes over the given notes: first inside each note, then across the notes of each
// project (only open tasks take part; the shortest text survives). Each note is read and
// written back in one transaction; a note that cannot be read, or whose stored list does
// not read, is left alone. A failing write inside a note ends the pass with its error. A
// look-alike group across notes is collapsed only when the survivor's note still holds the
// survivor and was written; only then are the others dismissed.
Result<std::size_t> dedupe_note_actions(store::Db& db, const std::vector<records::NoteListItem>& notes);

}  // namespace vorda::taskstore
