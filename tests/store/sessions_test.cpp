/*
 * Checks the life of a session row, from live through paused to ended and deleted, and the
 * bookkeeping that decides which sessions get organized. Rows are set up by SQL or by the store's
 * own calls, one store function is run, and the columns are read back directly. Progress is a
 * count of transcript characters already organized, so the new text is the transcript's length
 * minus that count. Starting and deleting a session touch several rows, and the failure cases
 * check that such a change happens whole or not at all.
 */
#include "store/sessions.h"

#include "store/chunks.h"
#include "store/organize_state.h"
#include "store_fixture.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;

class SessionsTest : public StoreTest {
 protected:
  // The organized count is free of the transcript's length, so a test can place a session partly
  // done or even past its end.
  void session(const std::string& id, const std::string& status, const std::string& started_at,
               const std::string& transcript = "", std::int64_t organized = 0) {
    sql("INSERT INTO sessions (id, started_at, status, live_transcript, transcript_chars_organized) VALUES (?1, ?2, "
        "?3, ?4, ?5)",
        id, started_at, status, transcript, organized);
  }
  void note(const std::string& id, const std::string& session_id, int trashed = 0) {
    sql("INSERT INTO notes (id, created_at, status, session_id, trashed) VALUES (?1, '2026-01-01T00:00:00+00:00', "
        "'ready', ?2, ?3)",
        id, session_id, trashed);
    // The delete tests count rows in notes_fts as well as in notes, so a note needs its entry
    // there too.
    mirror(id, "", "", "");
  }
  std::string status_of(const std::string& id) { return text_of("SELECT status FROM sessions WHERE id=?1", id); }
};

TEST_F(SessionsTest, StartingASessionPausesTheLiveOne) {
  ASSERT_TRUE(st::insert_live_session(*db, "A", "2026-01-01T10:00:00+00:00", "whisper").ok());
  // Starting B must pause A, so that starting sessions through this call leaves one live.
  ASSERT_TRUE(st::insert_live_session(*db, "B", "2026-01-01T11:00:00+00:00", "windows").ok());
  EXPECT_EQ(status_of("A"), "paused");
  EXPECT_EQ(status_of("B"), "live");
  EXPECT_EQ(text_of("SELECT title || '|' || transcribe_engine FROM sessions WHERE id='B'"), "Live session|windows");
  EXPECT_EQ(st::live_session_id(*db).value_or({}), std::optional<std::string>("B"));

  // A failed insert (the id exists) leaves the earlier live session live.
  auto dup = st::insert_live_session(*db, "A", "2026-01-01T12:00:00+00:00", "whisper");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: sessions.id");
  EXPECT_EQ(status_of("B"), "live");

  // Two live sessions set by hand: the one started last is the live one.
  sql("UPDATE sessions SET status='live'");
  EXPECT_EQ(st::live_session_id(*db).value_or({}), std::optional<std::string>("B"));
  sql("UPDATE sessions SET status='ended'");
  // The fallback is "?" and not an empty optional, so a failed read can't pass for having no live
  // session.
  EXPECT_EQ(st::live_session_id(*db).value_or({"?"}), std::nullopt);
}

TEST_F(SessionsTest, ImportsAreEndedWhisperSessions) {
  // A blank title becomes "Imported recording", and a given one loses its outer spaces and tabs.
  // An import counts as ended from the start, yet its ended_at stays NULL.
  ASSERT_TRUE(st::insert_import_session(*db, "i1", "2026-01-01T10:00:00+00:00", "  ").ok());
  ASSERT_TRUE(st::insert_import_session(*db, "i2", "2026-01-01T10:00:00+00:00", "  Call\t").ok());
  EXPECT_EQ(text_of("SELECT title || '|' || status || '|' || transcribe_engine || '|' || (ended_at IS NULL) FROM "
                    "sessions WHERE id='i1'"),
            "Imported recording|ended|whisper|1");
  EXPECT_EQ(text_of("SELECT title FROM sessions WHERE id='i2'"), "Call");
}

