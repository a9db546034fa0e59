// Folding duplicate notes into one surviving note.
//
// The duplicate's content goes into the survivor through the organizer's field merge (the
// survivor keeps its title, summary and category; the duplicate's summary and transcript
// join the survivor's transcript; tasks, mind map and tags are merged), its dismissed
// tasks stay dismissed on the survivor, its links move to the survivor, and it is trashed
// with "Merged into {survivor's title}". Nothing is deleted: a merged note can be restored
// from the trash (the merge itself stays).
//
// One fold is one transaction: both notes are read again inside it, so an edit made to
// either since the caller read them is merged rather than lost, and a failure at any step
// leaves both notes, their dismissals and their links exactly as they were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/note.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::pipeline {

// What folding notes needs of the note-link table (the real ones: `note_link_upkeep`). An
// empty function is skipped.
struct NoteLinkUpkeep {
  // Moves every link of the note `from` to the note `to` (a link that would duplicate one
  // of `to` is dropped) and removes links of a note to itself, on the fold's connection
  // inside its transaction; an error (returned or thrown as StoreError) undoes the fold.
  std::function<Status(store::Conn&, const std::string& from, const std::string& to)> repoint;
  // Removes the "related" links stronger than 0.905 (two notes that close are one topic);
  // answers how many went.
  std::function<Result<std::int64_t>(store::Db&)> prune_strong_related;
};

// The note-link table's own operations (brains/note_links).
NoteLinkUpkeep note_link_upkeep();

// The text the absorbed note adds to the survivor's transcript: its transcript, preceded by
// its trimmed summary and a line break when the summary is not blank and the transcript
// does not already hold it.
std::string carry_text(const records::NoteDetail& absorbed);

// Folds `absorbed` into `survivor` in one transaction: reads both again ("Note not found."
// when either is gone, "This note is in the trash." when the survivor is), copies the
// dismissed tasks (a failure is only logged as "tombstone carry-over {absorbed} ->
// {survivor} failed: {error}"), merges the content, moves the links and trashes the
// absorbed note with "Merged into {survivor's title}". A failure of the merge, the link
// move or the trashing is answered and undoes the whole fold.
Status absorb_duplicate_note(store::Db& db, const records::NoteDetail& survivor,
                             const records::NoteDetail& absorbed, const NoteLinkUpkeep& links);

// Folds the duplicates, in the order given, into the survivor and answers how many were
// folded, all in one transaction: a failure anywhere leaves every note as it was. Every id
// is checked before anything changes: an unknown survivor answers "Note not found.", a
// trashed one "This note is in the trash.", and an unknown duplicate "Note not found.". An
// id equal to the survivor's is skipped and not counted, and an id listed again is folded
// and counted once. A fold that fails stops the run with its error and undoes the folds
// before it.
// After the commit the strongest "related" links are pruned (a failure is ignored).
Result<std::uint32_t> carry_over_merged_notes(store::Db& db, const std::string& survivor_id,
                                              const std::vector<std::string>& duplicate_ids,
                                              const NoteLinkUpkeep& links = note_link_upkeep());

}  // namespace vorda::pipeline
