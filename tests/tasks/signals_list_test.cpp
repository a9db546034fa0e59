// The signals list from a real database: every kind, their order, dismissals and errors.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/dictation_history.h"
#include "tasks/signals_list.h"
#include "tasks/store_fixture.h"
#include "util/time.h"

namespace {

using namespace vorda;
using namespace vorda::testing::taskstore_fixture;
using records::SignalRow;
using std::chrono::hours;

// Writes notes, sessions and status changes into a fresh database, asks tasks::list_signals for
// the rows at a fixed time, and compares ids, order and wording. Rows go in through add_note,
// clear_note, doing_since or plain SQL. list() and ids() then query the database anew, so a test
// can dismiss a signal, add a note or move `now` forward and call them again to see the effect.
// Signals left out matter as much as those listed, so most tests also store rows that must yield
// nothing.
class Signals : public StoreTest {
 protected:
  // Stored times are compared as text, so the clock is a fixed day.
  timefmt::TimePoint now = *timefmt::parse_rfc3339("2026-02-01T12:00:00+00:00");

  // A failed read is recorded as a test failure and gives an empty vector, so the calling test
  // runs on without touching a missing value.
  std::vector<SignalRow> list() {
    auto r = tasks::list_signals(*db, now);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : std::vector<SignalRow>{};
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : list()) out.push_back(r.id);
    return out;
  }
  // A ready note that gives no signal of its own.
  void clear_note(const std::string& id, const std::string& title, const std::string& created_at, int pinned = 0) {
    add_note({.id = id, .title = title, .created_at = created_at, .pinned = pinned});
    // The insert in add_note doesn't write this column, so it takes a second statement. 80 is well
    // above the 44 that still lists a note as thin.
    sql("UPDATE notes SET mind_map_confidence=80 WHERE id=?1", id);
  }
  void doing_since(const std::string& note_id, const std::string& text, timefmt::TimePoint since) {
    // text_norm is stored as given, so the caller passes the task's text already in lower case:
    // "paint the fence" for "Paint the fence".
    sql("INSERT INTO action_status_changed (note_id, text_norm, status, changed_at) VALUES (?1, ?2, 'doing', ?3)",
        note_id, text, timefmt::rfc3339(since));
  }
};

TEST_F(Signals, DuplicatesPutThePinnedNoteFirstAndChangeIdWhenTheGroupGrows) {
  clear_note("a", "Roof quote for Dana Miller", "2026-01-01T00:00:00+00:00");
  clear_note("b", "Roof quote for Dana Miller", "2026-01-02T00:00:00+00:00", 1);
  // An unrelated title, which must neither join the group nor give a row.
  clear_note("x", "Garden plan with Lee", "2026-01-03T00:00:00+00:00");
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u);
  SignalRow expected;
  // The id joins the member ids in group order: b leads because it is pinned, although a is older.
  // The same order shows in noteIds, and its first note is the survivor.
  expected.id = "dup::b+a";
  expected.kind = "duplicates";
  expected.title = "2 notes may be duplicates";
  expected.detail = "Roof quote for Dana Miller \u00b7 Roof quote for Dana Miller look like the same topic.";
  expected.noteIds = {"b", "a"};
  expected.survivorId = "b";
  EXPECT_EQ(rows[0], expected);

  ASSERT_TRUE(store::add_dismissed_signal(*db, "dup::b+a").ok());
  EXPECT_TRUE(ids().empty());
  // The dismissal was stored for "dup::b+a". With c the group's id becomes "dup::b+a+c", which
  // nobody dismissed, so the row comes back. c comes last as the newest unpinned member with an
  // equal preview.
  clear_note("c", "Roof quote for Dana Miller", "2026-01-04T00:00:00+00:00");
  EXPECT_EQ(ids(), std::vector<std::string>{"dup::b+a+c"});
}

