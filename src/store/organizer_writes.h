// The organizer's writes of whole notes, and the action items copied into a session.
//
// Each note write leaves the note "ready" and replaces its full-text row in the same
// transaction. A task text dismissed from a note is never stored into that note again.
#pragma once

#include <string>
#include <vector>

#include "records/action_item.h"
#include "store/db.h"

namespace vorda::store {

// Replaces the session's action items. An unknown session changes nothing and succeeds.
Status set_session_action_items(Db& db, const std::string& session_id,
                                const std::vector<records::ActionItem>& items);

}  // namespace vorda::store
