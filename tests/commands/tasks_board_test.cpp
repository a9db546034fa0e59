// The task board: its cards, tasks typed onto it and its stage columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/tasks_fixture.h"
#include "util/text.h"

namespace {

using vorda::testing::taskcmds::task;
using vorda::testing::taskcmds::TaskCommandsTest;
using nlohmann::json;

using BoardCommands = TaskCommandsTest;

// Exercises the board from three sides: tasks typed onto it, the card list gathered from the
// notes, and the stage columns kept per board. A typed task is stored as an ordinary action item
// in a note made for its board, so the listing finds it alongside items from other notes. Stages
// live apart from the notes in one settings value, and saving them sends no event. Commands run in
// sequence on one database, so later expectations build on earlier saves.
TEST_F(BoardCommands, ATaskTypedOntoTheBoardGoesIntoItsBoardNote) {
  EXPECT_EQ(success("add_board_task", R"({"text":"x","projectId":"all","status":"Nope"})"),
            R"({"kind":"human","noteId":"board::inbox","noteTitle":"Board","projectId":"","text":"x","done":false,)"
            R"("status":"todo"})");
  expect_notes_updated(1);
  // Joins six columns into one text so that a single query checks them; the empty slot after
  // "ready" is the blank project id.
  EXPECT_EQ(text_of("SELECT title || '|' || category || '|' || status || '|' || project_id || '|' || mind_map_json "
                    "|| '|' || tags_json FROM notes WHERE id='board::inbox'"),
            "Board|board|ready||[]|[]");

  // The first three fields go into the command; the rest are what the answer must hold.
  struct Case {
    std::string text, project, status;
    std::string note, answered_project, answered_status;
    bool done;
  };
  const std::vector<Case> cases = {
      {" y ", "", "done", "board::inbox", "", "done", true},
      {"z", "   ", " doing ", "board::inbox", "", "doing", false},
      {"p", " p1 ", "Doing", "board::p1", "p1", "todo", false},
      {"q", "p1", "   ", "board::p1", "p1", "todo", false},
  };
  for (const Case& c : cases) {
    auto answer = json::parse(
        success("add_board_task", json{{"text", c.text}, {"projectId", c.project}, {"status", c.status}}.dump()));
    EXPECT_EQ(answer["noteId"], c.note) << c.text;
    EXPECT_EQ(answer["projectId"], c.answered_project) << c.text;
    EXPECT_EQ(answer["status"], c.answered_status) << c.text;
    EXPECT_EQ(answer["done"], c.done) << c.text;
    EXPECT_EQ(answer["text"], vorda::text::trim(c.text));
    // The key is left out when there is no owner, not sent as an empty text.
    EXPECT_FALSE(answer.contains("owner"));
  }
  // The first task of a board made its note, the next ones were appended.
  EXPECT_EQ(stored_items("board::inbox").size(), 3u);
  ASSERT_EQ(stored_items("board::p1").size(), 2u);
  EXPECT_EQ(stored_items("board::p1")[1].text, "q");
  EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id='board::p1'"), "p1");
  // The first task plus the four cases, one event each.
  expect_notes_updated(5);
}

TEST_F(BoardCommands, ABlankTaskMakesNoBoardNote) {
  EXPECT_EQ(failure("add_board_task", R"({"text":"   ","projectId":"all","status":"todo"})"), "task text is empty");
  EXPECT_EQ(failure("add_board_task", R"({"text":"x","status":"todo"})"),
            "invalid args `projectId` for command `add_board_task`: command add_board_task missing required key "
            "projectId");
  // Neither refusal may leave an empty board note behind.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes"), 0);
  expect_notes_updated(0);
}

TEST_F(BoardCommands, TheCardsOfTheBoard) {
  success("add_board_task", R"({"text":"Board inbox task","projectId":"all","status":"todo"})");
  success("add_board_task", R"({"text":"Board project task","projectId":" p1 ","status":"doing"})");
  // Dated a day before "new", whose first item differs from this one just in case and a final full
  // stop.
  add_note("old", {task("Write the release notes"), task("Paint the fence", true, "doing")}, "Old",
           "2026-01-01T00:00:00+00:00");
  add_note("new", {task("write the release notes."), task("  "), task("Dismissed one")}, "New",
           "2026-01-02T00:00:00+00:00");
  // Written by SQL because dismiss_action would also take the item out of the note. Here it stays
  // stored, so the listing itself has to hide it.
  sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES ('new', 'dismissed one', '')");
  // This note and "busy" are dated after "new", and each holds an item that would otherwise be
  // listed; one is trashed, the other not ready.
  add_note("gone", {task("From the trash")}, "Gone", "2026-01-03T00:00:00+00:00");
  sql("UPDATE notes SET trashed=1 WHERE id='gone'");
  add_note("busy", {task("Not ready yet")}, "Busy", "2026-01-03T00:00:00+00:00");
  sql("UPDATE notes SET status='summarizing' WHERE id='busy'");

  auto cards = json::parse(success("list_actions", "{}"));
  std::vector<std::string> texts;
  for (const auto& c : cards) texts.push_back(c["text"]);
  // Open cards first (newest note first; of two near duplicates the newer stays), then done.
  ASSERT_EQ(texts.size(), 4u) << cards.dump();
  // Nine stored items come down to four cards: the older duplicate, the blank, the dismissed, the
  // trashed and the unready ones drop out. This card is last because its done flag decides the
  // order, although its status still says "doing".
  EXPECT_EQ(texts[3], "Paint the fence");
  EXPECT_EQ(cards[3]["status"], "doing");
  EXPECT_EQ(cards[3]["done"], true);
  // Looked up by text, because the test does not pin the order of the open cards.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "write the release notes."), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "Write the release notes"), texts.end());
  for (const auto& c : cards) {
    if (c["noteId"] == "board::p1") {
      EXPECT_EQ(c["noteTitle"], "Board");
      EXPECT_EQ(c["kind"], "human");
      EXPECT_EQ(c["projectId"], "p1");
      EXPECT_EQ(c["status"], "doing");
    }
    if (c["noteId"] == "board::inbox") {
      EXPECT_EQ(c["projectId"], "");
    }
  }
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Board inbox task"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Board project task"), texts.end());
  // Listing tells the page nothing.
  expect_notes_updated(2);
}

