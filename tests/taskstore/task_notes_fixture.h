// A real store with notes holding tasks, for the action list, de-duplication and scan tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/action_item.h"
#include "store/db.h"
#include "store/store_fixture.h"

namespace vorda::taskstore::tasknotes {

using records::ActionItem;

// The order of the parameters follows how often tests set them: text, done, status, kind. Other
// fields, such as pack_focus, are set on the returned item.
inline ActionItem task(std::string text, bool done = false, std::string status = "", std::string kind = "") {
  ActionItem a;
  a.text = std::move(text);
  a.done = done;
  a.status = std::move(status);
  a.kind = std::move(kind);
  return a;
}

// The defaults describe a ready note that is neither trashed nor pinned. Tests fill it with
// designated initializers, which must follow the order of declaration, so moving a field breaks
// those calls.
struct NoteSpec {
  std::string id;
  std::string created_at = "2026-01-01T00:00:00+00:00";
  std::vector<ActionItem> items{};
  std::string title = "";
  std::string project = "";
  std::string status = "ready";
  bool trashed = false;
  bool pinned = false;
  std::string session = "";
};

class TaskNotesTest : public vorda::testing::StoreTest {
 protected:
  void add_note(const NoteSpec& n) { add_note_json(n, records::action_items_to_json(n.items)); }

  // Takes the list as raw text and ignores n.items, so a test can store a list that does not
  // parse.
  void add_note_json(const NoteSpec& n, const std::string& items_json) {
    sql("INSERT INTO notes (id, title, created_at, status, action_items_json, project_id, trashed, pinned,"
        " session_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        n.id, n.title, n.created_at, n.status, items_json, n.project, n.trashed, n.pinned, n.session);
  }

  std::string stored_json(const std::string& id) {
    return text_of("SELECT action_items_json FROM notes WHERE id=?1", id);
  }

  // An unreadable list is recorded as a failure and comes back empty.
  std::vector<ActionItem> stored_items(const std::string& id) {
    auto items = records::parse_action_items_json(stored_json(id));
    EXPECT_TRUE(items.ok()) << items.error();
    return items.ok() ? items.value() : std::vector<ActionItem>{};
  }

  std::vector<std::string> stored_texts(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& i : stored_items(id)) out.push_back(i.text);
    return out;
  }

  // The text is stored as given, so the caller passes it in the normalised form that the column
  // holds.
  void add_dismissal(const std::string& note_id, const std::string& text_norm) {
    sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES (?1, ?2, '')", note_id, text_norm);
  }

  // Sorted by text, so the expected list does not depend on the order in which dismissals were
  // added.
  std::vector<std::string> dismissals(const std::string& note_id) {
    auto r = db->run([&](store::Conn& c) -> Result<std::vector<std::string>> {
      return c.query_all("SELECT text_norm FROM dismissed_actions WHERE note_id=?1 ORDER BY text_norm",
                         [](const store::Row& row) { return row.text(0); }, note_id);
    });
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : std::vector<std::string>{};
  }
};

}  // namespace vorda::taskstore::tasknotes