TEST_F(SessionsTest, StatusChangesStampTheEndOnlyForEnded) {
  ASSERT_TRUE(st::insert_live_session(*db, "s", "2026-01-01T10:00:00+00:00", "whisper").ok());
  // Status is matched by exact case: "Ended" neither stamps the end time nor counts as ended.
  ASSERT_TRUE(st::set_session_status(*db, "s", "Ended").ok());
  EXPECT_EQ(int_of("SELECT ended_at IS NULL FROM sessions"), 1);
  EXPECT_FALSE(st::is_session_ended(*db, "s").value_or(true));
  ASSERT_TRUE(st::set_session_status(*db, "s", "ended").ok());
  std::string ended = text_of("SELECT ended_at FROM sessions");
  EXPECT_EQ(ended.size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_TRUE(st::is_session_ended(*db, "s").value_or(false));
  // Going back to live keeps the old end time, so whether a session is ended must be read from its
  // status and not from ended_at.
  ASSERT_TRUE(st::set_session_status(*db, "s", "live").ok());
  EXPECT_EQ(text_of("SELECT ended_at FROM sessions"), ended);
  EXPECT_FALSE(st::is_session_ended(*db, "s").value_or(true));
  // Updating a missing session is no error, but asking whether it has ended is one.
  ASSERT_TRUE(st::set_session_status(*db, "nobody", "ended").ok());
  auto missing = st::is_session_ended(*db, "nobody");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

TEST_F(SessionsTest, RecentSessionsAreTheNewestByStartTime) {
  // Seven sessions on consecutive days and a limit of 5 leave s7 down to s3; the two oldest drop
  // out.
  for (int i = 1; i <= 7; ++i) session("s" + std::to_string(i), "ended", "2026-01-0" + std::to_string(i) + "T00:00:00+00:00");
  auto r = st::list_recent_sessions(*db, 5);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[0], (st::RecentSessionRow{"s7", "2026-01-07T00:00:00+00:00", "ended", "Live session", "", 0}));
  EXPECT_EQ((*r)[4].id, "s3");
}

TEST_F(SessionsTest, DeletingRemovesClipsAndDigestNotesOfAnEndedSession) {
  session("p", "paused", "2026-01-01T00:00:00+00:00");
  session("l", "live", "2026-01-01T00:00:00+00:00");
  session("e", "ended", "2026-01-01T00:00:00+00:00");
  ASSERT_TRUE(st::add_chunk(*db, "c1", "e", 1, "a.wav", "2026-01-01T00:00:01+00:00", 5, "", "").ok());
  ASSERT_TRUE(st::add_chunk(*db, "c2", "p", 1, "b.wav", "2026-01-01T00:00:01+00:00", 5, "", "").ok());
  // The digest belongs to its session through its id, the session id followed by "::live-digest".
  // The second note is tied to the session only by session_id and must survive.
  note("e::live-digest", "e");
  note("kept", "e");
  // Both paused and live sessions are refused, and the refusal must leave the clips in place, as
  // the count for p shows.
  for (const char* id : {"p", "l"}) {
    auto r = st::delete_session_rows(*db, id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "End the session first.");
  }
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE session_id='p'"), 1);
  auto missing = st::delete_session_rows(*db, "nobody");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Session not found.");

  ASSERT_TRUE(st::delete_session_rows(*db, "e").ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM sessions WHERE id='e'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE session_id='e'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes WHERE id='e::live-digest'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id='e::live-digest'"), 0);
  // The surviving note keeps the id of the deleted session, so code that follows session_id must
  // cope with finding no row.
  EXPECT_EQ(text_of("SELECT session_id FROM notes WHERE id='kept'"), "e");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts WHERE note_id='kept'"), 1);
}

TEST_F(SessionsTest, AFailedDeleteLeavesEverything) {
  session("e", "ended", "2026-01-01T00:00:00+00:00");
  ASSERT_TRUE(st::add_chunk(*db, "c1", "e", 1, "a.wav", "2026-01-01T00:00:01+00:00", 5, "", "").ok());
  note("e::live-digest", "e");
  // The trigger aborts the delete of the session row itself. Clips, notes and search rows must all
  // still be there afterwards, in whatever order the steps run, so they have to share one
  // transaction with it. The trigger's message comes back as the error text.
  sql("CREATE TRIGGER no_delete BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = st::delete_session_rows(*db, "e");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refused");
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks"), 1);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes"), 1);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM notes_fts"), 1);
}

// ---- organizer bookkeeping

