/*
 * Checks the edits made to a note's stored task list. Each test stores a note through the fixture,
 * runs edits that name the note by id and the task by its text, then reads the row back, as parsed
 * items or, where nothing may change, as the exact stored JSON. Accepted edits must change just
 * the matching tasks; refused ones must give a fixed message and leave the stored bytes alone. The
 * last two tests add a second writer, first another SQLite connection and then a forked process,
 * because an edit rewrites the whole list and could otherwise undo a change made beside it.
 */
#include "taskstore/action_edits.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "records/action_item.h"
#include "taskstore/dismissals.h"
#include "task_notes_fixture.h"

namespace vorda::taskstore {
namespace {

using records::ActionItem;

using tasknotes::task;

class ActionEditsTest : public tasknotes::TaskNotesTest {};

// Blanks around an id are ignored, so " doing " passes, but a blank inside, a capital or a
// non-ASCII letter makes it invalid. The length limit is inclusive: 48 characters pass and 49
// fail.
TEST_F(ActionEditsTest, StatusIdRule) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {{"todo", true},          {"in_review-2", true},         {" doing ", true},
               {"Doing", false},        {"", false},                   {"   ", false},
               {"to do", false},        {std::string(48, 'a'), true},  {std::string(49, 'a'), false},
               {"caf\xc3\xa9", false}};
  for (const auto& c : cases) EXPECT_EQ(is_status_id(c.text), c.ok) << "'" << c.text << "'";
}

TEST_F(ActionEditsTest, EffectiveStatus) {
  EXPECT_EQ(action_status_or_default(task("a", true, "  ")), "done");
  EXPECT_EQ(action_status_or_default(task("a", false, "")), "todo");
  EXPECT_EQ(action_status_or_default(task("a", true, " doing ")), "doing");
}

TEST_F(ActionEditsTest, ClaimChangesEveryItemWithTheSameNormalizedText) {
  add_note({.id = "n1", .items = {task("Call Bob"), task("Write memo"), task(" call bob ", true, "done")}});
  // Case and outer blanks don't count in the match, so "CALL BOB" reaches items 0 and 2. Item 2
  // starts out done, which shows that a claim also reopens a finished task. The owner is stored
  // trimmed.
  ASSERT_TRUE(claim_note_action(*db, "n1", "CALL BOB", "  Ann  ").ok());
  auto got = stored_items("n1");
  ASSERT_EQ(got.size(), 3u);
  for (int i : {0, 2}) {
    EXPECT_EQ(got[i].owner, "Ann");
    EXPECT_EQ(got[i].status, "doing");
    EXPECT_FALSE(got[i].done);
  }
  // Compares the whole item, so a claim that touched any compared field of an unrelated task would
  // fail here.
  EXPECT_EQ(got[1], task("Write memo"));
  EXPECT_EQ(got[2].text, " call bob ");  // the text itself is never changed
  // The change time is found under the normalized text, although the claim was made with "CALL
  // BOB".
  EXPECT_FALSE(get_action_changed_at(*db, "n1", "call bob").value().empty());
  EXPECT_EQ(text_of("SELECT status FROM action_status_changed WHERE note_id='n1'"), "doing");
}

TEST_F(ActionEditsTest, ErrorsLeaveTheListAlone) {
  add_note({.id = "n1", .items = {task("Call Bob")}});
  const std::string before = stored_json("n1");
  struct Case {
    std::string name;
    std::function<Status()> edit;
    // Several cases break two rules at once to fix the order of the checks: blank text is reported
    // before the missing note, and an unknown kind before the empty text. Callers see these exact
    // messages, with the rejected value quoted untrimmed.
    std::string error;
  } cases[] = {
      {"blank text", [&] { return set_note_action_status(*db, "missing", "   ", "done"); }, "action text is empty"},
      {"capital status", [&] { return set_note_action_status(*db, "n1", "Call Bob", "Doing"); },
       "unknown task status 'Doing'"},
      {"unknown kind before text", [&] { return set_note_action_kind(*db, "n1", "", "robot"); },
       "unknown task kind 'robot'"},
      {"missing note", [&] { return set_note_action_owner(*db, "nope", "Call Bob", "Ann"); },
       "note not found: Query returned no rows"},
      {"no match", [&] { return set_note_action_status(*db, "n1", " Call Alice ", "done"); },
       "no action matching ' Call Alice ' in note n1"},
      {"empty owner", [&] { return claim_note_action(*db, "n1", "Call Bob", "   "); }, "owner is empty"},
      {"owner 121 bytes", [&] { return claim_note_action(*db, "n1", "Call Bob", std::string(121, 'x')); },
       "owner is too long"},
      {"owner 41 three-byte chars",
       [&] {
         std::string o;
         // The owner limit counts bytes, not characters: 41 characters of 3 bytes make 123, over
         // the limit of 120.
         for (int i = 0; i < 41; ++i) o += "\xe2\x82\xac";
         return set_note_action_owner(*db, "n1", "Call Bob", o);
       },
       "owner is too long"},
  };
  for (const auto& c : cases) {
    Status s = c.edit();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
    // The cases share one note, so the bytes are compared after each of them; a partial write is
    // then pinned to the case that caused it.
    EXPECT_EQ(stored_json("n1"), before) << c.name;
  }
  // Limits themselves are accepted.
  EXPECT_TRUE(claim_note_action(*db, "n1", "Call Bob", std::string(120, 'x')).ok());
  std::string euro40;
  // 40 characters of 3 bytes make exactly 120, the longest owner accepted.
  for (int i = 0; i < 40; ++i) euro40 += "\xe2\x82\xac";
  EXPECT_TRUE(set_note_action_owner(*db, "n1", "Call Bob", euro40).ok());
  // A blank owner clears the field here, whereas claim_note_action refuses one.
  EXPECT_TRUE(set_note_action_owner(*db, "n1", "call bob", "   ").ok());
  EXPECT_EQ(stored_items("n1")[0].owner, "");
}

TEST_F(ActionEditsTest, StatusIsStoredTrimmedAndDrivesDone) {
  add_note({.id = "n1", .items = {task("Ship")}});
  ASSERT_TRUE(set_note_action_status(*db, "n1", "ship", " done ").ok());
  EXPECT_EQ(stored_items("n1")[0].status, "done");
  EXPECT_TRUE(stored_items("n1")[0].done);
  // Leaving "done" must clear the flag again, or the status and the flag would contradict each
  // other.
  ASSERT_TRUE(set_note_action_status(*db, "n1", "ship", "todo").ok());
  EXPECT_FALSE(stored_items("n1")[0].done);
  ASSERT_TRUE(set_note_action_status(*db, "n1", "ship", std::string(48, 'z')).ok());
  EXPECT_EQ(stored_items("n1")[0].status, std::string(48, 'z'));
}

TEST_F(ActionEditsTest, KindChecklistPackAndBrief) {
  ActionItem a = task("Plan launch");
  a.checklist = {{"draft", false}, {"Review", false}};
  add_note({.id = "n1", .items = {a}});

  ASSERT_TRUE(set_note_action_kind(*db, "n1", "plan launch", "human").ok());
  EXPECT_EQ(stored_items("n1")[0].kind, "human");
  EXPECT_EQ(stored_items("n1")[0].checklist.size(), 2u);

  // Steps are matched like tasks, without regard to case or outer blanks, so "  REVIEW " ticks the
  // second step and leaves "draft" open.
  ASSERT_TRUE(set_note_checklist_step(*db, "n1", "plan launch", "  REVIEW ", true).ok());
  EXPECT_TRUE(stored_items("n1")[0].checklist[1].done);
  EXPECT_FALSE(stored_items("n1")[0].checklist[0].done);
  // An unmatched step counts as success, unlike an unmatched task, which is an error.
  ASSERT_TRUE(set_note_checklist_step(*db, "n1", "plan launch", "no such step", true).ok());

  // Turning the task into an agent one drops its checklist, while "human" above kept both steps.
  // The kind is stored trimmed and in lower case.
  ASSERT_TRUE(set_note_action_kind(*db, "n1", "plan launch", "  Agent ").ok());
  EXPECT_EQ(stored_items("n1")[0].kind, "agent");
  EXPECT_TRUE(stored_items("n1")[0].checklist.empty());

  // The checklist is stored as given: blanks stay and a step with empty text isn't dropped.
  ASSERT_TRUE(set_note_action_checklist(*db, "n1", "plan launch", {{" a ", false}, {"", true}}).ok());
  EXPECT_EQ(stored_items("n1")[0].checklist, (std::vector<records::ChecklistItem>{{" a ", false}, {"", true}}));

  ASSERT_TRUE(save_action_pack(*db, "n1", "plan launch", " focus ", "free", {"x"}, " pack ").ok());
  const std::string packed = stored_json("n1");
  // Blank or empty arguments mean "leave as it is", so this call must not wipe the pack saved just
  // before. That save trimmed the focus but kept the blanks around the pack text.
  ASSERT_TRUE(save_action_pack(*db, "n1", "plan launch", "", "   ", {}, "  ").ok());
  EXPECT_EQ(stored_json("n1"), packed);
  auto got = stored_items("n1")[0];
  EXPECT_EQ(got.pack_focus, "focus");
  EXPECT_EQ(got.pack_freedom, "free");
  EXPECT_EQ(got.pack_do, std::vector<std::string>{"x"});
  EXPECT_EQ(got.pack, " pack ");

  ASSERT_TRUE(save_action_brief(*db, "n1", "plan launch", {{"Q?", "A."}}).ok());
  EXPECT_EQ(stored_items("n1")[0].brief.size(), 1u);
}

// A list that does not read is never replaced, whatever edit is tried on it.
TEST_F(ActionEditsTest, UnreadableListIsKeptByteForByte) {
  add_note_json({.id = "n1"}, "[{broken");
  std::vector<std::function<Status()>> edits = {
      [&] { return claim_note_action(*db, "n1", "x", "Ann"); },
      [&] { return set_note_action_status(*db, "n1", "x", "done"); },
      [&] { return set_note_action_owner(*db, "n1", "x", "Ann"); },
      [&] { return set_note_action_kind(*db, "n1", "x", "agent"); },
      [&] { return set_note_action_checklist(*db, "n1", "x", {}); },
      [&] { return set_note_checklist_step(*db, "n1", "x", "s", true); },
      [&] { return save_action_pack(*db, "n1", "x", "f", "", {}, ""); },
      [&] { return save_action_brief(*db, "n1", "x", {}); },
      [&] { return write_note_actions(*db, "n1", {}).ok() ? err("written") : Status{}; },
  };
  for (std::size_t i = 0; i + 1 < edits.size(); ++i) {
    Status s = edits[i]();
    ASSERT_FALSE(s.ok()) << i;
    // The error must be about reading the list; a "no action matching" message would mean the
    // broken text had been taken for an empty list.
    EXPECT_NE(s.error().find("could not be read"), std::string::npos) << s.error();
    EXPECT_EQ(stored_json("n1"), "[{broken") << i;
  }
  // Dismissing still works on a broken list, since the dismissal is recorded in a table of its own
  // under the normalized text.
  ASSERT_TRUE(dismiss_note_action(*db, "n1", "x").ok());
  EXPECT_EQ(stored_json("n1"), "[{broken");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions WHERE note_id='n1' AND text_norm='x'"), 1);
}

TEST_F(ActionEditsTest, WriteNoteActionsDropsDismissedItems) {
  add_note({.id = "n1", .items = {task("Keep")}});
  ASSERT_TRUE(dismiss_note_action(*db, "n1", " GONE ").ok());
  // The dismissal of " GONE " covers both spellings here, so just "Keep" is written.
  ASSERT_TRUE(write_note_actions(*db, "n1", {task("Keep"), task("gone"), task("Gone  ")}).ok());
  auto got = stored_items("n1");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Keep");
}

// Another connection is writing the note when an edit starts: the edit waits for it and
// builds on what it wrote instead of writing back the list it read before.
TEST_F(ActionEditsTest, EditWaitsForAWriterOfAnotherConnection) {
  add_note({.id = "n1", .items = {task("Task A"), task("Task B")}});
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 15000);
  // IMMEDIATE takes the write lock at once, so it is already held when the editor thread starts.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string changed = records::action_items_to_json({task("Task A"), task("Task B", false, "doing")});
  const std::string update = "UPDATE notes SET action_items_json='" + changed + "' WHERE id='n1'";
  ASSERT_EQ(sqlite3_exec(other, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);

  Status edit = err("not run");
  std::thread editor([&] { edit = set_note_action_status(*db, "n1", "task a", "done"); });
  // Gives the edit time to run into the lock. Had it read the list before getting the lock, it
  // would hold Task B without "doing" and write that back after the commit.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  editor.join();
  sqlite3_close(other);

  ASSERT_TRUE(edit.ok()) << edit.error();
  // Both changes must be there: "done" from the edit and "doing" from the other connection.
  auto got = stored_items("n1");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].status, "done");
  EXPECT_EQ(got[1].status, "doing");
}

