// Dismissing signals and merging duplicate notes, as the page asks for them.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "commands/tasks_fixture.h"

namespace {

using vorda::testing::taskcmds::task;
using vorda::testing::taskcmds::TaskCommandsTest;
using nlohmann::json;

class MergeCommands : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    add_note("s", {task("Book the venue")}, "Launch plan");
    add_note("d1", {task("Print flyers")}, "Launch plan again");
    add_note("d2", {task("Order food")}, "Launch");
    sql("UPDATE notes SET transcript='survivor talk' WHERE id='s'");
    sql("UPDATE notes SET transcript='flyer talk', summary=' Flyers ' WHERE id='d1'");
    sql("UPDATE notes SET transcript='food talk' WHERE id='d2'");
  }
  std::string merge(const std::string& survivor, json duplicates) {
    return json{{"survivorId", survivor}, {"duplicateIds", duplicates}}.dump();
  }
  std::string note_state(const std::string& id) {
    return text_of("SELECT trashed || '|' || status_message || '|' || transcript FROM notes WHERE id=?1", id);
  }
};

TEST_F(MergeCommands, DuplicatesAreFoldedIntoTheSurvivorAndTrashed) {
  EXPECT_EQ(success("merge_notes", merge("s", {"s", "d1", "d2"})), "2");
  expect_notes_updated(1);
  EXPECT_EQ(note_state("d1"), "1|Merged into Launch plan|flyer talk");
  EXPECT_EQ(note_state("d2"), "1|Merged into Launch plan|food talk");
  const std::string transcript = text_of("SELECT transcript FROM notes WHERE id='s'");
  EXPECT_EQ(transcript, "survivor talk\n\n---\nFlyers\nflyer talk\n\n---\nfood talk");
  std::vector<std::string> texts;
  for (const auto& i : stored_items("s")) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Book the venue", "Print flyers", "Order food"}));
  EXPECT_EQ(text_of("SELECT title || '|' || trashed FROM notes WHERE id='s'"), "Launch plan|0");
}

TEST_F(MergeCommands, LinksMoveToTheSurvivorAndNearIdenticalPairsArePruned) {
  add_note("x", {}, "Other");
  add_note("y", {}, "Another");
  for (const auto& [src, dst, label, strength] : std::vector<std::tuple<std::string, std::string, std::string, double>>{
           {"x", "d1", "mentions", 0.5},   // becomes x -> s
           {"d1", "y", "mentions", 0.4},   // becomes s -> y, which exists: dropped
           {"s", "y", "mentions", 0.7},
           {"d1", "s", "related", 0.6},    // the two merged notes: gone
           {"s", "x", "related", 0.95},    // near-identical pair: pruned at the end
           {"x", "y", "related", 0.905},   // exactly at the bound: kept
       }) {
    sql("INSERT INTO note_links (src_note, dst_note, label, strength, created_at) VALUES (?1, ?2, ?3, ?4, 'T')", src,
        dst, label, strength);
  }
  EXPECT_EQ(success("merge_notes", merge("s", {"d1"})), "1");
  EXPECT_EQ(text_of("SELECT group_concat(src_note || '>' || dst_note || ':' || label, ' ') FROM "
                    "(SELECT * FROM note_links ORDER BY src_note, dst_note, label)"),
            "s>y:mentions x>s:mentions x>y:related");
}

TEST_F(MergeCommands, NothingToMergeStillTellsThePage) {
  EXPECT_EQ(success("merge_notes", merge("s", json::array())), "0");
  expect_notes_updated(1);
  EXPECT_EQ(note_state("s"), "0||survivor talk");
}

// Every id is checked before anything changes: a missing one changes nothing at all.
TEST_F(MergeCommands, AMissingNoteChangesNothingAndSendsNoEvent) {
  const std::string s_before = note_state("s"), d1_before = note_state("d1");
  EXPECT_EQ(failure("merge_notes", merge("s", {"d1", "nope"})), "Note not found.");
  EXPECT_EQ(failure("merge_notes", merge("s", {"d1", "nope", "d2"})), "Note not found.");
  EXPECT_EQ(failure("merge_notes", merge("ghost", {"d2"})), "Note not found.");
  EXPECT_EQ(failure("merge_notes", R"({"survivorId":"s","duplicateIds":"d2"})"),
            "invalid args `duplicateIds` for command `merge_notes`: invalid type: string \"d2\", expected a sequence");
  EXPECT_EQ(note_state("s"), s_before);
  EXPECT_EQ(note_state("d1"), d1_before);
  EXPECT_EQ(note_state("d2"), "0||food talk");
  EXPECT_EQ(stored_items("s").size(), 1u);
  expect_notes_updated(0);
}

