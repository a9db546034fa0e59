/*
 * Exercises the queue of recorded clips in the store against a database that holds one live
 * session. A clip is added as pending, claimed as transcribing, then completed, failed or put
 * back, and its length and transcripts flow into the row of its session. Most tests therefore look
 * at both tables after a step, often by direct SQL. Two rules matter most: a refused or failed
 * write leaves both rows as they were, and claiming goes by start time, not by sequence number.
 */
#include "store/chunks.h"

#include "store/sessions.h"
#include "store_fixture.h"

namespace {

using vorda::testing::StoreTest;
namespace st = vorda::store;

// The fixture gives each test the session "s", which the helpers below take for granted.
class ChunkTest : public StoreTest {
 protected:
  // The base set-up must run first, because it provides the database that the insert uses.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(st::insert_live_session(*db, "s", "2026-01-01T10:00:00+00:00", "whisper").ok());
  }
  // A failed assertion in this helper ends only the helper and not the calling test, so later
  // checks in that test still run.
  void add(const std::string& id, std::int64_t seq, const std::string& at, std::int64_t secs = 10,
           const std::string& path = "a.wav") {
    auto r = st::add_chunk(*db, id, "s", seq, path, at, secs, "", "");
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The column name is pasted into the SQL, so it must be a literal from the test itself.
  std::string session_col(const std::string& col) { return text_of("SELECT " + col + " FROM sessions WHERE id='s'"); }
  // Packs the row into one string in the order status, transcript, you, them, error. In SQL,
  // joining with NULL gives NULL, so an expected value such as "done||||" also says that these
  // columns hold empty text and not NULL.
  std::string chunk_state(const std::string& id) {
    return text_of("SELECT status || '|' || transcript || '|' || transcript_you || '|' || transcript_them || '|' || "
                   "error FROM chunks WHERE id=?1",
                   id);
  }
};

TEST_F(ChunkTest, EveryClipAddsAtLeastOneSecond) {
  // Lengths below one count as one second, so the five clips add 1, 1, 1, 2 and 10.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {10, 10}};
  int n = 0;
  for (const auto& [secs, grows] : cases) {
    std::int64_t before = int_of("SELECT duration_secs FROM sessions WHERE id='s'");
    add("c" + std::to_string(n), n, "2026-01-01T10:00:0" + std::to_string(n) + "+00:00", secs);
    ++n;
    // The growth is compared and not the total, because the session keeps the seconds of the clips
    // before.
    EXPECT_EQ(int_of("SELECT duration_secs FROM sessions WHERE id='s'") - before, grows) << secs;
  }
  EXPECT_EQ(text_of("SELECT status FROM chunks WHERE id='c0'"), "pending");

  // A clip id used twice fails on the insert and leaves the duration as it was.
  std::int64_t before = int_of("SELECT duration_secs FROM sessions WHERE id='s'");
  // The repeated id must not let its 30 seconds reach the session, so insert and duration have to
  // succeed or fail together.
  auto dup = st::add_chunk(*db, "c0", "s", 9, "x.wav", "2026-01-01T11:00:00+00:00", 30, "", "");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: chunks.id");
  EXPECT_EQ(int_of("SELECT duration_secs FROM sessions WHERE id='s'"), before);
  // A session that has no row: the clip is stored, nothing else happens.
  EXPECT_TRUE(st::add_chunk(*db, "orphan", "nobody", 0, "o.wav", "2026-01-01T11:00:00+00:00", 3, "", "").ok());
}

// A clip length whose sum with the session's would leave the integer range is refused with
// nothing written; the session still reads (SQLite would have stored the sum as a real number).
TEST_F(ChunkTest, AClipLengthPastTheRangeIsRefusedAndTheSessionStillReads) {
  add("c0", 0, "2026-01-01T10:00:00+00:00", 10);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The session already holds 10 seconds, so max - 10 is the longest clip that fits and brings the
  // sum to exactly max. With max - 9 the sum is one too many.
  const std::pair<std::int64_t, bool> cases[] = {{max, false}, {max - 9, false}, {max - 10, true}};
  int n = 1;
  for (const auto& [secs, fits] : cases) {
    SCOPED_TRACE(secs);
    const std::string id = "c" + std::to_string(n);
    auto r = st::add_chunk(*db, id, "s", n, "x.wav", "2026-01-01T11:00:00+00:00", secs, "", "");
    ++n;
    if (fits) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(int_of("SELECT duration_secs FROM sessions WHERE id='s'"), max);
      // The accepted case has to come last: from here on the session holds max, and the checks
      // below expect 10.
      break;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "A clip of " + std::to_string(secs) + " seconds does not fit its session's length.");
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM chunks WHERE id=?1", id), 0);
    EXPECT_EQ(int_of("SELECT duration_secs FROM sessions WHERE id='s'"), 10);
    EXPECT_EQ(text_of("SELECT typeof(duration_secs) FROM sessions WHERE id='s'"), "integer");
    // The listing and the single read both have to decode the duration, so each would reveal a
    // value of the wrong type.
    auto listed = st::list_sessions(*db);
    ASSERT_TRUE(listed.ok()) << listed.error();
    auto one = st::get_session(*db, "s");
    ASSERT_TRUE(one.ok()) << one.error();
    EXPECT_EQ(one->duration_secs, 10);
  }
}

