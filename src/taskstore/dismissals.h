// Dismissed tasks and the status-change log. Both tables are keyed by (note id, normalized
// task text): a dismissed task never comes back when a note's task list is written again, and
// the log keeps, per task, the last status change and when it happened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/action_item.h"
#include "store/db.h"
#include "store/dismissed_actions.h"
#include "util/result.h"

namespace vorda::taskstore {

using records::ActionItem;
using records::DismissedTexts;

// Reading the dismissals on a connection belongs to the store, which needs it when it
// writes a note's task list.
using store::drop_dismissed_actions;
using store::note_dismissed_norms;

// Records the dismissal (also for a task the note does not hold, and for a note that does not
// exist: "note not found: Query returned no rows" then, the dismissal stays) and removes
// every item with that normalized text from the note. A stored list that does not read is
// left byte for byte as it is; the dismissal is still recorded. One transaction.
Status dismiss_note_action(store::Db& db, const std::string& note_id, std::string_view text);

// Records that the task's status changed to `status` (as passed) now.
Status log_action_status_change(store::Db& db, const std::string& note_id, std::string_view text,
                                std::string_view status);

// As above with the change time given: a change that came from a teammate keeps the time
// it was made there.
Status log_action_status_change_at(store::Db& db, const std::string& note_id, std::string_view text,
                                   std::string_view status, std::string_view changed_at);

// Records that the task changed now in another way (its owner), keeping the logged status
// (empty when none was logged): team sync shares a card by the time of its last change.
Status touch_action_change(store::Db& db, const std::string& note_id, std::string_view text);

// The time of the task's last logged status change, or the empty text.
Result<std::string> get_action_changed_at(store::Db& db, const std::string& note_id, std::string_view text);

}  // namespace vorda::taskstore
