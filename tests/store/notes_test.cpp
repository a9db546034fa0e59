/*
 * Checks how notes are read back, singly and in lists, and how the chat, the mind map and the
 * full-text mirror are written. The tests put odd values into the columns with raw SQL and then
 * call the store, so they fix which bad values read as empty, which are repaired for display and
 * which fail. Lists and views tolerate bad fields where the strict single read reports an error.
 * The mirror tests work inside transactions and follow a note through notes_fts and its companion
 * table note_fts_rows.
 */
#include "store/notes.h"

#include <algorithm>

#include "store_fixture.h"
#include "util/text.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;
namespace rec = vorda::records;

class NotesTest : public StoreTest {
 protected:
  // Writes the notes row only; a test that needs a mirror row has to add it.
  void note(const std::string& id, const std::string& created_at = "2026-01-01T00:00:00+00:00",
            const std::string& status = "ready") {
    sql("INSERT INTO notes (id, created_at, status, title) VALUES (?1, ?2, ?3, 'Title ' || ?1)", id, created_at, status);
  }
  // The column name is pasted into the SQL and the value is bound as a string, even for a number.
  void set(const std::string& id, const std::string& column, const std::string& value) {
    sql("UPDATE notes SET " + column + "=?2 WHERE id=?1", id, value);
  }
  // Returns the ids in list order, and on each call also checks the narrow read against the full
  // one. Both sets of pairs are sorted first, so the order of the narrow read is not tested here.
  std::vector<std::string> listed(bool trashed) {
    auto r = st::list_notes(*db, trashed);
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::string> ids;
    std::vector<std::pair<std::string, std::string>> titles;
    for (const auto& n : r.value_or({})) {
      ids.push_back(n.id);
      titles.emplace_back(n.id, n.title);
    }
    // The narrow read of ids and titles holds the same notes with the same titles.
    auto narrow = st::list_note_titles(*db, trashed);
    EXPECT_TRUE(narrow.ok()) << narrow.error();
    auto read = narrow.value_or({});
    std::sort(titles.begin(), titles.end());
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, titles);
    return ids;
  }
  // Looks among untrashed notes only. A note that is not listed fails the test but does not stop
  // it, and the caller gets an empty item.
  rec::NoteListItem item(const std::string& id) {
    auto r = st::list_notes(*db, false);
    for (const auto& n : r.value_or({})) {
      if (n.id == id) return n;
    }
    ADD_FAILURE() << id << " not listed";
    return {};
  }
};

TEST_F(NotesTest, GetNoteReadsEveryFieldAndFallsBackOnUnreadableJson) {
  note("n");
  sql("UPDATE notes SET status_message='m', duration_secs=42, transcript='tr', summary='su',"
      " action_items_json='[{\"text\":\"Call Bob\",\"done\":true}]', mind_map_json='[{\"label\":\"A\",\"children\":[]}]',"
      " audio_path='a.wav', category='work', session_id='s', pinned=1, trashed=0, tags_json='[\"x\",\"y\"]',"
      " mind_map_confidence=70, project_id='p', lens='meetings',"
      " calendar_json='{\"id\":\"e\",\"title\":\"Standup\",\"start\":\"1\",\"end\":\"2\"}', kelpwise_note_id='k'"
      " WHERE id='n'");
  auto n = st::get_note(*db, "n");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(n->title, "Title n");
  EXPECT_EQ(n->duration_secs, 42);
  ASSERT_EQ(n->action_items.size(), 1u);
  EXPECT_EQ(n->action_items[0].text, "Call Bob");
  EXPECT_TRUE(n->action_items[0].done);
  ASSERT_EQ(n->mind_map.size(), 1u);
  EXPECT_EQ(n->mind_map[0].label, "A");
  EXPECT_TRUE(n->pinned);
  EXPECT_FALSE(n->trashed);
  EXPECT_EQ(n->tags, (std::vector<std::string>{"x", "y"}));
  ASSERT_TRUE(n->calendar.has_value());
  EXPECT_EQ(n->calendar->title, "Standup");
  EXPECT_EQ(n->kelpwise_note_id, "k");

  // Five kinds of bad value: a cut-off array, plain text, an object in place of an array, an empty
  // string and a blob. Each reads as empty, and the note itself still loads.
  sql("UPDATE notes SET action_items_json='[{\"text\":', mind_map_json='nope', tags_json='{\"a\":1}',"
      " calendar_json='', kelpwise_note_id=x'6b' WHERE id='n'");
  n = st::get_note(*db, "n");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_TRUE(n->action_items.empty());
  EXPECT_TRUE(n->mind_map.empty());
  EXPECT_TRUE(n->tags.empty());
  EXPECT_FALSE(n->calendar.has_value());
  EXPECT_EQ(n->kelpwise_note_id, "");
  sql("UPDATE notes SET tags_json='[1,2]', calendar_json=x'7b7d' WHERE id='n'");
  n = st::get_note(*db, "n");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_TRUE(n->tags.empty());

  // Bad JSON is forgiven but a wrong number type is not. SQLite keeps 1.5 as a REAL even under
  // integer affinity, because it has no exact integer form.
  sql("UPDATE notes SET duration_secs=1.5 WHERE id='n'");
  auto bad = st::get_note(*db, "n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid column type Real at index: 5, name: duration_secs");
  EXPECT_EQ(st::get_note(*db, "missing").error(), "Note not found.");
}

