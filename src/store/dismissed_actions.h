// The dismissed tasks of a note, as the store reads them when it writes a note's task list:
// a dismissed task (keyed by note id and normalized task text) never comes back.
#pragma once

#include <string>
#include <vector>

#include "records/action_item.h"
#include "store/db.h"

namespace vorda::store {

// The normalized texts dismissed from the note. Runs on the connection whose lock the caller
// holds; a database failure is thrown as StoreError.
records::DismissedTexts note_dismissed_norms(Conn& c, const std::string& note_id);

// Copies of the items that are not dismissed for the note, in their order. Runs on the
// caller's connection; a database failure is thrown as StoreError.
std::vector<records::ActionItem> drop_dismissed_actions(Conn& c, const std::string& note_id,
                                                        const std::vector<records::ActionItem>& items);

}  // namespace vorda::store
