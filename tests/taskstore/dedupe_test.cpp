/*
 * Checks the passes that merge look-alike tasks, one over the whole store and one over a single
 * session. Tasks are merged inside a note and between notes of the same project; the survivor
 * takes over details from the others, and a task removed from another note is recorded there as
 * dismissed, under its lowercased text. Each test stores notes through the fixture, runs a pass
 * and reads back texts, dismissals or raw JSON. The returned count is the number of tasks removed,
 * so zero together with unchanged notes shows that the pass kept away.
 */
#include "taskstore/dedupe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "task_notes_fixture.h"

namespace vorda::taskstore {
namespace {

using tasknotes::NoteSpec;
using tasknotes::task;
using Texts = std::vector<std::string>;

class DedupeTest : public tasknotes::TaskNotesTest {
 protected:
  // After a failure the result is 999, which no test expects, so an error cannot pass for a count
  // of zero.
  std::size_t dedupe_all() {
    auto r = dedupe_all_actions(*db);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? r.value() : 999;
  }
};

TEST_F(DedupeTest, LookAlikesInsideANoteBecomeOne) {
  add_note({.id = "n", .items = {task("Fix the login page bug", false, "", "agent"), task("Order chairs"),
                                 task("Fix the login page bug on staging", false, "doing", "agent")}});
  EXPECT_EQ(dedupe_all(), 1u);
  auto items = stored_items("n");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].text, "Fix the login page bug");
  // The surviving text is the shorter one, but its status was empty, so it takes "doing" from the
  // task merged into it.
  EXPECT_EQ(items[0].status, "doing");
  EXPECT_EQ(items[1].text, "Order chairs");
  EXPECT_EQ(dedupe_all(), 0u);  // nothing left to do
}

TEST_F(DedupeTest, AcrossOneProjectTheShorterTaskSurvivesAndTheOtherIsDismissed) {
  // The longer task sits in the newer note, which is listed first, so this also shows that length
  // decides before the listing order does. It carries an owner and a focus that must not be lost
  // with it.
  auto longer = task("Fix the login page bug on staging", false, "", "agent");
  longer.owner = "ann";
  longer.pack_focus = "Only the form";
  add_note({.id = "a", .created_at = "2026-01-02", .items = {longer, task("Order chairs")}, .project = "p"});
  add_note({.id = "b", .created_at = "2026-01-01", .items = {task("Fix the login page bug", false, "", "agent")},
            .project = "p"});
  EXPECT_EQ(dedupe_all(), 1u);
  EXPECT_EQ(stored_texts("a"), (Texts{"Order chairs"}));
  // The dismissal belongs to the note that lost the task and holds the normalized text, here in
  // lowercase.
  EXPECT_EQ(dismissals("a"), (Texts{"fix the login page bug on staging"}));
  auto b = stored_items("b");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].text, "Fix the login page bug");
  // The survivor was stored without an owner or a focus, so both come over from the removed task.
  EXPECT_EQ(b[0].owner, "ann");
  EXPECT_EQ(b[0].pack_focus, "Only the form");
  // The survivor's note must get no dismissal, since that would stand against the very task that
  // was kept.
  EXPECT_TRUE(dismissals("b").empty());
}

TEST_F(DedupeTest, WhatPhaseThreeLeavesAlone) {
  // The two texts are the pair merged in the test above, and each case changes one condition.
  // Merging between notes needs the same project on both sides, a project that is not blank, and
  // tasks that do not differ in being done.
  struct Case {
    const char* name;
    std::string project_a, project_b;
    bool done_b;
  } cases[] = {
      {"no project", "", "", false},
      {"blank project", " ", " ", false},
      {"two projects", "p", "q", false},
      {"one of them done", "p", "p", true},
  };
  for (const auto& c : cases) {
    // Setting the fixture up again gives each case its own store, so the ids a and b can be used
    // once more.
    SetUp();
    add_note({.id = "a", .created_at = "2026-01-02", .items = {task("Fix the login page bug on staging", false, "", "agent")},
              .project = c.project_a});
    add_note({.id = "b", .created_at = "2026-01-01", .items = {task("Fix the login page bug", c.done_b, "", "agent")},
              .project = c.project_b});
    EXPECT_EQ(dedupe_all(), 0u) << c.name;
    EXPECT_EQ(stored_texts("a"), (Texts{"Fix the login page bug on staging"})) << c.name;
    EXPECT_EQ(stored_texts("b"), (Texts{"Fix the login page bug"})) << c.name;
    EXPECT_TRUE(dismissals("a").empty()) << c.name;
  }
}

TEST_F(DedupeTest, OfEqualLengthsTheNoteListedFirstSurvives) {
  // Pinned first, then newest first.
  add_note({.id = "new", .created_at = "2026-03-01", .items = {task("Email Dana the Q3 report", false, "", "human")},
            .project = "p"});
  // The two texts differ only in case and so have the same length, which leaves the choice to the
  // listing order. The pinned note wins although it is two months older.
  add_note({.id = "pinned", .created_at = "2026-01-01", .items = {task("email dana the q3 report", false, "", "human")},
            .project = "p", .pinned = true});
  EXPECT_EQ(dedupe_all(), 1u);
  EXPECT_EQ(stored_texts("pinned"), (Texts{"email dana the q3 report"}));
  EXPECT_TRUE(stored_texts("new").empty());
  // This equals the survivor's text once lowercased, which does no harm because dismissals are
  // kept per note and the survivor lives in another one.
  EXPECT_EQ(dismissals("new"), (Texts{"email dana the q3 report"}));
}