// A note listed twice is merged and counted once.
TEST_F(MergeCommands, ANoteListedTwiceIsMergedOnce) {
  EXPECT_EQ(success("merge_notes", merge("s", {"d1", "s", "d1"})), "1");
  EXPECT_EQ(note_state("d1"), "1|Merged into Launch plan|flyer talk");
  EXPECT_EQ(text_of("SELECT transcript FROM notes WHERE id='s'"), "survivor talk\n\n---\nFlyers\nflyer talk");
  expect_notes_updated(1);
}

// The merge is one transaction: a step that fails after others changed notes undoes them all
// (here the database refuses to trash the second duplicate, after the first was merged and
// trashed and the second merged into the survivor).
TEST_F(MergeCommands, AFailureMidwayUndoesTheWholeMerge) {
  sql("CREATE TRIGGER refuse_d2_trash BEFORE UPDATE OF trashed ON notes WHEN OLD.id='d2' AND NEW.trashed=1 "
      "BEGIN SELECT RAISE(ABORT, 'd2 stays'); END");
  const std::string s_before = note_state("s");
  EXPECT_EQ(failure("merge_notes", merge("s", {"d1", "d2"})), "d2 stays");
  EXPECT_EQ(note_state("s"), s_before);
  EXPECT_EQ(note_state("d1"), "0||flyer talk");
  EXPECT_EQ(note_state("d2"), "0||food talk");
  std::vector<std::string> texts;
  for (const auto& i : stored_items("s")) texts.push_back(i.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Book the venue"}));
  expect_notes_updated(0);
  // Once the database lets it, the same merge goes through.
  sql("DROP TRIGGER refuse_d2_trash");
  EXPECT_EQ(success("merge_notes", merge("s", {"d1", "d2"})), "2");
  EXPECT_EQ(note_state("d2"), "1|Merged into Launch plan|food talk");
}

// A list of notes to merge longer than any group of duplicates is refused before anything
// changes: each note of it would be folded into the survivor one by one.
TEST_F(MergeCommands, AListPastItsBoundIsRefusedBeforeAnythingChanges) {
  EXPECT_EQ(failure("merge_notes", merge("s", std::vector<std::string>(1001, "d1"))),
            "Too many notes to merge: 1001 (at most 1000).");
  EXPECT_EQ(note_state("d1"), "0||flyer talk");
  EXPECT_EQ(note_state("s"), "0||survivor talk");
  expect_notes_updated(0);
}

TEST_F(MergeCommands, ATrashedSurvivorIsRefusedBeforeAnythingChanges) {
  sql("UPDATE notes SET trashed=1 WHERE id='s'");
  EXPECT_EQ(failure("merge_notes", merge("s", {"d1"})), "This note is in the trash.");
  EXPECT_EQ(note_state("d1"), "0||flyer talk");
  EXPECT_EQ(note_state("s"), "1||survivor talk");
  expect_notes_updated(0);
}

using SignalCommands = TaskCommandsTest;

TEST_F(SignalCommands, AnyIdIsDismissedAndTheTimeRenewed) {
  EXPECT_EQ(success("dismiss_signal", R"({"id":"stale::n1::never listed"})"), "null");
  EXPECT_EQ(success("dismiss_signal", R"({"id":""})"), "null");
  sql("UPDATE dismissed_signals SET dismissed_at='2000-01-01T00:00:00+00:00'");
  EXPECT_EQ(success("dismiss_signal", R"({"id":"stale::n1::never listed"})"), "null");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_signals"), 2);
  EXPECT_GT(text_of("SELECT dismissed_at FROM dismissed_signals WHERE id='stale::n1::never listed'"), "2026");
  EXPECT_EQ(failure("dismiss_signal", "{}"),
            "invalid args `id` for command `dismiss_signal`: command dismiss_signal missing required key id");
  expect_notes_updated(3);
}

}  // namespace
