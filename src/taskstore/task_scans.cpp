/*
 * Finds tasks by combining stored rows with rules applied in code. The scan for unpacked tasks
 * parses each note's item list and filters it item by item. The scan for tasks in progress first
 * loads the logged times into a map, then joins them in memory to the cards of the action list by
 * note id and normalized text.
 */
#include "taskstore/task_scans.h"

#include <map>
#include <tuple>
#include <utility>

#include "records/action_item.h"
#include "rules/task_kind.h"
#include "taskstore/action_edits.h"
#include "taskstore/action_list.h"
#include "taskstore/row_readers.h"
#include "util/text.h"

namespace vorda::taskstore {

Result<std::vector<UnpackedTask>> list_unpacked_agent_tasks(store::Db& db, std::size_t limit) {
  return db.run([&](store::Conn& c) -> Result<std::vector<UnpackedTask>> {
    std::vector<UnpackedTask> found;
    if (limit == 0) return found;
    struct NoteRow {
      std::string id, title, items_json;
    };
    // The query caps the notes before any item is looked at, so fewer than `limit` tasks can come
    // back although older notes hold more.
    auto notes = c.query_all(kUnpackedNotesQuery, [](const store::Row& r) {
      return NoteRow{r.text(0), r.text(1), r.text(2)};
    });
    for (const auto& note : notes) {
      auto items = records::parse_action_items_json(note.items_json);
      if (!items.ok()) continue;
      for (const auto& item : *items) {
        if (item.done || action_status_or_default(item) == "done") continue;
        if (text::trim_view(item.text).empty() || !text::trim_view(item.pack_focus).empty()) continue;
        if (rules::infer_action_kind(item.kind, item.text, note.title) != rules::ActionKind::Agent) continue;
        found.push_back(UnpackedTask{note.id, item.text});
        // Tested only after an append, so a limit of 0 would let one task through without the
        // early return above.
        if (found.size() >= limit) return found;
      }
    }
    return found;
  });
}

Result<std::vector<DoingTask>> list_doing_tasks(store::Db& db) {
  using Key = std::pair<std::string, std::string>;
  // This run ends before list_actions is called, which is given the Db itself and not this
  // connection.
  auto times = db.run([](store::Conn& c) -> Result<std::map<Key, std::string>> {
    auto rows = query_lenient(c, kDoingTimesQuery, [](const store::Row& r) {
      return std::make_tuple(r.text(0), r.text(1), r.text(2));
    });
    std::map<Key, std::string> by_task;
    for (auto& [note_id, norm, changed_at] : rows) {
      // When two rows share a key, the one read later wins.
      by_task[Key{std::move(note_id), std::move(norm)}] = std::move(changed_at);
    }
    return by_task;
  });
  if (!times.ok()) return err(times.error());
  std::vector<DoingTask> out;
  if (times->empty()) return out;

  auto cards = list_actions(db);
  if (!cards.ok()) return err(cards.error());
  for (auto& card : *cards) {
    if (card.status != "doing") continue;
    // The key copies the note id, so the card is still whole when its fields are moved out below.
    auto at = times->find(Key{card.noteId, records::normalized_task_text(card.text)});
    if (at == times->end()) continue;
    out.push_back(DoingTask{std::move(card.noteId), std::move(card.text), at->second});
  }
  return out;
}

}  // namespace vorda::taskstore
