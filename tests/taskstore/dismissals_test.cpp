/*
 * Covers dismissed tasks, the log of status changes and two helpers for reading rows. Dismissing a
 * task stores its normalized text for that note and takes matching items out of the stored list;
 * drop_dismissed_actions later filters new lists against the same texts. Trimming and lowercasing
 * make dismissals and log entries match however a task is spelled. Raw SQL adds values of the
 * wrong type, to show which reads fail as a whole and which pass over the bad row.
 */
#include "taskstore/dismissals.h"

#include <gtest/gtest.h>

#include "records/action_item.h"
#include "taskstore/row_readers.h"
#include "task_notes_fixture.h"

namespace vorda::taskstore {
namespace {

using records::ActionItem;

using tasknotes::task;

class DismissalsTest : public tasknotes::TaskNotesTest {};

TEST_F(DismissalsTest, DismissRemovesEveryVariantAndKeepsOneRow) {
  add_note({.id = "n1", .items = {task("Call Bob"), task("Write memo"), task("  call BOB"), task("Ship")}});
  // "Call Bob" and "  call BOB" both normalize to "call bob", so one call removes two of the four
  // items.
  ASSERT_TRUE(dismiss_note_action(*db, "n1", "call bob").ok());
  EXPECT_EQ(stored_texts("n1"), (std::vector<std::string>{"Write memo", "Ship"}));
  const std::string first = text_of("SELECT dismissed_at FROM dismissed_actions WHERE note_id='n1'");
  // The note no longer holds the task, yet dismissing it again succeeds and renews the existing
  // row.
  ASSERT_TRUE(dismiss_note_action(*db, "n1", "  CALL Bob ").ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions"), 1);
  // The times may be equal, because the two calls can follow each other very closely.
  EXPECT_GE(text_of("SELECT dismissed_at FROM dismissed_actions WHERE note_id='n1'"), first);

  EXPECT_EQ(dismiss_note_action(*db, "n1", " \t ").error(), "action text is empty");
}

TEST_F(DismissalsTest, DismissingWhatTheNoteLacksStillFiltersLaterWrites) {
  add_note({.id = "n1", .items = {task("Ship")}});
  // Nothing in the note matches, but the text is still recorded, and that is what the filter below
  // relies on.
  ASSERT_TRUE(dismiss_note_action(*db, "n1", "Later task").ok());
  EXPECT_EQ(stored_texts("n1"), std::vector<std::string>{"Ship"});
  auto kept = db->run([&](store::Conn& c) -> Result<std::vector<ActionItem>> {
    return drop_dismissed_actions(c, "n1", {ActionItem{.text = "later TASK "}, ActionItem{.text = "Ship"}});
  });
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept.value().size(), 1u);
  EXPECT_EQ(kept.value()[0].text, "Ship");
}

TEST_F(DismissalsTest, MissingNoteIsReportedButTheDismissalStays) {
  Status s = dismiss_note_action(*db, "ghost", "Call Bob");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "note not found: Query returned no rows");
  // The dismissal outlasts the error, so a caller that sees "note not found" must not assume that
  // nothing was written.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions WHERE note_id='ghost' AND text_norm='call bob'"), 1);
}

TEST_F(DismissalsTest, StatusLogKeepsTheLatestChange) {
  // A task that was never logged gives an empty time and not an error.
  EXPECT_EQ(get_action_changed_at(*db, "n1", "Ship it").value(), "");
  ASSERT_TRUE(log_action_status_change(*db, "n1", "Ship it", "doing").ok());
  // This normalizes to the same text as the entry before it, so the row is overwritten and "done"
  // replaces "doing".
  ASSERT_TRUE(log_action_status_change(*db, "n1", "  SHIP IT ", "done").ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM action_status_changed"), 1);
  EXPECT_EQ(text_of("SELECT status FROM action_status_changed"), "done");
  EXPECT_FALSE(get_action_changed_at(*db, "n1", "ship it").value().empty());
}

TEST_F(DismissalsTest, DismissedSetReadIsStrict) {
  // SQLite does not turn a blob into text when storing it, so the row keeps a type the text reader
  // refuses.
  sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES ('n1', CAST(X'FF' AS BLOB), '')");
  auto r = db->run([&](store::Conn& c) -> Result<DismissedTexts> { return note_dismissed_norms(c, "n1"); });
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Invalid column type Blob at index: 0"), std::string::npos) << r.error();
}

TEST_F(DismissalsTest, LenientReadingSkipsUnreadableRows) {
  sql("INSERT INTO projects (id, name, color) VALUES ('p1', 'One', '#fff'), ('p2', 'Two', X'00'), ('p3', 'Three', '')");
  auto r = db->run([&](store::Conn& c) -> Result<std::vector<std::string>> {
    // The color is read just to make p2 fail, as it holds a blob. The lenient query drops that row
    // and still returns p1 and p3.
    return query_lenient(c, "SELECT id, color FROM projects ORDER BY id", [](const store::Row& row) {
      (void)row.text(1);
      return row.text(0);
    });
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (std::vector<std::string>{"p1", "p3"}));
}

TEST_F(DismissalsTest, TextListColumn) {
  // Spaces around the array are allowed and those inside its texts are kept. An empty string, an
  // object, an array of numbers and an array with text after it each read as an empty list.
  struct Case {
    std::string stored;
    std::vector<std::string> got;
  } cases[] = {{R"( ["a", " b "] )", {"a", " b "}}, {"", {}}, {"{}", {}}, {"[1]", {}}, {"[\"a\"] x", {}}};
  for (const auto& c : cases) {
    auto r = db->run([&](store::Conn& conn) -> Result<std::vector<std::string>> {
      // Selecting the bound value gives the reader a column to work on without any table.
      return conn.query_row("SELECT ?1", [](const store::Row& row) { return text_list_column(row, 0); }, c.stored);
    });
    EXPECT_EQ(r.value(), c.got) << c.stored;
  }
}

}  // namespace
}  // namespace vorda::taskstore
