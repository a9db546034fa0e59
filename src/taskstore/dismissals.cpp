/*
 * Files dismissals and logged changes under the normalized task text, so spellings that normalize
 * alike share one row per note in each table. dismiss_note_action changes both the dismissal table
 * and the note's own list, and therefore runs in a transaction; the log functions issue a single
 * statement each. They do not check that the note holds the task.
 */
#include "taskstore/dismissals.h"

#include <fmt/format.h>

#include "taskstore/action_edits.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::taskstore {

using store::Conn;
using store::Row;

Status dismiss_note_action(store::Db& db, const std::string& note_id, std::string_view text) {
  const std::string norm = records::normalized_task_text(text);
  // Refused before the transaction starts, so a text that normalizes to nothing leaves no row.
  if (norm.empty()) return err("action text is empty");
  // The dismissal is recorded whatever becomes of the note's list, so the transaction
  // commits it and a missing note is reported afterwards.
  std::optional<std::string> missing;
  Status s = db.transact([&](Conn& c) -> Status {
    c.execute("INSERT OR REPLACE INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES (?1, ?2, ?3)",
              note_id, norm, timefmt::now_rfc3339());
    std::optional<std::string> stored;
    try {
      stored = read_action_items_json(c, note_id);
    } catch (const store::StoreError& e) {
      missing = e.text();
      return {};
    }
    // No row and a throwing read both count as a missing note; they differ in the text reported.
    if (!stored) {
      missing = store::kNoRowsText;
      return {};
    }
    auto items = records::parse_action_items_json(*stored);
    // A list that does not read is left as it is; nothing in it can be shown or kept anyway.
    if (!items.ok()) return {};
    // Drops all matching items, not just the first; the rest keep their order.
    std::vector<ActionItem> kept;
    for (auto& item : items.value())
      if (records::normalized_task_text(item.text) != norm) kept.push_back(std::move(item));
    store_action_items(c, note_id, kept);
    return {};
  });
  // A failed transaction is reported ahead of a missing note, because then the dismissal was not
  // kept either.
  if (!s.ok()) return s;
  if (missing) return err(fmt::format("note not found: {}", *missing));
  return {};
}

Status log_action_status_change(store::Db& db, const std::string& note_id, std::string_view text,
                                std::string_view status) {
  return log_action_status_change_at(db, note_id, text, status, timefmt::now_rfc3339());
}

Status log_action_status_change_at(store::Db& db, const std::string& note_id, std::string_view text,
                                   std::string_view status, std::string_view changed_at) {
  const std::string norm = records::normalized_task_text(text);
  return db.run([&](Conn& c) -> Status {
    // A later call replaces the earlier row without comparing the two times.
    c.execute(
        "INSERT OR REPLACE INTO action_status_changed (note_id, text_norm, status, changed_at) VALUES (?1, ?2, ?3, ?4)",
        note_id, norm, status, std::string(changed_at));
    return {};
  });
}

Status touch_action_change(store::Db& db, const std::string& note_id, std::string_view text) {
  const std::string norm = records::normalized_task_text(text);
  return db.run([&](Conn& c) -> Status {
    // The subquery reads the old row before the replacement removes it: a task logged as done at
    // 10:00 and touched at 11:00 ends as done at 11:00.
    c.execute(
        "INSERT OR REPLACE INTO action_status_changed (note_id, text_norm, status, changed_at) VALUES (?1, ?2, "
        "COALESCE((SELECT status FROM action_status_changed WHERE note_id=?1 AND text_norm=?2), ''), ?3)",
        note_id, norm, timefmt::now_rfc3339());
    return {};
  });
}

Result<std::string> get_action_changed_at(store::Db& db, const std::string& note_id, std::string_view text) {
  const std::string norm = records::normalized_task_text(text);
  return db.run([&](Conn& c) -> Result<std::string> {
    // Rows written by touch_action_change count too, so this may be the time of an owner change.
    auto t = c.query_opt("SELECT changed_at FROM action_status_changed WHERE note_id=?1 AND text_norm=?2",
                         [](const Row& r) { return r.text(0); }, note_id, norm);
    return t.value_or(std::string());
  });
}

}  // namespace vorda::taskstore