TEST_F(NotesTest, PreviewsAndTitlesOfTheList) {
  std::string long_summary;
  // Mixes three-byte and two-byte characters, so that a cut by bytes would show: the first 140
  // characters take 47 * 3 + 93 * 2 = 327 bytes.
  for (int i = 0; i < 300; ++i) long_summary += (i % 3 ? "ж" : "語");
  note("long");
  set("long", "summary", long_summary);
  note("exact");
  set("exact", "summary", std::string(140, 's'));
  // For a note in error the preview comes from the status message, cut to 140, while the message
  // field stays whole at 150.
  note("err", "2026-01-01T00:00:00+00:00", "error");
  set("err", "status_message", std::string(150, 'e'));
  note("Err", "2026-01-01T00:00:00+00:00", "Error");
  set("Err", "status_message", "hidden");
  note("busy", "2026-01-01T00:00:00+00:00", "summarizing");
  note("untitled");
  set("untitled", "title", "");
  // Only an empty title gets the placeholder; a single space is kept. The placeholder belongs to
  // the list, and get_note still returns the empty title.
  note("blank");
  set("blank", "title", " ");

  EXPECT_EQ(item("long").summary_preview, vorda::text::cut_chars(long_summary, 140));
  EXPECT_GT(item("long").summary_preview.size(), 140u);
  EXPECT_EQ(item("exact").summary_preview, std::string(140, 's'));
  EXPECT_EQ(item("err").summary_preview, std::string(140, 'e'));
  EXPECT_EQ(item("err").status_message, std::string(150, 'e'));
  EXPECT_EQ(item("busy").summary_preview, "Processing\u2026");
  EXPECT_EQ(item("untitled").title, "Untitled note");
  EXPECT_EQ(item("blank").title, " ");
  EXPECT_EQ(st::get_note(*db, "untitled")->title, "");
  // "Error" is not a status the list knows.
  auto ids = listed(false);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "Err"), 0);
  EXPECT_TRUE(st::note_exists(*db, "Err").value_or(false));
}

TEST_F(NotesTest, WhatTheListsShowAndInWhichOrder) {
  note("old", "2026-01-01T00:00:00+00:00");
  note("new", "2026-01-03T00:00:00+00:00");
  // The oldest date of all, so it can come first only by being pinned.
  note("pinned_old", "2025-01-01T00:00:00+00:00");
  set("pinned_old", "pinned", "1");
  sql("UPDATE notes SET pinned=1 WHERE id='pinned_old'");
  note("trashed", "2026-01-02T00:00:00+00:00");
  sql("UPDATE notes SET trashed=1 WHERE id='trashed'");
  // These rows are newer than the ordinary ones, so any that slipped through would show at once.
  // The upper-case BOARD prefix is left out like the lower-case one, and so is an empty status.
  note("s::live-digest", "2026-01-05T00:00:00+00:00");
  note("board::inbox", "2026-01-05T00:00:00+00:00");
  note("BOARD::p1", "2026-01-05T00:00:00+00:00");
  note("weird", "2026-01-05T00:00:00+00:00", "");
  note("dt::live-digest", "2026-01-05T00:00:00+00:00");
  sql("UPDATE notes SET trashed=1 WHERE id='dt::live-digest'");
  EXPECT_EQ(listed(false), (std::vector<std::string>{"pinned_old", "new", "old"}));
  EXPECT_EQ(listed(true), (std::vector<std::string>{"trashed"}));

  auto recent = st::recent_note_details(*db, 8);
  ASSERT_TRUE(recent.ok());
  ASSERT_EQ(recent->size(), 3u);
  EXPECT_EQ((*recent)[0].id, "pinned_old");
  auto two = st::recent_note_details(*db, 2);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->size(), 2u);

  // A field of one note that does not read counts as absent; the list is whole. A note whose id
  // does not read is left out (nothing could open it by that id).
  sql("UPDATE notes SET category=x'41', title=CAST(x'4fff' AS TEXT) WHERE id='old'");
  sql("INSERT INTO notes (id, title, created_at, status) VALUES (CAST(x'ff' AS TEXT), 'Lost', '2026-01-04', 'ready')");
  auto read = st::list_notes(*db, false);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ(read->at(2).id, "old");
  EXPECT_EQ(read->at(2).category, "");
  EXPECT_EQ(read->at(2).title, "O\uFFFD");
  // Read strictly, the note still fails: a read for a change never takes the U+FFFD form.
  EXPECT_EQ(st::get_note(*db, "old").error(),
            "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 1");
  EXPECT_EQ(st::view_note(*db, "old")->title, "O\uFFFD");
}

