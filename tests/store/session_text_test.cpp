/*
 * Checks the text a session gathers and the rolling hear log that can seed it. Text reaches a
 * session by direct appends, by platform speech, which is also copied to the live transcript
 * depending on the engine, or by seeding from recent log lines. The log tests place lines at
 * chosen ages relative to the clock, so their margins must outlast the test's own running time.
 */
#include "store/session_text.h"

#include <chrono>

#include "store/hear_log.h"
#include "store_fixture.h"
#include "util/time.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;

std::string ago_ms(int ms) {
  return vorda::timefmt::rfc3339(vorda::timefmt::now() - std::chrono::milliseconds(ms));
}

class SessionTextTest : public StoreTest {
 protected:
  void session(const std::string& id, const std::string& engine) {
    sql("INSERT INTO sessions (id, started_at, status, transcribe_engine) VALUES (?1, '2026-01-01T00:00:00+00:00', "
        "'live', ?2)",
        id, engine);
  }
  // The column name is joined into the SQL because a bound parameter can stand for a value but not
  // for an identifier.
  std::string col(const std::string& id, const std::string& column) {
    return text_of("SELECT " + column + " FROM sessions WHERE id=?1", id);
  }
  // append_session_text takes an open connection and not the database, so the helper runs it
  // inside db->run.
  void append(const std::string& id, st::SessionTextColumn c, const std::string& text) {
    auto r = db->run([&](st::Conn& conn) -> vorda::Status {
      st::append_session_text(conn, id, c, text);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error();
  }
};

TEST_F(SessionTextTest, AppendsJoinTrimmedPiecesWithOneSpace) {
  session("s", "whisper");
  append("s", st::SessionTextColumn::live_transcript, "  hello \n");
  EXPECT_EQ(col("s", "live_transcript"), "hello");
  append("s", st::SessionTextColumn::live_transcript, "world");
  EXPECT_EQ(col("s", "live_transcript"), "hello world");
  // Text that trims to nothing must not add a separator either.
  append("s", st::SessionTextColumn::live_transcript, " \n\t ");
  EXPECT_EQ(col("s", "live_transcript"), "hello world");
  append("s", st::SessionTextColumn::whisper_them, "them");
  EXPECT_EQ(col("s", "whisper_them"), "them");
  append("nobody", st::SessionTextColumn::whisper_you, "lost");  // no row: no error
}

TEST_F(SessionTextTest, PlatformSpeechReachesTheLiveTranscriptUnlessTheEngineIsWhisper) {
  struct Case {
    std::string engine;
    bool live;
  };
  // The engine is compared exactly: "WHISPER" and an empty name both count as not whisper, so
  // their speech is copied to the live transcript.
  const Case cases[] = {{"whisper", false}, {"windows", true}, {"", true}, {"WHISPER", true}};
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "s" + std::to_string(n++);
    session(id, c.engine);
    ASSERT_TRUE(st::add_windows_transcript_text(*db, id, " spoken ").ok());
    ASSERT_TRUE(st::add_windows_transcript_text(*db, id, "words").ok());
    EXPECT_EQ(col(id, "windows_transcript"), "spoken words") << c.engine;
    EXPECT_EQ(col(id, "live_transcript"), c.live ? "spoken words" : "") << c.engine;
  }
  EXPECT_TRUE(st::add_windows_transcript_text(*db, "missing", "x").ok());
}

TEST_F(SessionTextTest, ReadsAndWritesOfScratchPadCalendarAndTitle) {
  session("s", "windows");
  // The "?" fallback keeps a failed read from passing as an empty pad.
  EXPECT_EQ(st::get_scratch_pad(*db, "s").value_or("?"), "");
  // The pad keeps its outer whitespace and the calendar text is not checked as JSON; the title
  // below is trimmed, and a blank one becomes the default.
  ASSERT_TRUE(st::store_scratch_pad(*db, "s", "  notes\n").ok());
  EXPECT_EQ(st::get_scratch_pad(*db, "s").value_or("?"), "  notes\n");
  ASSERT_TRUE(st::set_session_calendar_json(*db, "s", "{not json").ok());
  EXPECT_EQ(st::get_session_calendar_json(*db, "s").value_or("?"), "{not json");
  EXPECT_EQ(st::get_session_transcribe_engine(*db, "s").value_or("?"), "windows");

  ASSERT_TRUE(st::store_session_title(*db, "s", "   ").ok());
  EXPECT_EQ(col("s", "title"), "Live session");
  ASSERT_TRUE(st::store_session_title(*db, "s", "  Budget  ").ok());
  EXPECT_EQ(col("s", "title"), "Budget");

  // Reading a missing session is an error, while writing to one succeeds and changes nothing.
  for (auto r : {st::get_scratch_pad(*db, "x"), st::get_session_calendar_json(*db, "x"),
                 st::get_session_transcribe_engine(*db, "x")}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Query returned no rows");
  }
  EXPECT_TRUE(st::store_scratch_pad(*db, "x", "y").ok());
}

TEST_F(SessionTextTest, HearLogKeepsOneHour) {
  // One line is half a second past the hour and the other a second short of it, which leaves the
  // test that second to finish.
  sql("INSERT INTO hear_log (id, created_at, text) VALUES ('old', ?1, 'old'), ('edge', ?2, 'edge')",
      ago_ms(3'600'500), ago_ms(3'599'000));
  ASSERT_TRUE(st::insert_hear_log(*db, "   ", vorda::timefmt::now_rfc3339()).ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM hear_log"), 2);  // a blank line touches nothing
  ASSERT_TRUE(st::insert_hear_log(*db, "  new line ", vorda::timefmt::now_rfc3339()).ok());
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM hear_log WHERE id='old'"), 0);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM hear_log WHERE id='edge'"), 1);
  EXPECT_EQ(int_of("SELECT COUNT(*) FROM hear_log WHERE text='new line'"), 1);

