/*
 * Checks how a note that comes from the cloud is written into the local notes table: the mapping
 * of its status, the plain insert, and the merge with a note that may already be there. The
 * fixture writes a local row and its search copy with values that differ from those of the cloud
 * record, so one column read back tells which side it came from. A test prepares the local row
 * first, as a merge of an unknown id inserts it, then changes a few fields of the cloud record,
 * merges, and compares the answer, the columns and the search row.
 */
#include "store/cloud_notes.h"

#include "records/action_item.h"
#include "store/notes.h"
#include "store_fixture.h"

namespace {

using vorda::records::ActionItem;
using vorda::records::CalendarEvent;
using vorda::records::NoteDetail;
using vorda::testing::StoreTest;
namespace st = vorda::store;

// Gives a record in which the compared fields differ from what local() stores (40 against 90 for
// the confidence, "work" against "home"). The fields left out, such as audio_path, calendar,
// pinned and trashed, keep their defaults until a test sets them.
NoteDetail cloud_note(const std::string& id) {
  NoteDetail n;
  n.id = id;
  n.title = "Cloud title";
  n.created_at = "2026-02-01T09:00:00+00:00";
  n.status = "filed";
  n.status_message = "From the phone";
  n.duration_secs = 30;
  n.transcript = "cloud transcript words";
  n.summary = "Cloud summary";
  n.action_items = {ActionItem{.text = "Call Bob", .done = false}};
  n.mind_map = {{.label = "Root", .children = {{.label = "Leaf"}}}};
  n.category = "work";
  n.session_id = "cs";
  n.tags = {"alpha", "beta"};
  n.mind_map_confidence = 40;
  n.project_id = "p1";
  n.lens = "meetings";
  n.kelpwise_note_id = "k1";
  return n;
}

CalendarEvent event(const std::string& id) {
  return CalendarEvent{.id = id, .title = "Standup", .start = "2026-02-01T09:00", .end = "2026-02-01T09:15"};
}

class CloudNotesTest : public StoreTest {
 protected:
  // A local note with the given transcript, summary, status and audio path.
  void local(const std::string& id, const std::string& transcript, const std::string& summary,
             const std::string& status = "ready", const std::string& audio = "") {
    // Written as plain SQL so that a test can start from any status or audio path, including ones
    // the store's own functions would not produce in one step.
    sql("INSERT INTO notes (id, title, created_at, status, status_message, duration_secs, transcript, summary,\n"
        "audio_path, category, session_id, mind_map_confidence, project_id, lens, kelpwise_note_id)\n"
        "VALUES (?1, 'Local title', '2026-01-01T00:00:00+00:00', ?2, 'local msg', 99, ?3, ?4, ?5, 'home', 'ls',\n"
        "90, 'lp', 'ideas', 'lk')",
        id, status, transcript, summary, audio);
    // The INSERT above writes the notes row alone; the search row that fts() and fts_rows() read
    // has to be made separately.
    mirror(id, "Local title", transcript, summary);
  }
  // The second argument is pasted into the SQL as an expression, not bound, so a caller can join
  // several columns with || in one check. The CAST lets integer columns such as trashed be read as
  // text.
  std::string col(const std::string& id, const std::string& c) {
    return text_of("SELECT CAST(" + c + " AS TEXT) FROM notes WHERE id=?1", id);
  }
  std::string fts(const std::string& id) {
    return text_of("SELECT title || '|' || transcript || '|' || summary FROM notes_fts WHERE note_id=?1", id);
  }
  std::int64_t fts_rows(const std::string& id) { return int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id=?1", id); }
  // Answers whether the merge wrote anything. An error also answers false, but has by then failed
  // the test with its text.
  bool merge(const NoteDetail& n) {
    auto r = st::merge_cloud_note(*db, n);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r;
  }
};

TEST(CloudStatus, MapsTrimmedStatusExactly) {
  // Spaces, tabs and line ends around the status are dropped, and a status blank after that counts
  // as ready. The match is by case: "filed" becomes "ready", while "Filed" passes through as it
  // is, like any word without a mapping.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" filed ", "ready"},  {"filed", "ready"},      {"", "ready"},        {" \t", "ready"},
      {"filing", "summarizing"}, {"recorded", "pending"}, {"Filed", "Filed"}, {"error", "error"},
      {" ready\n", "ready"}, {"transcribing", "transcribing"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(st::normalize_cloud_status(in), out) << "'" << in << "'";
}

TEST(CloudCalendar, WritesTheStoredForm) {
  auto ev = event("e1");
  auto text = st::calendar_json_text(ev);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, vorda::records::write_calendar_event_json(ev));
  EXPECT_EQ(vorda::records::parse_calendar_event_json(*text).value(), ev);
}

TEST_F(CloudNotesTest, InsertStoresTheRecordWithoutItsAudioPath) {
  NoteDetail n = cloud_note("c1");
  n.status = " filed ";
  n.audio_path = "/phone/rec.wav";
  // Stored as given: the comparison below expects 250 back, not a value cut to some range.
  n.mind_map_confidence = 250;
  n.pinned = true;
  auto r = st::insert_cloud_note(*db, n);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(*r);
  auto got = st::get_note(*db, "c1");
  ASSERT_TRUE(got.ok()) << got.error();
  // Starting from the whole record means that a field lost on the way fails the comparison; just
  // the two fields changed here may differ from the input.
  NoteDetail want = n;
  want.status = "ready";
  want.audio_path = "";
  EXPECT_EQ(*got, want);
  EXPECT_EQ(col("c1", "calendar_json"), "");
  // The brackets are needed because || binds tighter than IS NULL. The row starts with no refine
  // attempts, no embedding and an empty chat.
  EXPECT_EQ(col("c1", "mindmap_refine_attempts || '|' || (embedding IS NULL) || '|' || chat_json"), "0|1|[]");
  EXPECT_EQ(fts("c1"), "Cloud title|cloud transcript words|Cloud summary");
  EXPECT_EQ(fts_rows("c1"), 1);

  // With an event it is stored in its JSON form; statuses are mapped.
  NoteDetail m = cloud_note("c2");
  m.status = "recorded";
  m.calendar = event("e1");
  // With value_or(false) both an error and the answer "not inserted" stop the test.
  ASSERT_TRUE(st::insert_cloud_note(*db, m).value_or(false));
  EXPECT_EQ(col("c2", "status"), "pending");
  EXPECT_EQ(col("c2", "calendar_json"), vorda::records::write_calendar_event_json(*m.calendar));
}

TEST_F(CloudNotesTest, InsertLeavesAnExistingNoteAloneTrashedOrNot) {
  local("a", "local words", "Local summary");
  local("t", "local words", "Local summary");
  // A trashed note still holds its id, so the insert must answer false for it as well, without an
  // error and without bringing it back.
  sql("UPDATE notes SET trashed=1 WHERE id='t'");
  for (const char* id : {"a", "t"}) {
    auto r = st::insert_cloud_note(*db, cloud_note(id));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(*r) << id;
    EXPECT_EQ(col(id, "title"), "Local title");
    EXPECT_EQ(fts(id), "Local title|local words|Local summary");
  }
}

TEST_F(CloudNotesTest, MergeInsertsAMissingNote) {
  EXPECT_TRUE(merge(cloud_note("new")));
  EXPECT_EQ(col("new", "title || '|' || status"), "Cloud title|ready");
  EXPECT_EQ(fts_rows("new"), 1);
}

TEST_F(CloudNotesTest, NoteWithAudioOnlyFollowsTheTrashFlag) {
  local("a", "abc", "", "recorded", "/audio/a.wav");
  NoteDetail c = cloud_note("a");
  // At 30 characters against 3 this transcript would win over a note without audio; the local
  // audio path is what keeps the local text here.
  c.transcript = "a much longer cloud transcript";
  EXPECT_FALSE(merge(c));  // equal flags: nothing written
  EXPECT_EQ(col("a", "title || '|' || status_message"), "Local title|local msg");
  c.trashed = true;
  EXPECT_TRUE(merge(c));
  // Only the flag and its message move; title and transcript stay local although the cloud record
  // carries others.
  EXPECT_EQ(col("a", "trashed || '|' || status_message || '|' || title || '|' || transcript"),
            "1|Trashed|Local title|abc");
  c.trashed = false;
  EXPECT_TRUE(merge(c));
  EXPECT_EQ(col("a", "trashed || '|' || status_message"), "0|Restored");
  EXPECT_EQ(fts("a"), "Local title|abc|");
}

TEST_F(CloudNotesTest, WhenTheCloudCopyReplacesTheLocalNote) {
  struct Case {
    const char* name;
    std::string local_transcript, local_summary, local_status;
    std::string cloud_transcript, cloud_summary, cloud_status;
    bool full;
  };
  // Lengths decide first: 4 over 3 replaces, 4 against 4 does not. A blank local summary gives way
  // to a cloud one even if the transcript is shorter (2 against 4). A local note still recorded,
  // summarizing or pending gives way when the cloud status maps to ready, so " " replaces it and
  // "filing" does not; "error" is not such a status. Spaces do not count as transcript: two of
  // them lose to "a".
  const std::vector<Case> cases = {
      {"longer cloud transcript", "abc", "S", "ready", "abcd", "", "recorded", true},
      {"equal lengths, local summary", "abcd", "S", "ready", "wxyz", "C", "recorded", false},
      {"shorter cloud transcript", "abcdef", "S", "ready", "abc", "C", "filed", false},
      {"local summary of spaces", "abcd", "   ", "ready", "ab", "C", "recorded", true},
      {"both summaries blank", "abcd", " ", "ready", "ab", "", "recorded", false},
      {"unfinished local, cloud filed", "a longer local transcript", "S", "recorded", "ab", "C", "filed", true},
      {"unfinished local, cloud ready-ish", "a longer local transcript", "S", "summarizing", "ab", "C", " ", true},
      {"unfinished local, cloud filing", "a longer local transcript", "S", "pending", "ab", "C", "filing", false},
      {"blank local transcript", "  ", "S", "ready", "a", "C", "filed", true},
      {"local error note", "a longer local transcript", "S", "error", "ab", "C", "filed", false},
  };
  int i = 0;
  for (const auto& k : cases) {
    // A new id for each case keeps the rows of earlier cases out of the merge.
    std::string id = "n" + std::to_string(i++);
    local(id, k.local_transcript, k.local_summary, k.local_status);
    NoteDetail c = cloud_note(id);
    c.transcript = k.cloud_transcript;
    c.summary = k.cloud_summary;
    c.status = k.cloud_status;
    EXPECT_EQ(merge(c), k.full) << k.name;
    EXPECT_EQ(col(id, "title"), k.full ? "Cloud title" : "Local title") << k.name;
  }
}

TEST_F(CloudNotesTest, FullUpdateColumns) {
  local("n", "abc", "Local summary");
  // Puts recognisable values into columns that the merge should either replace (action items,
  // pinned) or leave alone (attempts, embedding).
  sql("UPDATE notes SET action_items_json='[{\"text\":\"old\",\"done\":false}]', chat_json='[]',\n"
      "mindmap_refine_attempts=2, pinned=1, embedding=x'00'\n"
      "WHERE id='n'");
  NoteDetail c = cloud_note("n");
  c.title = "   ";
  c.status_message = "";
  c.action_items = {};
  c.duration_secs = 0;
  c.category = "";
  c.session_id = " ";
  c.project_id = "";
  c.lens = "";
  c.kelpwise_note_id = "";
  c.pinned = false;
  c.transcript = "abcd  ";
  c.summary = "  Cloud summary  ";
  EXPECT_TRUE(merge(c));
  // A blank title and a duration of 0 leave the local values, whereas an empty status message
  // replaces the local one. The transcript is stored with its trailing spaces.
  EXPECT_EQ(col("n", "title || '|' || status || '|' || status_message || '|' || duration_secs || '|' || transcript"),
            "Local title|ready||99|abcd  ");
  // An empty list of action items is a value and replaces the old list; the empty category and the
  // session id of one space are not, and the local ones stay.
  EXPECT_EQ(col("n", "summary || '|' || action_items_json || '|' || category || '|' || session_id"),
            "  Cloud summary  |[]|home|ls");
  // The pin follows the cloud record from 1 to 0, while the local confidence of 90 stands against
  // the cloud's 40.
  EXPECT_EQ(col("n", "pinned || '|' || trashed || '|' || tags_json || '|' || mind_map_confidence"),
            "0|0|[\"alpha\",\"beta\"]|90");
  EXPECT_EQ(col("n", "project_id || '|' || lens || '|' || kelpwise_note_id || '|' || calendar_json"), "lp|ideas|lk|");
  EXPECT_EQ(col("n", "created_at || '|' || mindmap_refine_attempts || '|' || hex(embedding) || '|' || audio_path"),
            "2026-01-01T00:00:00+00:00|2|00|");
  EXPECT_EQ(col("n", "mind_map_json"), vorda::records::mind_map_to_json(c.mind_map));
  // The search row holds the title that was kept, not the blank one the cloud sent.
  EXPECT_EQ(fts("n"), "Local title|abcd  |  Cloud summary  ");
  EXPECT_EQ(fts_rows("n"), 1);
}

TEST_F(CloudNotesTest, FullUpdateCalendar) {
  auto ev = event("local-ev");
  auto cloud_ev = event("cloud-ev");
  // One character of transcript loses to the cloud's text, so each merge in this test is a full
  // update and only the calendar rule differs between the notes.
  local("only-local", "a", "");
  sql("UPDATE notes SET calendar_json=?1 WHERE id='only-local'", vorda::records::write_calendar_event_json(ev));
  local("neither", "a", "");
  local("both", "a", "");
  sql("UPDATE notes SET calendar_json=?1 WHERE id='both'", vorda::records::write_calendar_event_json(ev));
  local("unreadable", "a", "");
  sql("UPDATE notes SET calendar_json='{broken' WHERE id='unreadable'");

  for (const char* id : {"only-local", "neither", "unreadable"}) EXPECT_TRUE(merge(cloud_note(id))) << id;
  NoteDetail c = cloud_note("both");
  c.calendar = cloud_ev;
  EXPECT_TRUE(merge(c));

  EXPECT_EQ(col("only-local", "calendar_json"), vorda::records::write_calendar_event_json(ev));
  EXPECT_EQ(col("neither", "calendar_json"), "");
  EXPECT_EQ(col("both", "calendar_json"), vorda::records::write_calendar_event_json(cloud_ev));
  // Stored text that does not read is not overwritten when the cloud brings no event.
  EXPECT_EQ(col("unreadable", "calendar_json"), "{broken");
}

TEST_F(CloudNotesTest, AudioPathOfSpacesMatchesNoRowAndAnswersFalse) {
  local("n", "abc", "Local summary", "ready", "   ");
  // Takes the search row away first, so that finding none at the end shows that the merge did not
  // write one. With an empty audio path the same cloud transcript would have replaced "abc".
  ASSERT_TRUE(db->transact([](st::Conn& c) -> vorda::Status {
                  st::delete_note_fts(c, "n");
                  return {};
                }).ok());
  NoteDetail c = cloud_note("n");
  EXPECT_FALSE(merge(c));
  EXPECT_EQ(col("n", "title || '|' || transcript || '|' || trashed"), "Local title|abc|0");
  EXPECT_EQ(fts_rows("n"), 0);
}

}  // namespace
