/*
 * Checks how stored session rows become the values readers receive, and how an organize result is
 * saved. The tests insert rows with plain SQL, sessions before the notes and clips that name them
 * by id, then compare what the store functions return. Columns holding broken JSON or an odd type
 * must give empty fields and not a failed read.
 */
#include "store/chunks.h"
#include "store/organize_state.h"
#include "store/sessions.h"
#include "store_fixture.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;
namespace rec = vorda::records;

class SessionReadsTest : public StoreTest {
 protected:
  // Sets three columns only, so the title and the rest take the table's defaults; that is where
  // "Live session" comes from below.
  void session(const std::string& id, const std::string& started_at, const std::string& status = "ended") {
    sql("INSERT INTO sessions (id, started_at, status) VALUES (?1, ?2, ?3)", id, started_at, status);
  }
  void note(const std::string& id, const std::string& session_id, const std::string& title,
            const std::string& created_at, int trashed = 0) {
    sql("INSERT INTO notes (id, created_at, status, session_id, title, trashed) VALUES (?1, ?2, 'ready', ?3, ?4, ?5)",
        id, created_at, session_id, title, trashed);
  }
  // Clips share seq 0 and one timestamp, so within a session the counts can depend on status
  // alone.
  void clip(const std::string& id, const std::string& session_id, const std::string& status) {
    sql("INSERT INTO chunks (id, session_id, seq, audio_path, status, created_at) VALUES (?1, ?2, 0, 'a.wav', ?3, "
        "'2026-01-01T00:00:00+00:00')",
        id, session_id, status);
  }
  rec::SessionListItem listed(const std::string& id) {
    auto r = st::list_sessions(*db);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value, which a function
    // returning an item can't do. A failed read or missing row still fails the test, then yields
    // an empty item.
    EXPECT_TRUE(r.ok()) << r.error();
    for (const auto& s : r.value_or({})) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << id << " not listed";
    return {};
  }
};

TEST_F(SessionReadsTest, GetSessionReadsTheRowWithItsClipCounts) {
  session("s", "2026-01-01T00:00:00+00:00", "live");
  // Unreadable JSON of three kinds, a flag of 2, which must read as true, and a blob in a text
  // column, which must read as empty.
  sql("UPDATE sessions SET categories_json='not json', action_items_json='[{\"text\":\"a\"', calendar_json='',"
      " mind_map_json='[{\"label\":\"M\",\"children\":[]}]', organize_gave_up=2, organize_fails=3,"
      " scratch_pad=x'00'");
  int n = 0;
  // Pending and transcribing both count as pending, giving 2; the two done clips give 2; the error
  // clip is in neither count.
  for (const char* s : {"pending", "transcribing", "done", "done", "error"}) clip("c" + std::to_string(n++), "s", s);
  auto r = st::get_session(*db, "s");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->categories.empty());
  EXPECT_TRUE(r->action_items.empty());
  EXPECT_FALSE(r->calendar.has_value());
  ASSERT_EQ(r->mind_map.size(), 1u);
  EXPECT_EQ(r->chunks_pending, 2);
  EXPECT_EQ(r->chunks_done, 2);
  EXPECT_TRUE(r->organize_gave_up);
  EXPECT_EQ(r->organize_fails, 3);
  EXPECT_EQ(r->scratch_pad, "");
  EXPECT_EQ(r->title, "Live session");
  sql("UPDATE sessions SET organize_gave_up=0, categories_json='[\"work\",\"home\"]',"
      " calendar_json='{\"id\":\"e\",\"title\":\"Standup\",\"start\":\"s\",\"end\":\"e\"}'");
  r = st::get_session(*db, "s");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->organize_gave_up);
  EXPECT_EQ(r->categories, (std::vector<std::string>{"work", "home"}));
  ASSERT_TRUE(r->calendar.has_value());
  EXPECT_EQ(r->calendar->title, "Standup");
  EXPECT_EQ(st::get_session(*db, "nobody").error(), "Session not found.");

  auto live = st::get_live_session(*db);
  // The result wraps an optional, so having no live session is a successful read that holds
  // nothing, distinct from a failed one.
  ASSERT_TRUE(live.ok() && live->has_value());
  EXPECT_EQ((*live)->id, "s");
  sql("UPDATE sessions SET status='ended'");
  live = st::get_live_session(*db);
  ASSERT_TRUE(live.ok());
  EXPECT_FALSE(live->has_value());
}

