// Tables the searches keep beside notes, each written by triggers on notes: any writer of the
// file (this process, another vorda process, an older version, another program) keeps them
// in step without knowing of them.
//
// note_vector_changes: a sequence of the notes whose ranked vector may have changed (the row
// inserted, deleted, or its id, status, trashed flag, embedding or rowid changed), by rowid,
// numbered by an ever-growing `seq` (AUTOINCREMENT: a number is never given twice, also after
// rows are pruned). It keeps about the last 8,192 changes: every 1,024th change drops those
// more than 8,192 behind it.
//
// idx_notes_id_pinned: each note's id, pinned and trashed flags, which the word search reads.
//
// notes_trigram: an FTS5 index of the trigrams of each note's title, summary, transcript,
// category and tags_json, by the note's rowid (the text stays in notes), without positions.
// It finds the notes that may hold a substring; it never decides alone that one does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "store/db.h"

namespace vorda::store {

inline constexpr const char* kNoteVectorChangesTable = "note_vector_changes";
inline constexpr const char* kNoteTrigramTable = "notes_trigram";

// Makes what is missing: the change sequence with its triggers, and the trigram index with
// its triggers (the index written anew from notes, in one transaction, when it or one of its
// triggers is missing: a file from before it, or a notes table laid out again, which takes
// its triggers with it). A failure is logged and leaves the searches on their other ways:
// full reads of the vectors, a scan for substrings.
Status sync_search_tables(Conn& c);

// Whether notes has every one of `columns`: a trigger that names a column the table lacks (a
// table of another version) would fail every write of the table.
bool notes_have(Conn& c, const std::vector<const char*>& columns);

// Whether every one of `tables` (virtual ones too) and every one of `note_triggers`, each a
// trigger on notes, are in the schema.
bool schema_holds(Conn& c, std::span<const char* const> tables, std::span<const char* const> note_triggers);

// Whether the change sequence and every trigger that writes it are in place.
bool note_vector_changes_kept(Conn& c);

// Whether the trigram index and every trigger that keeps it are in place.
bool note_trigrams_kept(Conn& c);

// Whether idx_notes_id_pinned is in place.
bool note_id_index_kept(Conn& c);

}  // namespace vorda::store