TEST_F(SessionsTest, SessionsToOrganizeNeedEnoughNewText) {
  // Lengths sit on both sides of each limit. With an argument of 40, a live session qualifies at
  // 40 new characters and not at 39, while an ended one qualifies at 20 and not at 19.
  std::string t40(40, 'x'), t39(39, 'x'), t20(20, 'x'), t19(19, 'x');
  session("live40", "live", "2026-01-01T00:00:00+00:00", t40);
  session("live39", "live", "2026-01-02T00:00:00+00:00", t39);
  session("ended20", "ended", "2026-01-03T00:00:00+00:00", t20);
  session("ended19", "ended", "2026-01-04T00:00:00+00:00", t19);
  // A status other than live, paused or ended is left out however much text there is.
  session("odd", "archived", "2026-01-05T00:00:00+00:00", t40);
  // Progress beyond the end gives 40 - 100 = -60 new characters, which must count as too few and
  // not wrap to a large number.
  session("ahead", "live", "2026-01-06T00:00:00+00:00", t40, 100);
  // 41 characters less 1 already organized leaves exactly 40, so the session just qualifies. It is
  // the oldest here but still comes before the ended one, because status is sorted ahead of time.
  session("partly", "paused", "2025-12-01T00:00:00+00:00", "é" + t40, 1);  // characters, not bytes
  auto r = st::sessions_to_organize(*db, 40);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{"live40", "partly", "ended20"}));
}

TEST_F(SessionsTest, SessionsToOrganizeComeLiveThenPausedThenEndedNewestFirst) {
  std::string t(50, 'y');
  session("paused_yesterday", "paused", "2026-01-01T00:00:00+00:00", t);
  session("ended_today", "ended", "2026-01-02T00:00:00+00:00", t);
  session("live_old", "live", "2025-01-01T00:00:00+00:00", t);
  session("live_new", "live", "2025-06-01T00:00:00+00:00", t);
  // The loop dates e0 to January and e5 to June. Ten sessions qualify but eight ids come back:
  // both live ones, the paused one and the five newest ended ones, so e1 and e0 are cut.
  for (int i = 0; i < 6; ++i) session("e" + std::to_string(i), "ended", "2025-0" + std::to_string(i + 1) + "-01T00:00:00+00:00", t);
  auto r = st::sessions_to_organize(*db, 40);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<std::string>{"live_new", "live_old", "paused_yesterday", "ended_today", "e5", "e4", "e3",
                                          "e2"}));
}

TEST_F(SessionsTest, OrganizeInputAndFailureBookkeeping) {
  session("s", "live", "2026-01-01T00:00:00+00:00", "some words", 4);
  auto in = st::get_session_organize_input(*db, "s");
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->live_transcript, "some words");
  EXPECT_EQ(in->action_items_json, "[]");
  EXPECT_EQ(in->transcript_chars_organized, 4);
  EXPECT_EQ(st::get_session_organize_input(*db, "x").error(), "Session not found.");

  // Each failure adds one to the count and replaces the previous message, whose trailing space is
  // kept as given.
  ASSERT_TRUE(st::record_organize_failure(*db, "s", std::string(500, 'e')).ok());
  ASSERT_TRUE(st::record_organize_failure(*db, "s", "second ").ok());
  EXPECT_EQ(text_of("SELECT organize_fails || '|' || organize_error FROM sessions"), "2|second ");
  ASSERT_TRUE(st::clear_organize_failure(*db, "s").ok());
  EXPECT_EQ(text_of("SELECT organize_fails || '|' || organize_error || '|' || organize_gave_up FROM sessions"), "0||0");

  // A clear state is not written again.
  sql("UPDATE sessions SET organize_error='  '");
  sql("CREATE TRIGGER watch AFTER UPDATE ON sessions BEGIN INSERT INTO settings (key, value) VALUES ('written', '1') "
      "ON CONFLICT(key) DO NOTHING; END");
  ASSERT_TRUE(st::clear_organize_failure(*db, "s").ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM settings WHERE key='written'"), 0);
}

TEST_F(SessionsTest, GivingUpConsumesTheTranscriptAndMaySetThePlaceholder) {
  session("live", "live", "2026-01-01T00:00:00+00:00", "twelve chars");
  session("ended", "ended", "2026-01-01T00:00:00+00:00", "abc");
  // Both sessions start with an earlier error and a summary of spaces, so the two calls below
  // differ by status and by the reason given.
  sql("UPDATE sessions SET organize_error='earlier', summary='   ' ");
  // The progress moves to the transcript's full 12 characters, leaving nothing new to organize. A
  // blank reason keeps the earlier error, and a live session does not get the placeholder summary.
  ASSERT_TRUE(st::give_up_organizing(*db, "live", "  ").ok());
  EXPECT_EQ(text_of("SELECT transcript_chars_organized || '|' || organize_gave_up || '|' || organize_error || '|' || "
                    "summary FROM sessions WHERE id='live'"),
            "12|1|earlier|   ");
  // An ended session with a blank summary gets the placeholder, and a long reason is cut from 500
  // to 400 characters.
  ASSERT_TRUE(st::give_up_organizing(*db, "ended", std::string(500, 'r')).ok());
  EXPECT_EQ(text_of("SELECT summary FROM sessions WHERE id='ended'"), "Summary didn't land. Transcript is saved.");
  EXPECT_EQ(int_of("SELECT length(organize_error) FROM sessions WHERE id='ended'"), 400);
}

