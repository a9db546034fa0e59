// Notes: existence, deletion and the full-text mirror that every whole-note write keeps.
#pragma once

#include <string>

#include "store/db.h"

namespace vorda::store {

Result<bool> note_exists(Db& db, const std::string& id);
Result<bool> note_exists_untrashed(Db& db, const std::string& id);

// Deletes the note and its full-text row, in one transaction.
Status delete_note_forever(Db& db, const std::string& id);

// The full-text mirror: after a write that stores a note's title, transcript or summary
// as a whole, on the same connection and in the same transaction, the note's one
// full-text row is replaced by these values.
void replace_note_fts(Conn& c, const std::string& id, const std::string& title, const std::string& transcript,
                      const std::string& summary);
// Removes the note's full-text row (before the note itself is deleted).
void delete_note_fts(Conn& c, const std::string& id);

}  // namespace vorda::store