TEST_F(NotesTest, ChatIsCappedAndAnUnreadableChatIsNeverReplaced) {
  note("n");
  EXPECT_TRUE(st::get_note_chat(*db, "n").value_or({{"x", "y", {}}}).empty());
  std::vector<rec::ChatTurn> chat;
  // Turns 1 to 45 against a cap of 40: the oldest five go, so the stored chat starts at turn 6.
  for (int i = 1; i <= 45; ++i) chat.push_back({i % 2 ? "user" : "assistant", "turn " + std::to_string(i), {}});
  ASSERT_TRUE(st::save_note_chat(*db, "n", chat).ok());
  auto back = st::get_note_chat(*db, "n");
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back->size(), 40u);
  EXPECT_EQ(back->front().text, "turn 6");
  EXPECT_EQ(back->back().text, "turn 45");
  ASSERT_TRUE(st::save_note_chat(*db, "n", {}).ok());
  EXPECT_EQ(text_of("SELECT chat_json FROM notes WHERE id='n'"), "[]");

  set("n", "chat_json", "[{\"role\":\"user\",");
  EXPECT_TRUE(st::get_note_chat(*db, "n").value_or({{"x", "y", {}}}).empty());
  // Reading a damaged chat gives an empty one, so a save built on that reading would wipe the
  // stored text. The save therefore checks what is stored and refuses.
  auto refused = st::save_note_chat(*db, "n", chat);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), st::kStoredChatUnreadableText);
  EXPECT_EQ(text_of("SELECT chat_json FROM notes WHERE id='n'"), "[{\"role\":\"user\",");

  EXPECT_EQ(st::get_note_chat(*db, "missing").error(), "Query returned no rows");
  // For an unknown id the read fails but the save succeeds without effect.
  EXPECT_TRUE(st::save_note_chat(*db, "missing", chat).ok());
}

TEST_F(NotesTest, MindMapConfidenceIsClampedIntoTheMessage) {
  note("n");
  rec::MindMap map{{"Root", {{"Leaf", {}}}}};
  // Pairs of given and stored confidence; the message must show the clamped number, so 140 gives
  // "Mind map 100%".
  const std::pair<std::int64_t, std::int64_t> cases[] = {{140, 100}, {-5, 0}, {73, 73}};
  for (const auto& [given, stored] : cases) {
    ASSERT_TRUE(st::set_note_mind_map(*db, "n", map, given).ok());
    EXPECT_EQ(int_of("SELECT mind_map_confidence FROM notes WHERE id='n'"), stored);
    EXPECT_EQ(text_of("SELECT status_message FROM notes WHERE id='n'"), "Mind map " + std::to_string(stored) + "%");
  }
  EXPECT_EQ(text_of("SELECT mind_map_json FROM notes WHERE id='n'"),
            "[{\"label\":\"Root\",\"children\":[{\"label\":\"Leaf\",\"children\":[]}]}]");
}

TEST_F(NotesTest, TheMirrorIsReplacedWhole) {
  note("n");
  // Both calls share one transaction, so the second must find and replace the row the first has
  // just written.
  auto r = db->transact([](st::Conn& c) -> vorda::Status {
    st::replace_note_fts(c, "n", "first", "alpha", "one");
    st::replace_note_fts(c, "n", "second", "beta", "two");
    return {};
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id='n'"), 1);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'alpha'"), 0);
  EXPECT_EQ(text_of("SELECT note_id FROM notes_fts WHERE notes_fts MATCH 'beta'"), "n");
}

TEST_F(NotesTest, TheMirrorRowIsFoundThroughItsIndexEntryAndKeepsItsPlace) {
  mirror("n", "first", "alpha", "one");
  // A second note shows that work on n leaves its neighbours alone.
  mirror("m", "other", "gamma", "three");
  // note_fts_rows holds the rowid of each note's row in notes_fts; the two must agree, or a
  // rewrite would land on another note's row.
  const std::int64_t rowid = int_of("SELECT fts_rowid FROM note_fts_rows WHERE note_id='n'");
  EXPECT_EQ(int_of("SELECT rowid FROM notes_fts WHERE note_id='n'"), rowid);
  mirror("n", "second", "beta", "two");
  EXPECT_EQ(int_of("SELECT fts_rowid FROM note_fts_rows WHERE note_id='n'"), rowid);
  EXPECT_EQ(text_of("SELECT title || '|' || transcript || '|' || summary FROM notes_fts WHERE rowid=?1", rowid),
            "second|beta|two");

  ASSERT_TRUE(db->transact([](st::Conn& c) -> vorda::Status {
                  st::delete_note_fts(c, "n");
                  // Removing an id that has no mirror row does nothing and does not fail the
                  // transaction.
                  st::delete_note_fts(c, "never-mirrored");
                  return {};
                }).ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id='n'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM note_fts_rows WHERE note_id='n'"), 0);
  EXPECT_EQ(text_of("SELECT group_concat(note_id) FROM notes_fts"), "m");
  EXPECT_EQ(text_of("SELECT group_concat(note_id) FROM note_fts_rows"), "m");
}

}  // namespace