// The notes the list reads and their order: ready notes of the note list only, pinned first,
// then newest, then the one stored first; a group's members ordered by pinned, then by the
// byte size of the summary preview the note list shows (its first 140 characters, or
// "Processing…" for none), then oldest first.
TEST_F(Signals, ReadyNotesInTheListsOrderAndMembersByTheirPreviews) {
  const std::string roof = "Roof quote for Dana Miller", garden = "Garden plan with Lee";
  std::string e100, e150;
  for (int i = 0; i < 100; ++i) e100 += "\u00e9";
  for (int i = 0; i < 150; ++i) e150 += "\u00e9";
  struct Case {
    std::string id, title, created_at;
    std::string summary = "";
    int pinned = 0;
    std::string status = "ready";
    int trashed = 0;
  };
  // r7 to r10 share the roof title, so if one of them were read, its id would show up in the roof
  // group.
  const Case notes[] = {
      {"r1", roof, "2026-01-01T00:00:00+00:00"},                                    // "Processing…": 13 bytes
      {"r2", roof, "2026-01-02T00:00:00+00:00", std::string(150, 'a')},             // cut to 140 bytes
      {"r3", roof, "2026-01-03T00:00:00+00:00", e100},                              // 200 bytes
      {"r4", roof, "2026-01-04T00:00:00+00:00", e150},                              // cut to 140 characters: 280 bytes
      {"r5", roof, "2026-01-05T00:00:00+00:00", "Thirteen byte"},                   // 13 bytes, newer than r1
      {"r6", roof, "2026-01-06T00:00:00+00:00", "x", 1},                            // pinned
      {"r7", roof, "2026-01-07T00:00:00+00:00", std::string(300, 'b'), 0, "error"},  // not ready
      {"r8", roof, "2026-01-08T00:00:00+00:00", std::string(300, 'b'), 0, "ready", 1},  // trashed
      {"board::r9", roof, "2026-01-09T00:00:00+00:00", std::string(300, 'b')},
      {"r10::live-digest", roof, "2026-01-10T00:00:00+00:00", std::string(300, 'b')},
      // Newer than every unpinned roof note, stored in the opposite order of their ids.
      {"g2", garden, "2026-03-01T00:00:00+00:00", "same"},
      {"g1", garden, "2026-03-01T00:00:00+00:00", "same"},
      {"w2", "Meeting notes", "2026-02-01T00:00:00+00:00"},
      {"w1", "Meeting notes", "2026-02-01T00:00:00+00:00"},
      {"untitled", "", "2026-01-15T00:00:00+00:00"},
  };
  // Inserting in array order is what makes g2 and w2 the ones stored first, which settles the ties
  // in created_at.
  for (const auto& n : notes) {
    add_note({.id = n.id, .title = n.title, .summary = n.summary, .status = n.status, .created_at = n.created_at,
              .trashed = n.trashed, .pinned = n.pinned});
  }
  // Covers every note, so no thin rows mix into the expected ids.
  sql("UPDATE notes SET mind_map_confidence=80");
  // Among the unpinned roof notes the preview sizes run 280, 200, 140, 13, 13, and r1 beats r5 by
  // age. The roof group comes first through its pinned r6, then the March pair, then the February
  // pair. Weak titles follow all duplicates, and w1 and w2 appear in both kinds.
  EXPECT_EQ(ids(), (std::vector<std::string>{"dup::r6+r4+r3+r2+r1+r5", "dup::g2+g1", "dup::w2+w1", "title::w2",
                                             "title::w1", "title::untitled"}));
}

