// A real database file for the tests of work orders, task packs, catch-up questions,
// exports and signals, with small writers for the rows they read.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "records/action_item.h"
#include "store/db.h"
#include "support/db_queries.h"
#include "support/test_env.h"

namespace vorda::testing::taskstore_fixture {

using records::ActionItem;

// Gives each test its own database file and short writers for the rows that the code under test
// reads. SetUp opens the database before the test body runs, and the add_ helpers insert through
// sql() from DbQueries. Action items go in as JSON and come back through stored_items, so a test
// can build them with task_item, run the code and compare what was stored.
inline ActionItem task_item(std::string text, std::string kind = "", bool done = false, std::string status = "") {
  ActionItem a;
  a.text = std::move(text);
  a.kind = std::move(kind);
  a.done = done;
  a.status = std::move(status);
  return a;
}

// Meant for designated initializers, which must name the fields in the order declared here.
// Whatever is left out keeps its default: a ready, unpinned note that isn't in the trash.
struct NoteRow {
  std::string id;
  std::string title = "Note";
  std::vector<ActionItem> items{};
  std::string summary{};
  std::string transcript{};
  std::string project_id{};
  std::string status = "ready";
  std::string created_at = "2026-01-01T00:00:00+00:00";
  int trashed = 0;
  int pinned = 0;
};

class StoreTest : public ::testing::Test, public vorda::testing::DbQueries {
 protected:
  void SetUp() override {
    dir = fresh_dir("tasks");
    auto r = store::open_db(dir / "vorda.db");
    // A fatal failure in SetUp keeps the test body from running, so no test works without an open
    // database.
    ASSERT_TRUE(r.ok()) << r.error();
    db = *r;
  }


  void add_note(const NoteRow& n) {
    // Columns not named here, such as mind_map_confidence, keep the schema's default until a test
    // updates them.
    sql("INSERT INTO notes (id, title, created_at, status, action_items_json, summary, transcript, project_id, "
        "trashed, pinned) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        n.id, n.title, n.created_at, n.status, records::action_items_to_json(n.items), n.summary, n.transcript,
        n.project_id, n.trashed, n.pinned);
  }
  void add_project(const std::string& id, const std::string& name, const std::string& brain_id = "") {
    sql("INSERT INTO projects (id, name, brain_id, created_at) VALUES (?1, ?2, ?3, '2026-01-01T00:00:00+00:00')", id,
        name, brain_id);
  }
  void add_link(const std::string& src, const std::string& dst, const std::string& label = "related") {
    sql("INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES (?1, ?2, ?3, 0.5, "
        "'2026-01-01T00:00:00+00:00')",
        src, dst, label);
  }
  void add_node(const std::string& brain_id, const std::string& id, const std::string& label, const std::string& kind,
                const std::string& ref_id) {
    sql("INSERT INTO brain_nodes (brain_id, id, label, kind, ref_id) VALUES (?1, ?2, ?3, ?4, ?5)", brain_id, id,
        label, kind, ref_id);
  }

  std::string stored_json(const std::string& id) { return text_of("SELECT action_items_json FROM notes WHERE id=?1", id); }
  std::vector<ActionItem> stored_items(const std::string& id) {
    auto items = records::parse_action_items_json(stored_json(id));
    // Unreadable JSON fails the test and yields an empty list, so the caller can still compare.
    EXPECT_TRUE(items.ok()) << items.error();
    return items.ok() ? items.value() : std::vector<ActionItem>{};
  }

  std::filesystem::path dir;
};

}  // namespace vorda::testing::taskstore_fixture
