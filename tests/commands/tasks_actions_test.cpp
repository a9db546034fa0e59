// The commands that change one action item of a note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/tasks_fixture.h"

namespace {

using vorda::testing::taskcmds::ActionItem;
using vorda::testing::taskcmds::task;
using vorda::testing::taskcmds::TaskCommandsTest;
using nlohmann::json;

// Drives the commands that change a single action item, over one note seeded afresh for each test.
// Items are found by normalised text rather than by position, so a command can change several at
// once. The tests then read three things back: the stored item list, the side tables for status
// changes and dismissals, and the events sent to the page. Event counts run from the start of a
// test, so a step added in the middle shifts the later totals.
class ActionCommands : public TaskCommandsTest {
 protected:
  void SetUp() override {
    TaskCommandsTest::SetUp();
    // Starts done with a half-ticked checklist, so that tests can see an item reopened and a
    // checklist kept or emptied.
    ActionItem shipped = task("Ship the build", true, "done");
    shipped.checklist = {{"Tag it", false}, {"Upload", true}};
    // Positions matter to the tests: 0 and 2 both normalise to "call ana", while 1 is the item
    // that must stay untouched by edits to them.
    add_note("n1", {task("Call Ana"), shipped, task("  call ANA  ", false, "todo")});
  }
  // Takes extra by value and writes the note id and text last, so these two win over the same keys
  // in extra.
  std::string args(const std::string& text, json extra = json::object()) {
    extra["noteId"] = "n1";
    extra["text"] = text;
    return extra.dump();
  }
  std::int64_t status_records() { return int_of("SELECT COUNT(*) FROM action_status_changed"); }
};

TEST_F(ActionCommands, EveryMatchingItemChangesAndThePageHearsOfIt) {
  // Both "Call Ana" items match a text that differs from each in case and blanks.
  EXPECT_EQ(success("set_action_done", args(" CALL ana", {{"done", true}})), "null");
  auto items = stored_items("n1");
  for (int i : {0, 2}) {
    EXPECT_TRUE(items[i].done);
    EXPECT_EQ(items[i].status, "done");
  }
  EXPECT_EQ(items[1].text, "Ship the build");
  // set_action_done leaves no status-change record.
  EXPECT_EQ(status_records(), 0);
  // One command sends one event, though two items changed.
  expect_notes_updated(1);

  EXPECT_EQ(success("set_action_done", args("call ana", {{"done", false}})), "null");
  EXPECT_EQ(stored_items("n1")[0].status, "todo");
  EXPECT_FALSE(stored_items("n1")[0].done);
  expect_notes_updated(2);
}

TEST_F(ActionCommands, StatusIsCheckedThenStoredTrimmedAndRecorded) {
  // Covers a capital, blanks, 49 characters (one too many), an inner space and letters outside
  // ASCII. The message quotes the status untrimmed, as it was given.
  for (const std::string& bad : std::vector<std::string>{"Doing", "", "   ", std::string(49, 'a'), "to do", "déjà"}) {
    EXPECT_EQ(failure("set_action_status", args("Call Ana", {{"status", bad}})),
              "unknown task status '" + bad + "'");
  }
  // The status is refused before the blank action text is looked at.
  EXPECT_EQ(failure("set_action_status", args("  ", {{"status", "Nope"}})), "unknown task status 'Nope'");
  EXPECT_EQ(failure("set_action_status", args("  ", {{"status", "doing"}})), "action text is empty");
  EXPECT_EQ(status_records(), 0);
  expect_notes_updated(0);

  // 46 + 2 = 48 characters, the longest length accepted, and proof that an underscore and a hyphen
  // may appear.
  const std::string longest = std::string(46, 'a') + "_-";
  EXPECT_EQ(success("set_action_status", args("Ship the build", {{"status", longest}})), "null");
  EXPECT_EQ(stored_items("n1")[1].status, longest);
  // This item began as done, so moving it to another status also clears the flag.
  EXPECT_FALSE(stored_items("n1")[1].done);

  // "done" sets the flag; a padded status is stored and recorded trimmed.
  EXPECT_EQ(success("set_action_status", args("call ana", {{"status", " done "}})), "null");
  EXPECT_EQ(stored_items("n1")[0].status, "done");
  EXPECT_TRUE(stored_items("n1")[0].done);
  EXPECT_EQ(text_of("SELECT status FROM action_status_changed WHERE note_id='n1' AND text_norm='call ana'"), "done");

  EXPECT_EQ(success("set_action_status", args("call ana", {{"status", " doing"}})), "null");
  EXPECT_EQ(text_of("SELECT status FROM action_status_changed WHERE note_id='n1' AND text_norm='call ana'"), "doing");
  EXPECT_EQ(status_records(), 2);  // one per task: a new change replaces the older record
  // Three saves succeeded; the refused ones above added no event.
  expect_notes_updated(3);
}

TEST_F(ActionCommands, ClaimTakesTheTaskForAPerson) {
  const std::string three_bytes = "€";
  struct Case {
    std::string owner;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"   ", "owner is empty"},
                                         {"", "owner is empty"},
                                         {std::string(121, 'x'), "owner is too long"},
                                         {[&] {
                                            // The euro sign takes three bytes in UTF-8, so 41 of
                                            // them make 123 bytes. That is refused although it is
                                            // far fewer than 120 characters: the limit counts
                                            // bytes.
                                            std::string s;
                                            for (int i = 0; i < 41; ++i) s += three_bytes;
                                            return s;
                                          }(),
                                          "owner is too long"}}) {
    EXPECT_EQ(failure("claim_action", args("Ship the build", {{"owner", c.owner}})), c.error);
    // A bad owner is reported before a blank action text.
    EXPECT_EQ(failure("claim_action", args(" ", {{"owner", c.owner}})), c.error);
  }
  EXPECT_EQ(failure("claim_action", args(" ", {{"owner", "Mo"}})), "action text is empty");
  expect_notes_updated(0);

  // A done item is reopened: doing, not done, owner set, and the change recorded.
  const std::string longest(120, 'o');
  // With its padding the owner is 122 bytes long, yet it passes, so the length is measured after
  // trimming.
  EXPECT_EQ(success("claim_action", args("ship the build", {{"owner", " " + longest + " "}})), "null");
  auto item = stored_items("n1")[1];
  EXPECT_EQ(item.owner, longest);
  EXPECT_EQ(item.status, "doing");
  EXPECT_FALSE(item.done);
  EXPECT_EQ(text_of("SELECT status FROM action_status_changed WHERE text_norm='ship the build'"), "doing");
  expect_notes_updated(1);

  // An owner of blanks clears the owner through set_action_owner; status stays.
  EXPECT_EQ(success("set_action_owner", args("Ship the build", {{"owner", "   "}})), "null");
  EXPECT_EQ(stored_items("n1")[1].owner, "");
  EXPECT_EQ(stored_items("n1")[1].status, "doing");
  // Clearing is allowed here, unlike in claim_action, but the 120-byte limit is the same.
  EXPECT_EQ(failure("set_action_owner", args("Ship the build", {{"owner", std::string(121, 'x')}})),
            "owner is too long");
  expect_notes_updated(2);
}

