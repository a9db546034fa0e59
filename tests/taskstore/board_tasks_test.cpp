/*
 * Runs insert_board_task against a test database and checks which board note a task lands in,
 * which stage it gets, and what stays untouched when a task is refused. New tasks go in through
 * add, while items reads the stored JSON list back through the records parser, so the returned
 * card and the stored row are checked apart from each other. A board is one row in notes, with the
 * id board::inbox or "board::" plus the project. Raw SQL puts that row into states the next insert
 * has to cope with.
 */
#include "taskstore/board_tasks.h"

#include <gtest/gtest.h>

#include <thread>

#include "json/json.h"
#include "records/action_item.h"
#include "store/notes.h"
#include "store/store_fixture.h"
#include "util/time.h"

namespace vorda::taskstore {
namespace {

using records::ActionItem;

class BoardTasksTest : public vorda::testing::StoreTest {
 protected:
  // A failed insert is reported here and an empty card returned, so the test runs on to its own
  // expectations without reading the value of an error result.
  BoardTask add(std::string_view text, std::string_view project = "", std::string_view status = "") {
    auto r = insert_board_task(*db, text, project, status);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : BoardTask{};
  }
  std::vector<ActionItem> items(const std::string& note_id) {
    auto r = records::parse_action_items_json(text_of("SELECT action_items_json FROM notes WHERE id=?1", note_id));
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<ActionItem>{};
  }
};

TEST_F(BoardTasksTest, TheFirstTaskMakesTheInboxNote) {
  BoardTask card = add("  Ship it ", "all", "");
  EXPECT_EQ(json::to_text(card),
            R"({"kind":"human","noteId":"board::inbox","noteTitle":"Board","projectId":"","text":"Ship it",)"
            R"("done":false,"status":"todo"})");

  // The empty place between the two bars is project_id. In SQL, joining with NULL gives NULL, so a
  // column left unset would also break this comparison.
  EXPECT_EQ(text_of("SELECT title || '|' || category || '|' || status || '|' || project_id || '|' || trashed || '|' ||"
                    " pinned || '|' || tags_json || '|' || mind_map_json FROM notes WHERE id='board::inbox'"),
            "Board|board|ready||0|0|[]|[]");
  // The creation time differs on each run, so it is checked for its format and not for a value.
  EXPECT_TRUE(timefmt::parse_rfc3339(text_of("SELECT created_at FROM notes WHERE id='board::inbox'")).has_value());
  ActionItem expected;
  expected.text = "Ship it";
  expected.status = "todo";
  expected.kind = "human";
  EXPECT_EQ(items("board::inbox"), std::vector<ActionItem>{expected});
  // Beyond parsing to the same item, the stored text must be exactly what the serializer writes.
  EXPECT_EQ(text_of("SELECT action_items_json FROM notes"), records::action_items_to_json({expected}));

  // Board notes stay out of the note list and the full-text index.
  auto listed = store::list_notes(*db, false);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->empty());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts"), 0);
}

TEST_F(BoardTasksTest, ProjectsAndStatusesPickTheBoardAndTheStage) {
  struct Case {
    std::string project, status;
    std::string note_id, project_id, stored_status;
    bool done;
  };
  const std::string long_id(49, 'a');
  const Case cases[] = {
      {"", "", "board::inbox", "", "todo", false},
      {"   ", " doing ", "board::inbox", "", "doing", false},
      {"all", "done", "board::inbox", "", "done", true},
      {" proj::a ", "Doing", "board::proj::a", "proj::a", "todo", false},
      {"ALL", "in-review_2", "board::ALL", "ALL", "in-review_2", false},
      {"proj::a", "do ing", "board::proj::a", "proj::a", "todo", false},
      {"proj::a", long_id, "board::proj::a", "proj::a", "todo", false},
      {"proj::a", std::string(48, 'a'), "board::proj::a", "proj::a", std::string(48, 'a'), false},
  };
  for (const auto& c : cases) {
    BoardTask card = add("task", c.project, c.status);
    EXPECT_EQ(card.noteId, c.note_id) << c.project;
    EXPECT_EQ(card.projectId, c.project_id) << c.project;
    EXPECT_EQ(card.status, c.stored_status) << c.status;
    EXPECT_EQ(card.done, c.done) << c.status;
    // New tasks go to the end of the list, so the last item is the one just added.
    ActionItem last = items(c.note_id).back();
    EXPECT_EQ(last.status, c.stored_status) << c.status;
    EXPECT_EQ(last.done, c.done) << c.status;
    EXPECT_EQ(text_of("SELECT project_id FROM notes WHERE id=?1", c.note_id), c.project_id);
  }
  // The cases share one database: three rows go to the inbox, one to board::ALL and four to
  // board::proj::a, which makes three notes.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes"), 3);
  EXPECT_EQ(items("board::inbox").size(), 3u);
  EXPECT_EQ(items("board::proj::a").size(), 4u);
}

TEST_F(BoardTasksTest, LaterTasksAreAppendedToTheExistingNote) {
  add("First", "proj::p");
  // The same text is added twice on purpose, because a board keeps both and does not merge them.
  add("First", "proj::p", "doing");
  // The stored note keeps its own title, trash flag and project; the card still says "Board".
  sql("UPDATE notes SET title='Renamed', trashed=1, project_id='' WHERE id='board::proj::p'");
  // The note has to be found by its id: the row is now trashed and has no project_id, and the task
  // must still join the two already there.
  BoardTask card = add("Third", "proj::p");
  EXPECT_EQ(card.noteTitle, "Board");
  EXPECT_EQ(card.projectId, "proj::p");
  auto list = items("board::proj::p");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "First");
  EXPECT_EQ(list[1].text, "First");
  EXPECT_EQ(list[1].status, "doing");
  EXPECT_EQ(list[2].text, "Third");
  EXPECT_EQ(text_of("SELECT title || project_id || trashed FROM notes"), "Renamed1");
}