TEST_F(ChunkTest, TheOldestPendingClipIsClaimedFirst) {
  // An empty queue is a success without a value, which callers must tell apart from a failed
  // query.
  auto empty = st::claim_next_chunk(*db);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());
  // This clip has the lower sequence number but the later start, so claiming it second shows that
  // time decides.
  add("late", 1, "2026-01-01T10:00:09+00:00");
  ASSERT_TRUE(st::add_chunk(*db, "early", "s", 2, "b.wav", "2026-01-01T10:00:01+00:00", 10, "b-them.wav", "lookback").ok());
  auto first = st::claim_next_chunk(*db);
  ASSERT_TRUE(first.ok() && first->has_value());
  EXPECT_EQ(**first, (st::ChunkJob{"early", "s", "b.wav", "b-them.wav", "lookback"}));
  EXPECT_EQ(text_of("SELECT status FROM chunks WHERE id='early'"), "transcribing");
  EXPECT_TRUE(st::has_transcribing_chunks(*db).value_or(false));
  // The first claim marked its clip as transcribing, which keeps the second claim from returning
  // it again.
  auto second = st::claim_next_chunk(*db);
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->id, "late");
  // Clips being transcribed still count as open, so both claimed clips are included. The fallback
  // of -1 makes a failed query differ from the expected count.
  EXPECT_EQ(st::count_open_chunks(*db, "s").value_or(-1), 2);
  // Returns how many clips were put back. Both become pending again with no error text, so they
  // can be claimed anew.
  EXPECT_EQ(st::requeue_transcribing_chunks(*db).value_or(-1), 2);
  EXPECT_EQ(text_of("SELECT group_concat(status || ':' || error) FROM chunks"), "pending:,pending:");
  // The fallback is true here and false further up, so in both places a failed query fails the
  // check.
  EXPECT_FALSE(st::has_transcribing_chunks(*db).value_or(true));
}

TEST_F(ChunkTest, CompletingAppendsTheTranscriptsToTheSession) {
  add("a", 1, "2026-01-01T10:00:01+00:00");
  add("b", 2, "2026-01-01T10:00:02+00:00");
  add("c", 3, "2026-01-01T10:00:03+00:00");
  add("d", 4, "2026-01-01T10:00:04+00:00");
  // The clip keeps its text with the spaces, while the session gets it trimmed and joined by one
  // space: " hello " and "world" become "hello world".
  ASSERT_TRUE(st::complete_chunk(*db, "a", "s", " hello ", " hel", "lo ", true).ok());
  EXPECT_EQ(chunk_state("a"), "done| hello | hel|lo |");
  ASSERT_TRUE(st::complete_chunk(*db, "b", "s", "world", "world", "", true).ok());
  EXPECT_EQ(session_col("live_transcript"), "hello world");
  EXPECT_EQ(session_col("whisper_transcript"), "hello world");
  EXPECT_EQ(session_col("whisper_you"), "hel world");
  EXPECT_EQ(session_col("whisper_them"), "lo");
  // An empty transcript finishes the clip and adds nothing to the session, not even a separator,
  // as "hello world again" shows below.
  ASSERT_TRUE(st::complete_chunk(*db, "c", "s", "", "", "", false).ok());
  EXPECT_EQ(chunk_state("c"), "done||||");
  // With the last argument false, the text goes to whisper_transcript while live_transcript stays
  // as it was.
  ASSERT_TRUE(st::complete_chunk(*db, "d", "s", "again", "", "", false).ok());
  EXPECT_EQ(session_col("live_transcript"), "hello world");
  EXPECT_EQ(session_col("whisper_transcript"), "hello world again");
}

