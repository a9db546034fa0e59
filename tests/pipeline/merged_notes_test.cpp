// Folding duplicate notes into a surviving note, on a real database file.
#include "pipeline/merged_notes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "records/action_item.h"
#include "store/notes.h"
#include "store/store_fixture.h"

namespace {

using vorda::pipeline::carry_over_merged_notes;
using vorda::pipeline::carry_text;
using vorda::pipeline::NoteLinkUpkeep;
using vorda::records::ActionItem;
using vorda::records::NoteDetail;

// Only the text is set; every other field keeps ActionItem's default. The checks below compare
// tasks by text alone.
ActionItem open_task(std::string text) {
  ActionItem a;
  a.text = std::move(text);
  return a;
}

// Seeds notes straight into the table and stands in for the link upkeep with callbacks that record
// themselves, so a test can check both the stored rows and the order in which the fold reached its
// steps. A test picks which link move fails through fail_repoint and fail_repoint_of before it
// runs the merge.
class MergedNotes : public vorda::testing::StoreTest {
 protected:
  // Takes tags as raw JSON text, while the tasks are serialized here. The session id is derived
  // from the note id ("s" gives "sess-s"), so a test can tell whose session a merged note kept.
  void add(const std::string& id, const std::string& title, const std::string& transcript,
           const std::string& summary, const std::vector<ActionItem>& items, const std::string& tags,
           int confidence) {
    sql("INSERT INTO notes (id, title, created_at, status, transcript, summary, action_items_json, tags_json,"
        " mind_map_confidence, session_id) VALUES (?1, ?2, '2026-01-01T00:00:00+00:00', 'ready', ?3, ?4, ?5, ?6, ?7,"
        " ?8)",
        id, title, transcript, summary, vorda::records::action_items_to_json(items), tags, confidence,
        "sess-" + id);
  }
  // The link operations, written here against the link table, recording each call. The
  // move runs on the fold's connection, inside its transaction.
  NoteLinkUpkeep links() {
    // The callbacks capture the fixture, so the returned object must not outlive the test. Every
    // object made here appends to the same list of calls.
    NoteLinkUpkeep l;
    l.repoint = [this](vorda::store::Conn& c, const std::string& from, const std::string& to) -> vorda::Status {
      // The flag is read through the connection handed in, so it shows the state inside the fold's
      // open transaction. The call is recorded before the failure check below, so a move that
      // fails is listed too.
      calls.push_back("repoint " + from + " " + to + " trashed=" +
                      std::to_string(c.query_int("SELECT trashed FROM notes WHERE id=?1", from)));
      // Without an error text no move fails, whatever fail_repoint_of holds. With a text and "d2",
      // the move of d1 succeeds and that of d2 returns the text.
      if (!fail_repoint.empty() && (fail_repoint_of.empty() || fail_repoint_of == from))
        return vorda::err(fail_repoint);
      return {};
    };
    l.prune_strong_related = [this](vorda::store::Db&) -> vorda::Result<std::int64_t> {
      // Pruning fails on every call, so each run of carry_over_merged_notes that succeeds with
      // these links also shows that the error is not passed on.
      calls.push_back("prune");
      return vorda::err("prune broke");
    };
    return l;
  }
  // A list that can't be parsed comes back empty, just like a list without tasks. A test about
  // broken JSON must read the column itself.
  std::vector<std::string> texts(const std::string& id) {
    auto items = vorda::records::parse_action_items_json(text_of("SELECT action_items_json FROM notes WHERE id=?1", id));
    std::vector<std::string> out;
    if (items.ok()) {
      for (const auto& i : *items) out.push_back(i.text);
    }
    return out;
  }