TEST_F(DedupeTest, NotesOutsideThePassAreNeverChanged) {
  // In a note the pass does read, these two would become one, so finding both unchanged proves
  // that the note was skipped.
  const std::vector<records::ActionItem> twins = {task("Fix the login page bug", false, "", "agent"),
                                                  task("fix the login page bug", false, "", "agent")};
  // Each note has one reason to be left out: the trash flag, a status other than ready, an id
  // starting with board::, an id ending in ::live-digest, and a list whose item lacks its done
  // flag.
  add_note({.id = "trashed", .items = twins, .project = "p", .trashed = true});
  add_note({.id = "pending", .items = twins, .project = "p", .status = "pending"});
  add_note({.id = "board::p", .items = twins, .project = "p"});
  add_note({.id = "s1::live-digest", .items = twins, .project = "p"});
  add_note_json({.id = "unreadable", .project = "p"}, "[{\"text\":\"Fix the login page bug\"}]");
  const std::string twins_json = records::action_items_to_json(twins);
  EXPECT_EQ(dedupe_all(), 0u);
  // Raw JSON is compared, so even a rewrite that kept the same tasks in another form would show.
  for (const char* id : {"trashed", "pending", "board::p", "s1::live-digest"}) EXPECT_EQ(stored_json(id), twins_json) << id;
  EXPECT_EQ(stored_json("unreadable"), "[{\"text\":\"Fix the login page bug\"}]");
}

TEST_F(DedupeTest, TheSessionPassKeepsToItsSession) {
  const std::vector<records::ActionItem> twins = {task("Fix the login page bug", false, "", "agent"),
                                                  task("fix the login page bug", false, "", "agent")};
  // This task resembles the twins in the other note and shares their project, so a pass over the
  // whole store would merge them. A pass for s1 has to find nothing.
  add_note({.id = "mine", .created_at = "2026-01-02", .items = {task("Fix the login page bug on staging", false, "", "agent")},
            .project = "p", .session = "s1"});
  add_note({.id = "other", .created_at = "2026-01-01", .items = twins, .project = "p", .session = "s2"});
  auto r = dedupe_session_actions(*db, "s1");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 0u);
  EXPECT_EQ(stored_texts("other").size(), 2u);
  EXPECT_EQ(stored_texts("mine").size(), 1u);

  // The pass for s2 merges its own twins and counts one, while the longer look-alike in s1 stays
  // although it is in the same project.
  r = dedupe_session_actions(*db, "s2");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), 1u);
  EXPECT_EQ(stored_texts("mine").size(), 1u);
}

TEST_F(DedupeTest, AFailingWriteInsideANoteEndsThePass) {
  add_note({.id = "n", .items = {task("Fix the login page bug", false, "", "agent"),
                                 task("fix the login page bug", false, "", "agent")}});
  const std::string before = stored_json("n");
  // RAISE(ABORT) makes the update of the list fail, and its message is the error the pass has to
  // hand back.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF action_items_json ON notes BEGIN SELECT RAISE(ABORT, 'note is locked'); END");
  auto r = dedupe_all_actions(*db);
  // A failed write while merging inside a note is returned as an error. When merging between notes
  // fails, as in the next test, the pass succeeds and counts nothing.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "note is locked");
  EXPECT_EQ(stored_json("n"), before);
}

TEST_F(DedupeTest, OthersStayWhenTheSurvivorCannotBeStored) {
  add_note({.id = "a", .created_at = "2026-01-02", .items = {task("Fix the login page bug on staging", false, "", "agent")},
            .project = "p"});
  add_note({.id = "b", .created_at = "2026-01-01", .items = {task("Fix the login page bug", false, "", "agent")},
            .project = "p"});
  // The trigger blocks note b alone, which holds the shorter task and so the survivor; note a
  // could still be written.
  sql("CREATE TRIGGER refuse BEFORE UPDATE OF action_items_json ON notes WHEN NEW.id='b'"
      " BEGIN SELECT RAISE(ABORT, 'note is locked'); END");
  EXPECT_EQ(dedupe_all(), 0u);
  // The longer task may leave note a only once the survivor is stored. Otherwise a failed write to
  // b would lose what the longer task was to pass on.
  EXPECT_EQ(stored_texts("a"), (Texts{"Fix the login page bug on staging"}));
  EXPECT_TRUE(dismissals("a").empty());
  EXPECT_EQ(stored_texts("b"), (Texts{"Fix the login page bug"}));
}

TEST_F(DedupeTest, ACopyOfTheSurvivorInItsOwnNoteIsNotDismissed) {
  // In "a" the decision only joins the group through the evidence it shares with the task of
  // "b"; its text reads like the survivor's, so dismissing it would take the survivor along.
  auto survivor = task("Fix the login page bug", false, "", "agent");
  auto copy = task("fix the login page bug", false, "", "decision");
  auto other = task("Fix the login page bug on staging", false, "", "agent");
  // The shared evidence is what ties the decision to the longer task, and through it to the
  // survivor.
  copy.evidence = other.evidence = "We agreed on this in the standup";
  add_note({.id = "a", .created_at = "2026-01-02", .items = {survivor, copy}, .project = "p"});
  add_note({.id = "b", .created_at = "2026-01-01", .items = {other}, .project = "p"});
  // The group has three tasks but one removal is counted: the longer task in b goes, and the copy
  // beside the survivor stays in place.
  EXPECT_EQ(dedupe_all(), 1u);
  EXPECT_EQ(stored_texts("a"), (Texts{"Fix the login page bug", "fix the login page bug"}));
  EXPECT_TRUE(dismissals("a").empty());
  EXPECT_TRUE(stored_texts("b").empty());
  EXPECT_EQ(dismissals("b"), (Texts{"fix the login page bug on staging"}));
}

}  // namespace
}  // namespace vorda::taskstore