TEST_F(ChunkTest, AFailureWhileCompletingLeavesClipAndSessionAsTheyWere) {
  add("a", 1, "2026-01-01T10:00:01+00:00");
  ASSERT_TRUE(st::complete_chunk(*db, "a", "s", "before", "b", "", true).ok());
  add("b", 2, "2026-01-01T10:00:02+00:00");
  // Clip a is done, so this claims b. The failure below must then return b to transcribing, the
  // state before the call, and not to pending.
  ASSERT_TRUE(st::claim_next_chunk(*db).ok());
  std::string session_before =
      text_of("SELECT live_transcript || '|' || whisper_transcript || '|' || whisper_you || '|' || whisper_them || "
              "'|' || duration_secs FROM sessions WHERE id='s'");
  std::string chunk_before = chunk_state("b");
  // The third of the four writes fails.
  sql("CREATE TRIGGER fail_them BEFORE UPDATE OF whisper_them ON sessions BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto r = st::complete_chunk(*db, "b", "s", "lost words", "lost", "words", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "disk full");
  EXPECT_EQ(chunk_state("b"), chunk_before);
  // "transcribing" is 12 characters long; this makes sure that the comparison above started from
  // the claimed state.
  EXPECT_EQ(chunk_before.substr(0, 12), "transcribing");
  EXPECT_EQ(text_of("SELECT live_transcript || '|' || whisper_transcript || '|' || whisper_you || '|' || whisper_them "
                    "|| '|' || duration_secs FROM sessions WHERE id='s'"),
            session_before);
  sql("DROP TRIGGER fail_them");
  // The same call works once the trigger is gone. Had the failed attempt left its text behind, the
  // words would now appear twice.
  ASSERT_TRUE(st::complete_chunk(*db, "b", "s", "lost words", "lost", "words", true).ok());
  EXPECT_EQ(session_col("live_transcript"), "before lost words");
}

TEST_F(ChunkTest, ErrorsRetriesAndReadOuts) {
  // Sequence and start time disagree on purpose: a is second by number but first by time. Clip c
  // has no audio path.
  add("a", 2, "2026-01-01T10:00:01+00:00", 10, "second.wav");
  add("b", 1, "2026-01-01T10:00:05+00:00", 10, "first.wav");
  add("c", 3, "2026-01-01T10:00:09+00:00", 10, "");
  ASSERT_TRUE(st::set_chunk_error(*db, "a", "tool crashed").ok());
  EXPECT_EQ(chunk_state("a"), "error||||tool crashed");
  // A clip in error is not open, so just b and c count.
  EXPECT_EQ(st::count_open_chunks(*db, "s").value_or(-1), 2);
  ASSERT_TRUE(st::retry_chunk(*db, "a").ok());
  EXPECT_EQ(chunk_state("a"), "pending||||");
  // Retrying an unknown id changes no row and is not an error.
  EXPECT_TRUE(st::retry_chunk(*db, "nobody").ok());

  // Paths come in sequence order, so b is ahead of a, and the empty path of c is left out.
  EXPECT_EQ(st::list_session_audio_paths(*db, "s").value_or({}), (std::vector<std::string>{"first.wav", "second.wav"}));

  // A clip can be completed straight from pending, without being claimed first.
  ASSERT_TRUE(st::complete_chunk(*db, "a", "s", "one", "", "", true).ok());
  ASSERT_TRUE(st::complete_chunk(*db, "b", "s", "two", "", "", true).ok());
  ASSERT_TRUE(st::complete_chunk(*db, "c", "s", "", "", "", true).ok());
  // The bound is inclusive: b starts at exactly this time and is returned. Clip a is earlier, and
  // c is later but has no text.
  auto since = st::chunk_transcripts_since(*db, "2026-01-01T10:00:05+00:00");
  ASSERT_TRUE(since.ok());
  EXPECT_EQ(*since, (std::vector<std::pair<std::string, std::string>>{{"two", "2026-01-01T10:00:05+00:00"}}));
  // An empty string sorts before any timestamp, so it means from the beginning. Two of the three
  // clips have text.
  auto all = st::chunk_transcripts_since(*db, "");
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  // The result does not follow the sequence numbers: a has 2 and still comes before b, which has
  // 1.
  EXPECT_EQ((*all)[0].first, "one");
}

}  // namespace