TEST_F(ActionCommands, KindAndChecklistEdits) {
  // The action text is blank as well, so this also fixes the order: the kind is checked first.
  EXPECT_EQ(failure("set_action_kind", args(" ", {{"kind", "robot"}})), "unknown task kind 'robot'");
  EXPECT_EQ(failure("set_action_kind", args("Ship the build", {{"kind", ""}})), "unknown task kind ''");

  // "human" keeps the checklist, "decision" (any case, padded) empties it.
  EXPECT_EQ(success("set_action_kind", args("Ship the build", {{"kind", "Human"}})), "null");
  EXPECT_EQ(stored_items("n1")[1].kind, "human");
  EXPECT_EQ(stored_items("n1")[1].checklist.size(), 2u);
  EXPECT_EQ(success("set_action_kind", args("Ship the build", {{"kind", "  DECISION "}})), "null");
  EXPECT_EQ(stored_items("n1")[1].kind, "decision");
  EXPECT_TRUE(stored_items("n1")[1].checklist.empty());

  // Five steps go in and three are stored: texts are trimmed and blank ones dropped, but the
  // repeated "b" stays.
  EXPECT_EQ(success("set_checklist", args("Ship the build", {{"steps", {" a ", "", "  ", "b", "b"}}})), "null");
  auto list = stored_items("n1")[1].checklist;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "a");
  EXPECT_EQ(list[1].text, "b");
  EXPECT_EQ(list[2].text, "b");
  // Replacing the list starts it unticked.
  for (const auto& s : list) EXPECT_FALSE(s.done);

  // Ticking a step ticks every entry of that normalized text.
  EXPECT_EQ(success("set_checklist_step", args("Ship the build", {{"step", " B"}, {"done", true}})), "null");
  list = stored_items("n1")[1].checklist;
  EXPECT_FALSE(list[0].done);
  EXPECT_TRUE(list[1].done);
  EXPECT_TRUE(list[2].done);

  // A step the item lacks still succeeds, changes nothing and tells the page.
  const std::string before = stored_json("n1");
  EXPECT_EQ(success("set_checklist_step", args("Ship the build", {{"step", "nope"}, {"done", true}})), "null");
  // Compares the whole stored text, so a change to any other field of the list would show too.
  EXPECT_EQ(stored_json("n1"), before);

  EXPECT_EQ(success("set_checklist", args("Ship the build", {{"steps", json::array()}})), "null");
  EXPECT_TRUE(stored_items("n1")[1].checklist.empty());
  // Six successful commands, counting the tick that matched no step; the two refused kinds add
  // nothing.
  expect_notes_updated(6);
}