TEST_F(SessionsTest, RearmNoSpeechOrphansAndTheGaveUpList) {
  // Both transcripts are fully consumed, but only the one of 40 characters is worth another try;
  // at 39 a session is neither listed nor rearmed.
  session("big", "ended", "2026-01-02T00:00:00+00:00", std::string(40, 'b'), 40);
  session("small", "ended", "2026-01-01T00:00:00+00:00", std::string(39, 's'), 39);
  sql("UPDATE sessions SET organize_gave_up=1, organize_fails=3, organize_error='bad'");
  auto gave_up = st::list_gave_up_sessions(*db);
  ASSERT_TRUE(gave_up.ok());
  EXPECT_EQ(*gave_up, (std::vector<st::GaveUpSession>{{"big", "Live session", "bad"}}));
  // Rearming sets progress, flag and fail count back to 0 so the whole transcript is organized
  // again, but keeps the last error.
  EXPECT_EQ(st::rearm_gave_up_sessions(*db).value_or(-1), 1);
  EXPECT_EQ(text_of("SELECT transcript_chars_organized || '|' || organize_gave_up || '|' || organize_fails || '|' || "
                    "organize_error FROM sessions WHERE id='big'"),
            "0|0|0|bad");
  EXPECT_EQ(int_of("SELECT organize_gave_up FROM sessions WHERE id='small'"), 1);

  // The text is 20 characters with its outer spaces and 16 without; the progress saved below is
  // the untrimmed 20.
  session("quiet", "ended", "2026-01-03T00:00:00+00:00", "  only nineteen ch  ");
  EXPECT_FALSE(st::has_active_sessions(*db).value_or(true));
  ASSERT_TRUE(st::add_chunk(*db, "c", "quiet", 1, "a.wav", "2026-01-03T00:00:01+00:00", 1, "", "").ok());
  // While the clip is unfinished, more text may still come, so the session is not marked and its
  // summary stays empty. Once the clip has failed, the mark goes through.
  EXPECT_FALSE(st::mark_session_no_speech(*db, "quiet").value_or(true));
  EXPECT_EQ(text_of("SELECT summary FROM sessions WHERE id='quiet'"), "");
  ASSERT_TRUE(st::set_chunk_error(*db, "c", "x").ok());
  EXPECT_TRUE(st::mark_session_no_speech(*db, "quiet").value_or(false));
  EXPECT_EQ(text_of("SELECT summary || '|' || transcript_chars_organized FROM sessions WHERE id='quiet'"),
            "No speech in this recording.|20");
  // A repeated call and an unknown id both report false without an error; the fallback of true
  // would expose a failed call.
  EXPECT_FALSE(st::mark_session_no_speech(*db, "quiet").value_or(true));
  EXPECT_FALSE(st::mark_session_no_speech(*db, "nobody").value_or(true));

  session("paused", "paused", "2026-01-04T00:00:00+00:00");
  EXPECT_TRUE(st::has_active_sessions(*db).value_or(false));

  std::string t(45, 'o');
  session("orphan", "ended", "2026-01-05T00:00:00+00:00", t, 10);
  session("owned", "ended", "2026-01-05T00:00:00+00:00", t, 10);
  session("short", "ended", "2026-01-05T00:00:00+00:00", std::string(39, 'o'), 10);
  // A trashed note, the live digest and a note with a board:: id do not count as the session's own
  // notes, so "orphan" is still an orphan. One ordinary note is enough to protect "owned".
  note("trashed", "orphan", 1);
  note("orphan::live-digest", "orphan");
  note("board::inbox", "orphan");
  note("real", "owned");
  // Clears the progress left by the steps above, so the expected count of 1 can come only from
  // "orphan". "big" is long enough and has no note, but with progress already at 0 it is not
  // counted. "short" misses the length limit by one character and keeps its 10.
  sql("UPDATE sessions SET transcript_chars_organized=0 WHERE id IN ('big','small','quiet')");
  EXPECT_EQ(st::reset_orphan_session_progress(*db).value_or(-1), 1);
  EXPECT_EQ(int_of("SELECT transcript_chars_organized FROM sessions WHERE id='orphan'"), 0);
  EXPECT_EQ(int_of("SELECT transcript_chars_organized FROM sessions WHERE id='owned'"), 10);
  EXPECT_EQ(int_of("SELECT transcript_chars_organized FROM sessions WHERE id='short'"), 10);
}

}  // namespace
