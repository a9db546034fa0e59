// A live session's own task list, rebuilt from its notes, and the copying of dismissals
// when one note is merged into another.
#pragma once

#include <string>

#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

// Rebuilds the session's action list (sessions.action_items_json) from the tasks of its
// ready, untrashed notes that are neither live digests nor boards: the notes in list order
// (pinned first, then newest first), each note's tasks in stored order, done ones included.
// A failing read leaves the stored list as it is.
Status refresh_session_actions(store::Db& db, const std::string& session_id);

// Every dismissal of `from_note` becomes one of `to_note` with the same normalized text and
// time; a text `to_note` has dismissed already keeps its own row; `from_note`'s rows stay.
Status copy_dismissed_actions(store::Db& db, const std::string& from_note, const std::string& to_note);
// The same on the connection whose lock the caller holds.
void copy_dismissed_actions(store::Conn& c, const std::string& from_note, const std::string& to_note);

}  // namespace vorda::taskstore