  // Reading prunes too, so an hour-old line is gone even when nothing new arrives.
  sql("INSERT INTO hear_log (id, created_at, text) VALUES ('stale', ?1, 'stale')", ago_ms(3'700'000));
  // The start date is far in the past, so only pruning can have removed a line. Rows come oldest
  // first, with the text as the first member.
  auto rows = st::hear_log_since(*db, "2000-01-01T00:00:00+00:00");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].first, "edge");
  EXPECT_EQ((*rows)[1].first, "new line");
}

TEST_F(SessionTextTest, HearLogSpanCountsWholeSecondsToTheOldestLine) {
  std::string since = ago_ms(600'000);
  EXPECT_EQ(st::hear_log_span_secs(*db, since).value_or(-1), 0.0);
  // Line c is older than the 600-second window, so a is the oldest that counts: 125.7 seconds, cut
  // to 125. The remaining 0.3 seconds absorb the time the test takes.
  sql("INSERT INTO hear_log (id, created_at, text) VALUES ('a', ?1, 'a'), ('b', ?2, 'b'), ('c', ?3, 'c')",
      ago_ms(125'700), ago_ms(30'000), ago_ms(700'000));
  EXPECT_EQ(st::hear_log_span_secs(*db, since).value_or(-1), 125.0);
  sql("DELETE FROM hear_log");
  // A line stamped 100 seconds ahead would give a negative span; the result stops at 0.
  sql("INSERT INTO hear_log (id, created_at, text) VALUES ('f', ?1, 'soon')",
      vorda::timefmt::rfc3339(vorda::timefmt::now() + std::chrono::seconds(100)));
  EXPECT_EQ(st::hear_log_span_secs(*db, since).value_or(-1), 0.0);
  // This text sorts after the window's start but can't be parsed as a time, and the span is then 0
  // and not an error.
  sql("UPDATE hear_log SET created_at='9999-not-a-time'");
  EXPECT_EQ(st::hear_log_span_secs(*db, since).value_or(-1), 0.0);
}

TEST_F(SessionTextTest, SeedingJoinsTheLookBackWindowIntoTheSession) {
  session("s", "windows");
  // With a 60-second window the lines aged 50, 40 and 1 seconds are taken, oldest first and
  // trimmed, and the one aged 120 is left out.
  sql("INSERT INTO hear_log (id, created_at, text) VALUES ('1', ?1, ' one '), ('2', ?2, 'two'), ('3', ?3, 'three'),"
      " ('4', ?4, 'outside')",
      ago_ms(50'000), ago_ms(40'000), ago_ms(1'000), ago_ms(120'000));
  auto r = st::seed_session_from_hear_log(*db, "s", 60);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "one two three");
  EXPECT_EQ(col("s", "windows_transcript"), "one two three");
  EXPECT_EQ(col("s", "live_transcript"), "one two three");

  // 0 looks back one second; 7,200 looks back the whole hour.
  EXPECT_EQ(st::seed_session_from_hear_log(*db, "s", 0).value_or("?"), "");
  // The return value is the text of the window alone, even though the session already holds an
  // earlier seed.
  auto all = st::seed_session_from_hear_log(*db, "s", 7200);
  EXPECT_EQ(all.value_or("?"), "outside one two three");
}

}  // namespace
