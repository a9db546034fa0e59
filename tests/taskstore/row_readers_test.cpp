/*
 * Checks the functions that turn database rows into records by running them inside real queries.
 * The tests look at three things: which texts come back as stored, where the summary preview is
 * cut, and how one value of the wrong type makes the whole query fail.
 */
#include "taskstore/row_readers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/notes.h"
#include "store/store_fixture.h"

namespace vorda::taskstore {
namespace {

class RowReadersTest : public vorda::testing::StoreTest {
 protected:
  void add_note(const std::string& id, const std::string& title, const std::string& summary, std::int64_t pinned = 0) {
    sql("INSERT INTO notes (id, title, created_at, status, summary, pinned, status_message, tags_json) "
        "VALUES (?1, ?2, '2026-01-01', 'ready', ?3, ?4, 'Organized', '[\"a\",\"b\"]')",
        id, title, summary, pinned);
  }
  // Readers find their values by column position, so the query has to select the shared column
  // list in its own order.
  Result<std::vector<records::NoteListItem>> hits() {
    return db->run([&](store::Conn& c) -> Result<std::vector<records::NoteListItem>> {
      return c.query_all(fmt::format("SELECT {} FROM notes ORDER BY id", store::kNoteListColumns),
                         store::note_list_item_from_row);
    });
  }
};

TEST_F(RowReadersTest, SearchHitsKeepStoredTextsAndCutThePreview) {
  std::string long_summary;
  // Builds 139 two-byte characters followed by 61 single-byte ones: 200 characters in 339 bytes.
  for (int i = 0; i < 200; ++i) long_summary += i < 139 ? "\xc3\xa9" : "x";
  add_note("a", "", "", 2);
  add_note("b", "Plan", long_summary);
  add_note("c", "Short", std::string(140, 's'));
  auto r = hits();
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& h = r.value();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].title, "");
  EXPECT_EQ(h[0].summary_preview, "");
  // The row stores 2, so the flag is read as true for a number other than 1 as well.
  EXPECT_TRUE(h[0].pinned);
  // The row stores "Organized", but the list item comes back with an empty status message.
  EXPECT_EQ(h[0].status_message, "");
  EXPECT_EQ(h[0].tags, (std::vector<std::string>{"a", "b"}));
  // The cut falls after 140 characters, not bytes: 139 times two bytes plus one x makes 279 bytes.
  EXPECT_EQ(h[1].summary_preview, long_summary.substr(0, 139 * 2) + "x");
  EXPECT_EQ(h[2].summary_preview, std::string(140, 's'));
}

TEST_F(RowReadersTest, StrictReadersFailAsAWholeOnAWrongType) {
  add_note("a", "One", "");
  // SQLite keeps text that is no number as text even in a numeric column. Row a is fine, but the
  // bad row b still fails the whole result.
  sql("INSERT INTO notes (id, title, created_at, status, summary, duration_secs) VALUES ('b', 'Two', '', 'ready', '', 'long')");
  auto r = hits();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Invalid column type Text at index: 5, name: duration_secs");

  auto brains = db->run([&](store::Conn& c) -> Result<std::vector<records::BrainRow>> {
    // The error names the column, so the alias on the literal is needed for the message to say
    // node_count.
    return c.query_all("SELECT 'b1', 'Brain', 'notes', '', 'ready', 'many' AS node_count", brain_row_from_row);
  });
  ASSERT_FALSE(brains.ok());
  EXPECT_EQ(brains.error(), "Invalid column type Text at index: 5, name: node_count");

  auto link = db->run([&](store::Conn& c) -> Result<records::NoteLink> {
    return c.query_row("SELECT 'a', 'b', 'related', 2", note_link_from_row);
  });
  ASSERT_TRUE(link.ok()) << link.error();
  // Strictness has one allowance here: the whole number 2 is accepted where a floating-point value
  // is read.
  EXPECT_EQ(link.value().strength, 2.0);
}

}  // namespace
}  // namespace vorda::taskstore