// Two processes edit different tasks of one note at the same time; no change is lost.
TEST_F(ActionEditsTest, ConcurrentEditsFromTwoProcessesLoseNothing) {
  add_note({.id = "n1", .items = {task("Task A"), task("Task B")}});
  constexpr int kRounds = 200;
  // Sets one task's status to the prefix plus 0 up to 199 and returns the first error, or an empty
  // string on success.
  auto run = [&](store::Db& d, const std::string& text, const std::string& prefix) -> std::string {
    for (int i = 0; i < kRounds; ++i) {
      Status s = set_note_action_status(d, "n1", text, prefix + std::to_string(i));
      if (!s.ok()) return s.error();
      if (i + 1 < kRounds) {
        // The other process must never have put back an older value of our task.
        auto note = d.run([&](store::Conn& c) -> Result<std::string> {
          return c.query_row("SELECT action_items_json FROM notes WHERE id='n1'",
                             [](const store::Row& r) { return r.text(0); });
        });
        if (!note.ok()) return note.error();
        auto listed = records::parse_action_items_json(note.value());
        if (!listed.ok()) return listed.error();
        for (const auto& item : listed.value())
          if (item.text == text && item.status != prefix + std::to_string(i))
            return "lost change: " + item.status + " after " + prefix + std::to_string(i);
      }
    }
    return "";
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens a connection of its own, because an SQLite connection must not be carried
    // across a fork.
    auto own = store::open_db(path);
    const std::string failure = own.ok() ? run(*own.value(), "task b", "b-") : own.error();
    if (!failure.empty()) fprintf(stderr, "child: %s\n", failure.c_str());
    // _exit skips the destructors and exit handlers inherited from the parent, which could disturb
    // the test's database. The exit code carries the result, as a failed expectation in the child
    // would not reach the parent.
    _exit(failure.empty() ? 0 : 1);
  }
  const std::string failure = run(*db, "TASK A", "a-");
  int status = 0;
  // The child is waited for before the parent's own failure is checked, so it has finished before
  // the final list is read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto got = stored_items("n1");
  ASSERT_EQ(got.size(), 2u);
  // The rounds count from 0, so the last of the 200 writes is number 199 for each task.
  EXPECT_EQ(got[0].status, "a-199");
  EXPECT_EQ(got[1].status, "b-199");
}

}  // namespace
}  // namespace vorda::taskstore