TEST_F(BoardCommands, StagesPerBoard) {
  const std::string defaults =
      R"([{"id":"todo","title":"To Do"},{"id":"doing","title":"Doing"},{"id":"done","title":"Done"}])";
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"all"})"), defaults);
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"proj::x"})"), defaults);

  // Two of the four stages survive: "Bad" is dropped for its capital and "ok" for its blank title.
  // Ids, titles and the board id are trimmed, so the list reads back under "proj::x".
  EXPECT_EQ(success("save_task_stages",
                    R"({"boardId":" proj::x ","stages":[{"id":" later ","title":" Later "},{"id":"Bad","title":"B"},)"
                    R"({"id":"ok","title":"  "},{"id":"now","title":"Now"}]})"),
            R"([{"id":"later","title":"Later"},{"id":"now","title":"Now"}])");
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"proj::x"})"),
            R"([{"id":"later","title":"Later"},{"id":"now","title":"Now"}])");
  // One value holds the lists of several boards, so comparing it whole also guards the boards a
  // refused save did not name.
  const std::string stored = text_of("SELECT value FROM settings WHERE key='task_stages'");

  struct Case {
    std::string stages;
    std::string error;
  };
  // Unusable stages are dropped before counting, so a list of nothing else is refused as empty.
  // Repeats are found after trimming: " a" and "a " clash. A missing title is an error, unlike a
  // blank one.
  const std::vector<Case> refused = {
      {"[]", "a board needs at least one stage"},
      {R"([{"id":"Bad","title":"x"},{"id":"","title":"y"}])", "a board needs at least one stage"},
      {R"([{"id":" a","title":"A"},{"id":"b","title":"B"},{"id":"a ","title":"A again"}])", "duplicate stage 'a'"},
      {R"([{"id":"a"}])",
       "invalid args `stages` for command `save_task_stages`: missing field `title`"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(failure("save_task_stages", R"({"boardId":"all","stages":)" + c.stages + "}"), c.error) << c.stages;
  }
  // Nothing was stored by the refused saves, and the other board kept its list.
  EXPECT_EQ(text_of("SELECT value FROM settings WHERE key='task_stages'"), stored);
  // A blank board id stands for "all", as the next read shows.
  EXPECT_EQ(success("save_task_stages", R"({"boardId":"","stages":[{"id":"x","title":"X"}]})"),
            R"([{"id":"x","title":"X"}])");
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"all"})"), R"([{"id":"x","title":"X"}])");
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"proj::x"})"),
            R"([{"id":"later","title":"Later"},{"id":"now","title":"Now"}])");

  // Stored lists that cannot serve give the defaults.
  sql("UPDATE settings SET value=?1 WHERE key='task_stages'",
      std::string(R"({"all":[],"proj::x":[{"id":"Upper","title":"U"}]})"));
  // An empty list, and one whose single id has a capital, both leave no usable stage.
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"all"})"), defaults);
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"proj::x"})"), defaults);
  sql("UPDATE settings SET value='not json' WHERE key='task_stages'");
  EXPECT_EQ(success("list_task_stages", R"({"boardId":"proj::x"})"), defaults);
  // Stage commands send no event.
  expect_notes_updated(0);
}

}  // namespace