TEST_F(ActionCommands, FailuresChangeNothingAndSendNothing) {
  // Inserted directly as text that is not JSON, to stand for a note whose list cannot be read.
  add_note_json("bad", "{not a list");
  const std::string before = stored_json("n1");
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // The errors come from different stages: finding the item or note, checking its text, and
  // reading the arguments. One element of the wrong type, such as the 1 among the steps, refuses
  // the whole list.
  const std::vector<Case> cases = {
      {"set_action_done", {{"noteId", "n1"}, {"text", "Nothing like it"}, {"done", true}},
       "no action matching 'Nothing like it' in note n1"},
      {"set_action_owner", {{"noteId", "missing"}, {"text", "x"}, {"owner", "Mo"}},
       "note not found: Query returned no rows"},
      {"set_checklist", {{"noteId", "n1"}, {"text", "\t"}, {"steps", {"a"}}}, "action text is empty"},
      // Arguments are read before anything runs: missing, or of another JSON type.
      {"claim_action", {{"text", "Call Ana"}, {"owner", "Mo"}},
       "invalid args `noteId` for command `claim_action`: command claim_action missing required key noteId"},
      {"set_action_done", {{"noteId", "n1"}, {"text", "Call Ana"}, {"done", "yes"}},
       "invalid args `done` for command `set_action_done`: invalid type: string \"yes\", expected a boolean"},
      {"set_checklist", {{"noteId", "n1"}, {"text", "Call Ana"}, {"steps", {"a", 1}}},
       "invalid args `steps` for command `set_checklist`: invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.command, c.args.dump()), c.error) << c.command;
  EXPECT_EQ(stored_json("n1"), before);

  // A stored list that does not read is left byte for byte.
  auto refused = failure("set_action_done", R"({"noteId":"bad","text":"x","done":true})");
  // Pins that there is some error text, not its wording; the untouched column is what matters.
  EXPECT_NE(refused, "");
  EXPECT_EQ(stored_json("bad"), "{not a list");
  expect_notes_updated(0);
}

TEST_F(ActionCommands, DismissalIsRecordedEvenWhenTheNoteIsMissing) {
  EXPECT_EQ(failure("dismiss_action", R"({"noteId":"ghost","text":" Call Ana "})"),
            "note not found: Query returned no rows");
  // The row exists although the command failed, so the dismissal is written before the note is
  // looked up and is not rolled back. It is stored under the normalised text, trimmed and in lower
  // case.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions WHERE note_id='ghost' AND text_norm='call ana'"), 1);
  EXPECT_EQ(failure("dismiss_action", R"({"noteId":"n1","text":"  "})"), "action text is empty");
  expect_notes_updated(0);

  // Both matching items go; the dismissal keeps the text out of later writes.
  EXPECT_EQ(success("dismiss_action", args("CALL ANA")), "null");
  ASSERT_EQ(stored_items("n1").size(), 1u);
  EXPECT_EQ(stored_items("n1")[0].text, "Ship the build");
  // A text the note does not hold only records the dismissal.
  EXPECT_EQ(success("dismiss_action", args("Never said")), "null");
  EXPECT_EQ(stored_items("n1").size(), 1u);
  // The rows are "call ana" and "never said"; the one for the ghost note is filtered out by its
  // id.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions WHERE note_id='n1'"), 2);
  // The dismissal that removed no item still tells the page.
  expect_notes_updated(2);
}

TEST_F(ActionCommands, TheDeveloperHarnessRunsTheSameCommand) {
  // dev_invoke leaves the code alone when the tool cannot be run, so -1 cannot pass for an exit
  // code of 0.
  int code = -1;
  auto out = dev_invoke("set_action_status", args("Call Ana", {{"status", "doing"}}), &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "null\nevent notes-updated true\n");
  // Read through this test's own connection, which shows that the child process wrote to the same
  // database file.
  EXPECT_EQ(stored_items("n1")[0].status, "doing");
  out = dev_invoke("set_action_status", args("Call Ana", {{"status", "Doing"}}), &code);
  EXPECT_EQ(code, 1);
  // A refusal puts its error on standard output with exit code 1, and no event line follows.
  EXPECT_EQ(out, "unknown task status 'Doing'\n");
}

}  // namespace
