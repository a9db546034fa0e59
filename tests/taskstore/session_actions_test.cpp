/*
 * Checks, against a test database, how a session's stored task list is rebuilt from its notes and
 * how dismissals are copied from one note to another. SetUp stores a session whose list holds the
 * task "stale", so a test can tell a rewritten list from an untouched one. The tests insert notes
 * or dismissal rows, call the function under test, then read the stored rows back and compare
 * their contents.
 */
#include "taskstore/session_actions.h"

#include <gtest/gtest.h>

#include "records/action_item.h"
#include "store/store_fixture.h"

namespace vorda::taskstore {
namespace {

using records::ActionItem;

// Uses the program's own serializer, so the stored text has the form the reader expects. Text and
// done are set here; the other fields keep their defaults.
std::string tasks_json(std::initializer_list<std::pair<const char*, bool>> tasks) {
  std::vector<ActionItem> items;
  for (auto [text, done] : tasks) {
    ActionItem a;
    a.text = text;
    a.done = done;
    items.push_back(a);
  }
  return records::action_items_to_json(items);
}

class SessionActionsTest : public vorda::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The id 's' is also the default session of note(), so a test's notes belong to this session
    // unless it names another.
    sql("INSERT INTO sessions (id, started_at, status, action_items_json) VALUES ('s', 't', 'live', ?1)",
        tasks_json({{"stale", false}}));
  }
  // The defaults describe a note that counts for session 's': ready, not pinned, not trashed. A
  // test passes more arguments to break one of these conditions.
  void note(const std::string& id, const std::string& created, const std::string& items, const std::string& session = "s",
            const std::string& status = "ready", int pinned = 0, int trashed = 0) {
    sql("INSERT INTO notes (id, created_at, status, session_id, pinned, trashed, action_items_json)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        id, created, status, session, pinned, trashed, items);
  }
  // Marks a done task with a trailing "+", so one string carries both text and state: {"p2", true}
  // reads back as "p2+".
  std::vector<std::string> session_texts() {
    auto items = records::parse_action_items_json(text_of("SELECT action_items_json FROM sessions WHERE id='s'"));
    EXPECT_TRUE(items.ok()) << items.error();
    std::vector<std::string> out;
    if (items.ok())
      for (const auto& a : *items) out.push_back(a.text + (a.done ? "+" : ""));
    return out;
  }
};

TEST_F(SessionActionsTest, GathersTheTasksOfTheSessionsReadyNotesInListOrder) {
  // Pinned beats newer: this note is the oldest of the three but its tasks lead, and the rest
  // follow newest first. Within a note the stored order stays, so n1+ comes before n1, and the two
  // are not merged although their texts match.
  note("topic::old-pinned", "2026-01-01T00:00:00+00:00", tasks_json({{"p1", false}, {"p2", true}}), "s", "ready", 1);
  note("topic::newer", "2026-01-03T00:00:00+00:00", tasks_json({{"n1", true}, {"n1", false}}));
  note("topic::older", "2026-01-02T00:00:00+00:00", tasks_json({{"o1", false}}));
  // Left out: trashed, not ready, a digest, "live-digest" anywhere, a board, another session.
  note("topic::trashed", "2026-01-04", tasks_json({{"x1", false}}), "s", "ready", 0, 1);
  note("topic::error", "2026-01-04", tasks_json({{"x2", false}}), "s", "error");
  note("s::live-digest", "2026-01-04", tasks_json({{"x3", false}}));
  note("topic::live-digest-2", "2026-01-04", tasks_json({{"x4", false}}));
  note("board::inbox", "2026-01-04", tasks_json({{"x5", false}}));
  note("topic::other", "2026-01-04", tasks_json({{"x6", false}}), "other");
  // A note whose list does not read gives no tasks and changes nothing stored.
  note("topic::unreadable", "2026-01-01", "not json");

  ASSERT_TRUE(refresh_session_actions(*db, "s").ok());
  EXPECT_EQ(session_texts(), (std::vector<std::string>{"p1", "p2+", "n1+", "n1", "o1"}));
  EXPECT_EQ(text_of("SELECT action_items_json FROM notes WHERE id='topic::unreadable'"), "not json");
}

TEST_F(SessionActionsTest, ASessionWithoutUsableNotesGetsAnEmptyList) {
  note("topic::trashed", "2026-01-04", tasks_json({{"x1", false}}), "s", "ready", 0, 1);
  note("board::proj::a", "2026-01-04", tasks_json({{"x2", false}}));
  ASSERT_TRUE(refresh_session_actions(*db, "s").ok());
  // The refresh writes even when it gathers nothing; "stale" would still be here if it returned
  // early.
  EXPECT_EQ(text_of("SELECT action_items_json FROM sessions WHERE id='s'"), "[]");
  // No session with the id: nothing to write, no error.
  EXPECT_TRUE(refresh_session_actions(*db, "missing").ok());
}

TEST_F(SessionActionsTest, AFailingReadLeavesTheStoredListAsItIs) {
  note("topic::a", "2026-01-02", tasks_json({{"a1", false}}));
  note("topic::b", "2026-01-01", tasks_json({{"b1", false}}));
  // Only the whole-note read sees the transcript, so the list succeeds and the note read fails.
  sql("UPDATE notes SET transcript=x'00' WHERE id='topic::b'");
  // The list is ordered newest first, so topic::a comes before the note that fails. Its task a1
  // must not reach the session as half a result.
  Status s = refresh_session_actions(*db, "s");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Invalid column type Blob at index: 6, name: transcript");
  EXPECT_EQ(session_texts(), std::vector<std::string>{"stale"});
}

TEST_F(SessionActionsTest, CopiesDismissalsOnceAndKeepsTheReceiversOwn) {
  // Notes a and b both dismissed 'two', at different times, which shows whose time survives the
  // copy.
  sql("INSERT INTO dismissed_actions (note_id, text_norm, dismissed_at) VALUES"
      " ('a', 'one', 't1'), ('a', 'two', 't2'), ('b', 'two', 'tb'), ('c', 'one', 'tc')");
  // The second round must find its rows already there and neither fail nor add any.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(copy_dismissed_actions(*db, "a", "b").ok());
  // The inner SELECT sorts the rows first, so the joined text comes out in a fixed order.
  EXPECT_EQ(text_of("SELECT group_concat(note_id || ':' || text_norm || '@' || dismissed_at, ' ') FROM"
                    " (SELECT * FROM dismissed_actions ORDER BY note_id, text_norm)"),
            "a:one@t1 a:two@t2 b:one@t1 b:two@tb c:one@tc");
  ASSERT_TRUE(copy_dismissed_actions(*db, "nothing", "b").ok());
  // Five rows are the four inserted above plus b's copy of 'one'; a source without dismissals adds
  // none.
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM dismissed_actions"), 5);
}

}  // namespace
}  // namespace vorda::taskstore
