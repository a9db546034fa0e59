/*
 * Checks two scans over the tasks of all notes: open agent tasks that have no pack focus yet, and
 * tasks in "doing" together with the time they got there. Notes and tasks come from the shared
 * fixture, while log_status writes the log rows that the second scan matches with a note's tasks
 * by normalised text. The tests fix which tasks count, their order and limits, and what unreadable
 * data does to the result.
 */
#include "taskstore/task_scans.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include "rules/task_kind.h"
#include "task_notes_fixture.h"

namespace vorda::taskstore {
namespace {

using tasknotes::NoteSpec;
using tasknotes::task;

class TaskScansTest : public tasknotes::TaskNotesTest {
 protected:
  std::vector<UnpackedTask> unpacked(std::size_t limit) {
    auto r = list_unpacked_agent_tasks(*db, limit);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : std::vector<UnpackedTask>{};
  }
  // Replaces a row that has the same unique key, so a test can log a new status for a task without
  // deleting the old row first.
  void log_status(const std::string& note_id, const std::string& norm, const std::string& status,
                  const std::string& at) {
    Status s = db->run([&](store::Conn& c) -> Status {
      c.execute("INSERT OR REPLACE INTO action_status_changed (note_id, text_norm, status, changed_at)"
                " VALUES (?1, ?2, ?3, ?4)",
                note_id, norm, status, at);
      return {};
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }
};

TEST_F(TaskScansTest, WhichTasksCountAsUnpackedAgentWork) {
  const std::string inferred = "Refactor the config script";
  // A precondition of the test: if the rules stopped seeing this text as agent work, the first
  // task below would no longer test the inferred kind.
  ASSERT_EQ(rules::infer_action_kind("", inferred, "Notes"), rules::ActionKind::Agent);
  // A focus of nothing but blanks counts as no focus, so this task is still listed; the one with a
  // real focus is not.
  auto blank_focus = task("Deploy the API endpoint", false, "", "agent");
  blank_focus.pack_focus = "   ";
  auto focused = task("Write the migration", false, "", "agent");
  focused.pack_focus = "Only the schema";
  // Of the seven tasks two are left. The others fall out through a stored human kind, the status
  // "done", the done flag, a text of blanks and a set focus.
  add_note({.id = "n",
            .items = {task("Refactor the config script"),                     // inferred agent
                      task("Refactor the build script", false, "", "human"),  // stored kind wins
                      task("Refactor the deploy script", false, "done", "agent"),
                      task("Refactor the test script", true, "", "agent"), task("   ", false, "", "agent"),
                      blank_focus, focused},
            .title = "Notes"});
  // This is the newest note, so the scan meets it first; its broken list is skipped and does not
  // stop the scan.
  add_note_json({.id = "broken", .created_at = "2027-01-01"}, "not json");
  EXPECT_EQ(unpacked(10), (std::vector<UnpackedTask>{{"n", inferred}, {"n", "Deploy the API endpoint"}}));
  EXPECT_TRUE(unpacked(0).empty());
}

TEST_F(TaskScansTest, UnpackedTasksComeNewestFirstUpToTheLimitFromThe40NewestNotes) {
  // With the 40 notes below this makes 41. Its task would qualify, so only the cap on notes can
  // keep it out.
  add_note({.id = "oldest", .created_at = "2025-01-01", .items = {task("Write the hidden script", false, "", "agent")}});
  for (int i = 0; i < 40; ++i) {
    // The seconds are padded to two digits, so the times sort correctly as text and n39 is the
    // newest.
    add_note({.id = fmt::format("n{:02}", i), .created_at = fmt::format("2026-01-01T00:00:{:02}+00:00", i),
              .items = {task(fmt::format("Write script {} part a", i), false, "", "agent"),
                        task(fmt::format("Write script {} part b", i), false, "", "agent")}});
  }
  // The limit counts tasks and not notes: with 3, both tasks of n39 fit and n38 is cut after its
  // first.
  EXPECT_EQ(unpacked(3), (std::vector<UnpackedTask>{{"n39", "Write script 39 part a"},
                                                    {"n39", "Write script 39 part b"},
                                                    {"n38", "Write script 38 part a"}}));
  auto all = unpacked(1000);
  // 40 notes with two tasks each give 80, far below the limit of 1000, so the cap on notes is what
  // ends the list.
  EXPECT_EQ(all.size(), 80u);
  for (const auto& t : all) EXPECT_NE(t.note_id, "oldest");
}

TEST_F(TaskScansTest, DoingTasksNeedTheirLogRow) {
  add_note({.id = "n",
            .items = {task("  Call Bob ", false, "doing"), task("Email Carol", false, "doing"),
                      task("Book the venue", false, "doing"), task("Order chairs", true, "doing"),
                      task("Pay rent", false, "todo")}});
  log_status("n", "call bob", "doing", "2026-01-02T10:00:00+00:00");
  log_status("n", "email carol (old wording)", "doing", "2026-01-03T10:00:00+00:00");
  log_status("n", "order chairs", "doing", "2026-01-04T10:00:00+00:00");
  log_status("n", "pay rent", "doing", "2026-01-05T10:00:00+00:00");
  log_status("n", "book the venue", "done", "2026-01-06T10:00:00+00:00");
  auto r = list_doing_tasks(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  // The done card in "doing" comes after the open ones, as the action list orders them.
  EXPECT_EQ(r.value(), (std::vector<DoingTask>{{"n", "  Call Bob ", "2026-01-02T10:00:00+00:00"},
                                               {"n", "Order chairs", "2026-01-04T10:00:00+00:00"}}));
}

TEST_F(TaskScansTest, DoingTimesAreReadLeniently) {
  add_note({.id = "n", .items = {task("Call Bob", false, "doing"), task("Email Carol", false, "doing")}});
  log_status("n", "call bob", "doing", "2026-01-02T10:00:00+00:00");
  log_status("n", "email carol", "doing", "2026-01-03T10:00:00+00:00");
  // A blob cannot be read as a time. The scan drops that row, so the task counts as having none,
  // and the other task is still listed.
  sql("UPDATE action_status_changed SET changed_at=x'01' WHERE text_norm='email carol'");
  auto r = list_doing_tasks(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (std::vector<DoingTask>{{"n", "Call Bob", "2026-01-02T10:00:00+00:00"}}));
}

TEST_F(TaskScansTest, WithoutDoingRowsNoNoteIsRead) {
  add_note({.id = "n", .items = {task("Call Bob", false, "doing")}});
  // The missing table serves as a tripwire: a call that succeeds without it has not built the
  // action list.
  sql("DROP TABLE dismissed_actions");  // the action list would fail on any note
  log_status("n", "call bob", "todo", "2026-01-02T10:00:00+00:00");
  auto r = list_doing_tasks(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());

  // One "doing" row is enough to make the same call read the notes, and the error then names the
  // dropped table.
  log_status("n", "call bob", "doing", "2026-01-02T10:00:00+00:00");
  r = list_doing_tasks(*db);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no such table: dismissed_actions");
}

// The action list reads a title that is not text as absent: a doing task of such a note is
// listed as any other.
TEST_F(TaskScansTest, ADoingTaskOfANoteWhoseTitleDoesNotReadIsListed) {
  add_note({.id = "n", .items = {task("Call Bob", false, "doing")}});
  // A title stored as a blob, where text is expected, must not cost the note its tasks.
  sql("UPDATE notes SET title=x'00'");
  log_status("n", "call bob", "doing", "2026-01-02T10:00:00+00:00");
  auto r = list_doing_tasks(*db);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), (std::vector<DoingTask>{{"n", "Call Bob", "2026-01-02T10:00:00+00:00"}}));
}

}  // namespace
}  // namespace vorda::taskstore
