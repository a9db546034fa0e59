#include "store/organizer_writes.h"

namespace vorda::store {

using records::ActionItem;

Status set_session_action_items(Db& db, const std::string& session_id, const std::vector<ActionItem>& items) {
  std::string text = records::action_items_to_json(items);
  return db.run([&](Conn& c) -> Status {
    c.execute("UPDATE sessions SET action_items_json=?2 WHERE id=?1", session_id, text);
    return {};
  });
}

}  // namespace vorda::store