TEST_F(Signals, EveryKindInItsPlace) {
  add_note({.id = "weak", .title = "Meeting notes", .created_at = "2026-01-05T00:00:00+00:00"});
  add_note({.id = "untitled", .title = "", .created_at = "2026-01-04T00:00:00+00:00"});
  add_note({.id = "thin", .title = "Call with Dana about Q3 pricing", .created_at = "2026-01-03T00:00:00+00:00"});
  // 44 is the highest value that still counts as thin; the note "fine" gets 45 below and must not
  // be listed as such.
  sql("UPDATE notes SET mind_map_confidence=44 WHERE id='thin'");
  clear_note("fine", "Budget review with Kim in March", "2026-01-02T00:00:00+00:00");
  sql("UPDATE notes SET mind_map_confidence=45 WHERE id='fine'");
  add_note({.id = "failed", .title = "Notes", .status = "error"});
  // One open and one finished decision, then two tasks in Doing: only the open decision may give a
  // row, and the two tasks differ only in how long they have waited.
  sql("UPDATE notes SET action_items_json=?1 WHERE id='fine'",
          records::action_items_to_json({task_item("Pick the vendor", "decision"), task_item("Pick the roofer", "decision", true),
                                         task_item("Paint the fence", "", false, "doing"),
                                         task_item("Sand the deck", "", false, "doing")}));
  // Exactly seven days is already stale, while the deck, one hour short of that, is not yet.
  doing_since("fine", "paint the fence", now - hours(24 * 7));
  doing_since("fine", "sand the deck", now - hours(24 * 7) + hours(1));
  // A blank title and a blank error must fall back to the standard wording, while the padded
  // values of s2 come back trimmed.
  sql("INSERT INTO sessions (id, started_at, status, title, live_transcript, organize_gave_up, organize_error) "
      "VALUES ('s1', '2026-01-01T00:00:00+00:00', 'done', '  ', ?1, 1, ' ')",
      std::string(40, 'w'));
  sql("INSERT INTO sessions (id, started_at, status, title, live_transcript, organize_gave_up, organize_error) "
      "VALUES ('s2', '2026-01-02T00:00:00+00:00', 'done', ' Standup ', ?1, 1, ' model timed out ')",
      std::string(40, 'w'));

  auto rows = list();
  std::vector<std::string> got;
  for (const auto& r : rows) got.push_back(r.id);
  // Kinds come in a fixed order, and within a kind the newest comes first: s2 before s1, "weak"
  // before "untitled". The failed note gives nothing, though its title is vague.
  EXPECT_EQ(got, (std::vector<std::string>{"filing::s2", "filing::s1", "title::weak", "title::untitled",
                                           "thin::thin", "decision::fine::Pick the vendor",
                                           "stale::fine::Paint the fence"}));
  // Stops the test here on a wrong count, since the checks below index up to rows[6].
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0].title, "\u201cStandup\u201d never filed");
  EXPECT_EQ(rows[0].detail, "model timed out");
  EXPECT_EQ(rows[1].title, "This take never filed");
  EXPECT_EQ(rows[1].detail, "The organizer stopped after three misses. Transcript is saved.");
  EXPECT_EQ(rows[1].sessionId, std::optional<std::string>("s1"));
  EXPECT_TRUE(rows[1].noteIds.empty());
  EXPECT_EQ(rows[3].detail, "\u201cUntitled note\u201d does not say what the note is about.");
  EXPECT_EQ(rows[3].noteIds, std::vector<std::string>{"untitled"});
  EXPECT_EQ(rows[4].title, "This note is still thin");
  EXPECT_EQ(rows[4].detail,
            "\u201cCall with Dana about Q3 pricing\u201d has a 44% mind map. More talk on the topic will fill it in.");
  EXPECT_EQ(rows[5].kind, "open_decision");
  EXPECT_EQ(rows[5].detail, "Pick the vendor");
  EXPECT_EQ(rows[5].actionText, std::optional<std::string>("Pick the vendor"));
  EXPECT_EQ(rows[6].kind, "stale_task");
  EXPECT_EQ(rows[6].detail, "\u201cPaint the fence\u201d has been in Doing for 7 days.");

  ASSERT_TRUE(store::add_dismissed_signal(*db, "stale::fine::Paint the fence").ok());
  // The deck has now been in Doing for 36 days and 23 hours, so it is listed. A stale id holds the
  // note and the text but no day count, so a dismissal still matches as time passes.
  now += hours(24 * 30);
  EXPECT_EQ(ids().back(), "stale::fine::Sand the deck");
}

TEST_F(Signals, AFailingReadAnswersItsErrorAndNoList) {
  clear_note("a", "Roof quote for Dana Miller", "2026-01-01T00:00:00+00:00");
  // Only the filing signals come from this table, yet losing it must fail the whole call instead
  // of returning the other kinds.
  sql("DROP TABLE sessions");
  auto r = tasks::list_signals(*db, now);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("sessions"), std::string::npos) << r.error();
}

}  // namespace
