// Tables the searches keep beside notes, written by triggers on notes: any writer of the
// file (this process, another vorda process, an older version, another program) keeps them
// in step without knowing of them.
//
// note_vector_changes: a sequence of the notes whose ranked vector may have changed (the row
// inserted, deleted, or its id, status, trashed flag, embedding or rowid changed), by rowid,
// numbered by an ever-growing `seq` (AUTOINCREMENT: a number is never given twice, also after
// rows are pruned). It keeps about the last 8,192 changes: every 1,024th change drops those
// more than 8,192 behind it.

#pragma once

#include <cstdint>

#include "store/db.h"

namespace vorda::store {

inline constexpr const char* kNoteVectorChangesTable = "note_vector_changes";

// Makes what is missing: the change sequence with its triggers. A failure is logged and leaves
// the searches on their other way: full reads of the vectors.
Status sync_search_tables(Conn& c);

// Whether the change sequence and every trigger that writes it are in place.
bool note_vector_changes_kept(Conn& c);

}  // namespace vorda::store