  std::vector<std::string> calls;
  // The error text a failing move returns, which the merge is expected to hand on unchanged.
  std::string fail_repoint;
  std::string fail_repoint_of;  // the one note whose move fails; empty: every note's
};

TEST(CarryText, SummaryJoinsTheTranscriptUnlessAlreadyThere) {
  struct Case {
    std::string summary, transcript, carried;
  };
  // A blank summary adds nothing, and " Gist " is trimmed before it goes on a line above the
  // transcript. "talk" already occurs inside "the talk went on", so it is not repeated. With an
  // empty transcript the line break after the summary stays.
  for (const Case& c : std::vector<Case>{{"", "talk", "talk"},
                                         {"  ", "talk", "talk"},
                                         {" Gist ", "talk", "Gist\ntalk"},
                                         {"talk", "the talk went on", "the talk went on"},
                                         {"Gist", "", "Gist\n"}}) {
    NoteDetail n;
    n.summary = c.summary;
    n.transcript = c.transcript;
    EXPECT_EQ(carry_text(n), c.carried) << c.summary;
  }
}

TEST_F(MergedNotes, ContentTagsConfidenceAndDismissalsMoveToTheSurvivor) {
  // The two notes overlap on purpose: both have the tag "alpha", the survivor has a summary where
  // the duplicate has none, and the confidences differ (20 and 70).
  add("s", "Survivor", "base", "Kept summary", {open_task("Keep me")}, R"(["alpha"])", 20);
  add("d", "Dup", "dup talk", "", {open_task("Dropped on dup"), open_task("New work")}, R"(["Beta","alpha"])", 70);
  // Dismissals are keyed by the normalized text, so this lower-case row matches the duplicate's
  // task "Dropped on dup".
  sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES ('d', 'dropped on dup', 'T1')");

  auto n = carry_over_merged_notes(*db, "s", {"d", "d"}, links());
  ASSERT_TRUE(n.ok()) << n.error();
  // The same duplicate listed twice is folded and counted once.
  EXPECT_EQ(*n, 1u);
  // The duplicate has no summary, so its transcript alone follows the separator.
  EXPECT_EQ(text_of("SELECT transcript FROM notes WHERE id='s'"), "base\n\n---\ndup talk");
  EXPECT_EQ(text_of("SELECT summary || '|' || title || '|' || session_id FROM notes WHERE id='s'"),
            "Kept summary|Survivor|sess-s");
  // The survivor's own task stays first. "Dropped on dup" is left behind because its dismissal
  // counts during the merge; otherwise a task the user had dismissed would come back.
  EXPECT_EQ(texts("s"), (std::vector<std::string>{"Keep me", "New work"}));
  // "Beta" arrives in lower case, and the shared "alpha" is not listed twice.
  EXPECT_EQ(text_of("SELECT tags_json FROM notes WHERE id='s'"), R"(["alpha","beta"])");
  // The confidences are not added up: 20 and 70 give 70, not 90.
  EXPECT_EQ(int_of("SELECT mind_map_confidence FROM notes WHERE id='s'"), 70);
  // The dismissal keeps its first time instead of getting the time of the merge.
  EXPECT_EQ(text_of("SELECT dismissed_at FROM dismissed_actions WHERE note_id='s' AND text_norm='dropped on dup'"),
            "T1");
  EXPECT_EQ(text_of("SELECT trashed || '|' || status_message FROM notes WHERE id='d'"), "1|Merged into Survivor");
  // The links move while the duplicate is still out of the trash; pruning runs once at the
  // end and its failure does not matter.
  EXPECT_EQ(calls, (std::vector<std::string>{"repoint d s trashed=0", "prune"}));
}

// The run is one transaction: a fold that fails undoes the folds before it as well.
TEST_F(MergedNotes, AFailedLinkMoveStopsTheRunAndUndoesEveryFold) {
  add("s", "Survivor", "base", "", {}, "[]", 0);
  add("d1", "One", "one", "Gist", {open_task("Theirs")}, R"(["t"])", 50);
  add("d2", "Two", "two", "", {}, "[]", 0);
  add("d3", "Three", "three", "", {}, "[]", 0);
  sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES ('d1', 'gone', 'T1')");
  // Joins the columns a fold can change into one string, so a single comparison covers them. A
  // column added here must not be null, since || with a NULL operand gives NULL.
  auto snapshot = [&](const std::string& id) {
    return text_of(
        "SELECT transcript || '|' || action_items_json || '|' || tags_json || '|' || mind_map_confidence || '|' ||"
        " trashed || '|' || status_message FROM notes WHERE id=?1",
        id);
  };
  // Taken once for both rounds: a failed run must leave the notes as they were, so the second
  // round starts from the same state as the first.
  const std::string s_before = snapshot("s"), d1_before = snapshot("d1"), d2_before = snapshot("d2");
  fail_repoint = "database is locked";
  // In the first round nothing has been folded yet when the move fails. In the second, d1 is
  // already folded when d2 fails, so d1 being unchanged shows that the rollback covers the whole
  // run and not just the last fold.
  for (const char* failing : {"d1", "d2"}) {
    SCOPED_TRACE(failing);
    fail_repoint_of = failing;
    // Clears the first round's entries, so the checks on the calls see this round alone.
    calls.clear();
    auto n = carry_over_merged_notes(*db, "s", {"d1", "d2", "d3"}, links());
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.error(), "database is locked");
    // Neither the survivor nor any duplicate changed, not even the dismissals; d3 was not
    // reached; no pruning after a stop.
    EXPECT_EQ(snapshot("s"), s_before);
    EXPECT_EQ(snapshot("d1"), d1_before);
    EXPECT_EQ(snapshot("d2"), d2_before);
    // The dismissal "gone" belongs to d1 and would show up under the survivor if the fold of d1
    // had been kept.
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions WHERE note_id='s'"), 0);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE trashed=1"), 0);
    EXPECT_EQ(calls.back(), std::string("repoint ") + failing + " s trashed=0");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "prune"), 0);
  }
}

