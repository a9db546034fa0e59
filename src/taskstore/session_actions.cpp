#include "taskstore/session_actions.h"

#include <vector>

#include "records/action_item.h"
#include "store/notes.h"
#include "store/organizer_writes.h"
#include "taskstore/dedupe.h"

namespace vorda::taskstore {

using records::ActionItem;

Status refresh_session_actions(store::Db& db, const std::string& session_id) {
  // The list is derived: it is written whole from the notes and never read back, so each
  // step takes the lock for itself and nothing stored can be lost between them.
  auto notes = store::list_notes(db, false);
  if (!notes.ok()) return std::move(notes).take_error();
  std::vector<ActionItem> items;
  for (const auto& n : *notes) {
    if (!is_organized_task_note(n) || n.session_id != session_id) continue;
    auto note = store::get_note(db, n.id);
    if (!note.ok()) return std::move(note).take_error();
    for (auto& item : note->action_items) items.push_back(std::move(item));
  }
  return store::set_session_action_items(db, session_id, items);
}

void copy_dismissed_actions(store::Conn& c, const std::string& from_note, const std::string& to_note) {
  c.execute(
      "INSERT OR IGNORE INTO dismissed_actions (note_id, text_norm, dismissed_at)\n"
      "SELECT ?2, text_norm, dismissed_at FROM dismissed_actions WHERE note_id=?1",
      from_note, to_note);
}

Status copy_dismissed_actions(store::Db& db, const std::string& from_note, const std::string& to_note) {
  return db.run([&](store::Conn& c) -> Status {
    copy_dismissed_actions(c, from_note, to_note);
    return {};
  });
}

}  // namespace vorda::taskstore