TEST_F(BoardTasksTest, RefusedTasksWriteNothing) {
  // The last text holds a no-break space, so trimming has to know more than the ASCII blanks.
  for (const char* blank : {"", "   ", "\t\u00a0\n"}) {
    auto r = insert_board_task(*db, blank, "all", "todo");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "task text is empty");
  }
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes"), 0);

  // A stored list that does not read is never replaced.
  for (const char* stored : {"not json", R"([{"text":"no done flag"}])", "[] x", ""}) {
    // Clearing the table lets each round store its own bad list under the same id. The four lists
    // are no JSON at all, an item without its done flag, an array with text after it, and an empty
    // string.
    sql("DELETE FROM notes");
    sql("INSERT INTO notes (id, created_at, status, action_items_json) VALUES ('board::inbox', 't', 'ready', ?1)",
        std::string(stored));
    auto r = insert_board_task(*db, "New", "", "");
    ASSERT_FALSE(r.ok()) << stored;
    EXPECT_EQ(r.error(), "the tasks stored in note board::inbox could not be read, so they were left as they are");
    EXPECT_EQ(text_of("SELECT action_items_json FROM notes"), stored);
  }
}

TEST_F(BoardTasksTest, TwoConnectionsAddingToANewBoardShareOneNote) {
  // A second handle on the same database file, so that each thread works through its own
  // connection.
  auto other = store::open_db(path);
  ASSERT_TRUE(other.ok()) << other.error();
  constexpr int kEach = 20;
  auto add_all = [](store::Db& d, const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) {
      // Both threads start on a board that does not exist yet, so they compete to create the note
      // as well as to append to it.
      auto r = insert_board_task(d, prefix + std::to_string(i), "proj::shared", "");
      ASSERT_TRUE(r.ok()) << r.error();
    }
  };
  std::thread a([&] { add_all(*db, "a"); });
  std::thread b([&] { add_all(**other, "b"); });
  a.join();
  b.join();
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes"), 1);
  // Each thread adds 20 tasks, so 40 must be there. If one connection wrote back a list it had
  // read before the other's append, the count would be lower.
  EXPECT_EQ(items("board::proj::shared").size(), 2u * kEach);
}

}  // namespace
}  // namespace vorda::taskstore