TEST_F(MergedNotes, TheFoldReadsBothNotesAgain) {
  add("s", "Survivor", "base", "", {}, "[]", 0);
  add("d", "Dup", "dup", "", {}, "[]", 0);
  // Both copies are read before the edits below, so they are out of date when the fold receives
  // them.
  auto survivor = vorda::store::get_note(*db, "s");
  auto dup = vorda::store::get_note(*db, "d");
  ASSERT_TRUE(survivor.ok() && dup.ok());
  // Edits made after the caller's read are carried, not lost.
  sql("UPDATE notes SET transcript='dup and more', action_items_json=?1 WHERE id='d'",
      vorda::records::action_items_to_json({open_task("Added later")}));
  sql("UPDATE notes SET title='Renamed' WHERE id='s'");
  auto s = vorda::pipeline::absorb_duplicate_note(*db, *survivor, *dup, links());
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(text_of("SELECT transcript FROM notes WHERE id='s'"), "base\n\n---\ndup and more");
  EXPECT_EQ(texts("s"), (std::vector<std::string>{"Added later"}));
  // The message uses the title now in the row; the copy passed in still says "Survivor".
  EXPECT_EQ(text_of("SELECT status_message FROM notes WHERE id='d'"), "Merged into Renamed");

  // A survivor trashed or a duplicate gone meanwhile: nothing changes.
  add("d2", "Dup2", "two", "", {}, "[]", 0);
  auto dup2 = vorda::store::get_note(*db, "d2");
  ASSERT_TRUE(dup2.ok());
  // Trashed after the copy was read, so only a fresh look at the row can notice it.
  sql("UPDATE notes SET trashed=1 WHERE id='s'");
  s = vorda::pipeline::absorb_duplicate_note(*db, *survivor, *dup2, links());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "This note is in the trash.");
  EXPECT_EQ(int_of("SELECT trashed FROM notes WHERE id='d2'"), 0);
  sql("UPDATE notes SET trashed=0 WHERE id='s'");
  // The survivor is back out of the trash by now, so the missing duplicate is the one reason left
  // to refuse.
  sql("DELETE FROM notes WHERE id='d2'");
  s = vorda::pipeline::absorb_duplicate_note(*db, *survivor, *dup2, links());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Note not found.");
}

// Every duplicate is looked up before anything changes: a missing one changes nothing.
TEST_F(MergedNotes, AMissingDuplicateChangesNothing) {
  add("s", "Survivor", "base", "", {}, "[]", 0);
  add("d1", "One", "one", "", {}, "[]", 0);
  add("d3", "Three", "three", "", {}, "[]", 0);
  // d1 stands before the missing id, so a merge that looked up each note just before folding it
  // would already have changed d1.
  auto n = carry_over_merged_notes(*db, "s", {"s", "d1", "missing", "d3"}, links());
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Note not found.");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE trashed=1"), 0);
  EXPECT_EQ(text_of("SELECT transcript FROM notes WHERE id='s'"), "base");
  EXPECT_TRUE(calls.empty());

  n = carry_over_merged_notes(*db, "s", {"s", "d3", "d1", "d3"}, links());
  ASSERT_TRUE(n.ok()) << n.error();
  // The survivor's own id is skipped and the repeated d3 counts once, so four ids give two folds.
  EXPECT_EQ(*n, 2u);
}

TEST_F(MergedNotes, TheSurvivorIsCheckedFirst) {
  add("s", "Survivor", "base", "", {}, "[]", 0);
  add("d", "Dup", "dup", "", {}, "[]", 0);
  auto n = carry_over_merged_notes(*db, "missing", {"d"}, links());
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "Note not found.");
  sql("UPDATE notes SET trashed=1 WHERE id='s'");
  n = carry_over_merged_notes(*db, "s", {"d"}, links());
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(), "This note is in the trash.");
  // The flag and the transcript are read as one string: "0" for not trashed, then the unchanged
  // "dup".
  EXPECT_EQ(text_of("SELECT trashed || transcript FROM notes WHERE id='d'"), "0dup");
  EXPECT_TRUE(calls.empty());

  // Without link operations the merge still folds and trashes.
  sql("UPDATE notes SET trashed=0 WHERE id='s'");
  // Both callbacks are unset here, so the merge has to leave them out instead of calling them.
  n = carry_over_merged_notes(*db, "s", {"d"}, NoteLinkUpkeep{});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(int_of("SELECT trashed FROM notes WHERE id='d'"), 1);
}

TEST_F(MergedNotes, AnUnreadableSurvivorListIsNeverOverwritten) {
  add("s", "Survivor", "base", "", {}, "[]", 0);
  sql("UPDATE notes SET action_items_json='{broken' WHERE id='s'");
  // The duplicate brings a task, so the merge has something to add to the survivor's list and must
  // first read the broken one.
  add("d", "Dup", "dup", "", {open_task("x")}, "[]", 0);
  auto n = carry_over_merged_notes(*db, "s", {"d"}, links());
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(text_of("SELECT action_items_json FROM notes WHERE id='s'"), "{broken");
  // The duplicate stays out of the trash, so its task is still reachable after the refusal.
  EXPECT_EQ(int_of("SELECT trashed FROM notes WHERE id='d'"), 0);
}

}  // namespace