TEST_F(SessionReadsTest, ListPreviewsCountsAndNoteTitle) {
  session("s", "2026-01-02T00:00:00+00:00");
  session("older", "2026-01-01T00:00:00+00:00");
  std::string summary;
  for (int i = 0; i < 300; ++i) summary += "ü";
  sql("UPDATE sessions SET summary=?1, live_transcript=?2 WHERE id='s'", summary, std::string(100, 't'));
  // The title comes from the newest note that qualifies. n2 has the default title, n3 is blank, n4
  // and n5 start with a date, n6 is trashed and the last is the live digest, so n1 wins although
  // it is the oldest. The count leaves out just the trashed note and the digest: 7 - 2 = 5.
  note("n1", "s", "Budget review", "2026-01-01T00:00:00+00:00");
  note("n2", "s", "Live session", "2026-01-02T00:00:00+00:00");
  note("n3", "s", "   ", "2026-01-03T00:00:00+00:00");
  note("n4", "s", "2024-05-01 call", "2026-01-04T00:00:00+00:00");
  note("n5", "s", "12/05 sync", "2026-01-05T00:00:00+00:00");
  note("n6", "s", "Trashed one", "2026-01-06T00:00:00+00:00", 1);
  note("s::live-digest", "s", "Digest", "2026-01-07T00:00:00+00:00");
  clip("c1", "s", "pending");
  clip("c2", "s", "done");
  auto s = listed("s");
  EXPECT_EQ(s.summary_preview, std::string(summary.begin(), summary.begin() + 280));  // 140 two-byte characters
  EXPECT_EQ(s.transcript_preview, std::string(100, 't'));
  EXPECT_EQ(s.note_title, "Budget review");
  EXPECT_EQ(s.note_count, 5);
  EXPECT_EQ(s.chunks_pending, 1);
  EXPECT_EQ(s.chunks_done, 1);

  // With one digit before the slash the title is not taken for a date, so this newer note replaces
  // n1.
  note("n7", "s", "3/12 sync", "2026-01-08T00:00:00+00:00");
  EXPECT_EQ(listed("s").note_title, "3/12 sync");
  // A lone tab counts as a title, unlike the spaces of n3.
  note("n8", "s", "\t", "2026-01-09T00:00:00+00:00");
  EXPECT_EQ(listed("s").note_title, "\t");

  // Only a string title inside a JSON object is shown; the other four forms give an empty title
  // and the session stays listed.
  const std::pair<const char*, const char*> calendars[] = {
      {"{\"title\":\"Standup\"}", "Standup"}, {"{\"title\":5}", ""}, {"[]", ""}, {"", ""}, {"{bad", ""}};
  for (const auto& [cal, title] : calendars) {
    sql("UPDATE sessions SET calendar_json=?1 WHERE id='s'", std::string(cal));
    EXPECT_EQ(listed("s").calendar_title, title) << cal;
  }
  auto all = st::list_sessions(*db);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, "s");
  EXPECT_EQ((*all)[1].note_title, "");
}

TEST_F(SessionReadsTest, OrganizeResultIsSavedWithItsProgress) {
  session("s", "2026-01-01T00:00:00+00:00", "live");
  rec::ActionItem a;
  a.text = "Send the draft";
  ASSERT_TRUE(st::save_session_organize_result(*db, "s", "Planning", "We planned.", {"work", "q3"}, {a},
                                               {{"Plan", {}}}, 57)
                  .ok());
  EXPECT_EQ(text_of("SELECT title || '|' || summary || '|' || categories_json || '|' || transcript_chars_organized || "
                    "'|' || mind_map_json FROM sessions"),
            "Planning|We planned.|[\"work\",\"q3\"]|57|[{\"label\":\"Plan\",\"children\":[]}]");
  EXPECT_EQ(int_of("SELECT last_organized_at IS NOT NULL FROM sessions"), 1);
  auto in = st::get_session_organize_input(*db, "s");
  ASSERT_TRUE(in.ok());
  // rfind limited to position 0 can match only at the start, so this checks a prefix and leaves
  // the later fields open.
  EXPECT_EQ(in->action_items_json.rfind("[{\"text\":\"Send the draft\",\"done\":false,", 0), 0u) << in->action_items_json;
}

}  // namespace
