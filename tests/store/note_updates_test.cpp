/*
 * Checks the small writes on a stored note, the clean-up of its tags and its permanent deletion,
 * each by calling the store and reading the columns back as text. A test note is a row in notes
 * plus a matching row in notes_fts, filled in separately, so a test can see which of the two a
 * write touched. The trash and transcript writes leave the full-text row alone; permanent deletion
 * takes both rows or neither.
 */
#include "store/note_updates.h"

#include "store/notes.h"
#include "store_fixture.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;

class NoteUpdatesTest : public StoreTest {
 protected:
  // Both extras are pasted into the SQL, so each must start with a comma and hold equally many
  // entries; the id alone is bound.
  void note(const std::string& id, const std::string& extra_cols = "", const std::string& extra_vals = "") {
    sql("INSERT INTO notes (id, created_at, status, title, transcript, summary" + extra_cols +
            ") VALUES (?1, '2026-01-01T00:00:00+00:00', 'ready', 'T', 'old words', 'S'" + extra_vals + ")",
        id);
    mirror(id, "T", "old words", "S");
  }
  // Takes an SQL expression, not just a column, so one call can compare several columns; a NULL
  // among those joined with || makes the whole result NULL.
  std::string col(const std::string& id, const std::string& c) {
    return text_of("SELECT CAST(" + c + " AS TEXT) FROM notes WHERE id=?1", id);
  }
};

TEST_F(NoteUpdatesTest, TrashRestoreAndMergeMessages) {
  note("n");
  note("m");
  ASSERT_TRUE(st::set_note_status(*db, "n", "error", "boom").ok());
  ASSERT_TRUE(st::set_note_trashed(*db, "n", true).ok());
  EXPECT_EQ(col("n", "trashed || '|' || status || '|' || status_message"), "1|error|Trashed");
  // The fallback is the opposite of the expected answer, so a failed read cannot pass.
  EXPECT_TRUE(st::note_exists(*db, "n").value_or(false));
  EXPECT_FALSE(st::note_exists_untrashed(*db, "n").value_or(true));
  ASSERT_TRUE(st::set_note_trashed(*db, "n", false).ok());
  EXPECT_EQ(col("n", "trashed || '|' || status_message"), "0|Restored");
  ASSERT_TRUE(st::trash_note_with_message(*db, "m", "n").ok());
  EXPECT_EQ(col("m", "trashed || '|' || status_message"), "1|Merged into n");
  // The mirror is left alone.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id='m'"), 1);
  EXPECT_FALSE(st::note_exists(*db, "zz").value_or(true));
  EXPECT_FALSE(st::note_exists_untrashed(*db, "zz").value_or(true));
  // An update that matches no row is still a success.
  EXPECT_TRUE(st::set_note_trashed(*db, "zz", true).ok());
}

TEST_F(NoteUpdatesTest, PlainFieldWrites) {
  note("n");
  ASSERT_TRUE(st::store_note_pinned(*db, "n", true).ok());
  ASSERT_TRUE(st::set_note_lens(*db, "n", "meetings").ok());
  ASSERT_TRUE(st::set_note_project(*db, "n", "p1").ok());
  ASSERT_TRUE(st::set_kelpwise_note_id(*db, "n", "k9").ok());
  ASSERT_TRUE(st::set_note_calendar_json(*db, "n", "{broken").ok());
  EXPECT_EQ(col("n", "pinned || '|' || lens || '|' || project_id || '|' || kelpwise_note_id || '|' || calendar_json"),
            "1|meetings|p1|k9|{broken");
  // Search goes on finding the old text, since this write changes the note row alone.
  ASSERT_TRUE(st::set_note_transcript(*db, "n", "new words").ok());
  EXPECT_EQ(col("n", "transcript"), "new words");
  EXPECT_EQ(text_of("SELECT transcript FROM notes_fts WHERE note_id='n'"), "old words");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'new'"), 0);
}

TEST_F(NoteUpdatesTest, RefinementCounter) {
  note("a", ", mind_map_confidence, mindmap_refine_attempts", ", 50, 3");
  note("b", ", mind_map_confidence, mindmap_refine_attempts", ", 85, 3");
  note("c", ", mind_map_confidence, mindmap_refine_attempts", ", 10, 0");
  // Counts a alone: b sits at the bound (85 is not below 85) and c is already at 0.
  EXPECT_EQ(st::reset_refine_attempts(*db, 85).value_or(-1), 1);
  EXPECT_EQ(col("a", "mindmap_refine_attempts"), "0");
  EXPECT_EQ(col("b", "mindmap_refine_attempts"), "3");
  std::vector<std::string> seen;
  for (bool reset : {false, false, false, true}) {
    ASSERT_TRUE(st::record_refine_attempt(*db, "c", reset).ok());
    seen.push_back(col("c", "mindmap_refine_attempts"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3", "0"}));
}

TEST_F(NoteUpdatesTest, TagsAreTrimmedLowerCasedAndCappedBySixteenKept) {
  note("n");
  // Blank tags do not use up the cap: of 22 given, these five are dropped and the next sixteen
  // fill it, leaving out the last.
  std::vector<std::string> tags = {"", "  ", "\t", " \n", "\u3000"};
  for (int i = 0; i < 15; ++i) tags.push_back(" Tag" + std::to_string(i) + " ");
  tags.push_back("ΟΔΟΣ Two");
  tags.push_back("seventeenth");
  ASSERT_TRUE(st::store_note_tags(*db, "n", tags).ok());
  std::string expected = "[";
  for (int i = 0; i < 15; ++i) expected += "\"tag" + std::to_string(i) + "\",";
  expected += "\"οδος two\"]";
  EXPECT_EQ(col("n", "tags_json"), expected);

  // Tags that become equal are each kept.
  ASSERT_TRUE(st::store_note_tags(*db, "n", {"Work", " work", "WORK "}).ok());
  EXPECT_EQ(col("n", "tags_json"), "[\"work\",\"work\",\"work\"]");
  ASSERT_TRUE(st::store_note_tags(*db, "n", {" ", ""}).ok());
  EXPECT_EQ(col("n", "tags_json"), "[]");
}

TEST_F(NoteUpdatesTest, DeletingForeverRemovesTheMirrorRowToo) {
  note("n");
  note("other");
  ASSERT_TRUE(st::delete_note_forever(*db, "n").ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE id='n'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id='n'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts"), 1);
  EXPECT_TRUE(st::delete_note_forever(*db, "n").ok());

  // A failure of the second statement keeps the mirror row as well.
  sql("CREATE TRIGGER keep BEFORE DELETE ON notes BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // The trigger stops the delete on notes, and the rollback brings back the full-text row.
  auto r = st::delete_note_forever(*db, "other");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "kept");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id='other'"), 1);
}

}  // namespace
