// One poll of the phone mailbox at a time (the thread's body without the thread), with the
// clock set by the test: filing clips into phone sessions, acknowledgements, events, errors.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>

#include "phone_fixture.h"
#include "runtime/data_dir.h"
#include "runtime/pipeline_state.h"
#include "store/phone_clips.h"
#include "support/log_capture.h"
#include "util/time.h"

namespace vorda::testing::phone {
namespace {

using nlohmann::json;
using vorda::phone::PollOptions;

// 13:05:00 UTC on 4 March 2025.
constexpr std::int64_t kMarch4 = 1741093500;

// Turns whole Unix seconds into the clock type the poll reads, so a test can count in seconds:
// 1741093500 becomes 1741093500000 milliseconds.
timefmt::TimePoint at(std::int64_t unix_secs) { return timefmt::from_unix_millis(unix_secs * 1000); }

// Each test queues an answer in the fake mailbox, runs one poll on its own thread with poll() or
// poll_with(), and then reads the traces: the requests the mailbox got, the database rows, the
// events, the status in memory and the files on disk. Nothing polls in the background here, so the
// results can be checked straight after the call without waiting.
class Poll : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // Session titles are written in local time, so the zone is pinned; tzset makes the C library
    // read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    // The lambda reads now at each call, so a test that adds to now moves the poll's clock without
    // sleeping.
    options.clock = [this] { return at(now); };
    options.prewarm = [this] { ++prewarms; };
    options.pull_wait_secs = 1;
    // A poll without a stored token sends nothing, so each test begins paired;
    // WithoutATokenNothingIsSent empties the token again.
    pair_with(mailbox);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a zone left set here would carry over into
    // the tests that run after this one.
    unsetenv("TZ");
    tzset();
    PhoneTest::TearDown();
  }

  Result<vorda::phone::PollEnd> poll() { return vorda::phone::pull_pocket_mailbox(*app, *db, options); }
  // Queues one answer holding `clips` and polls.
  Result<vorda::phone::PollEnd> poll_with(const json& clips, bool connected = false) {
    // Only the clips and the connected flag vary. Tests that need other values for recording or
    // pending, or an answer that does not parse, queue their own text and call poll().
    mailbox.queue_pull(json{{"chunks", clips}, {"phone_connected", connected}, {"recording", false}, {"pending", 0}}.dump());
    return poll();
  }
  // The bodies of all acknowledgements so far, oldest first. They pile up over a test, so back()
  // is the newest and size() counts every poll that acknowledged something.
  std::vector<json> acks() {
    std::vector<json> out;
    for (const auto& r : mailbox.requests_to("/api/desktop/ack")) out.push_back(json::parse(r.body));
    return out;
  }
  std::int64_t chunks() { return int_of("SELECT count(*) FROM chunks"); }

  Mailbox mailbox;
  PollOptions options;
  std::int64_t now = kMarch4;
  int prewarms = 0;
};

TEST_F(Poll, AClipBecomesAPendingChunkOfANewPhoneSession) {
  // 100 bytes is the smallest audio that is filed; the next test shows 99 bytes turned away as
  // empty.
  ASSERT_TRUE(poll_with(json::array({clip("c1", encode_base64(wav_bytes(100)), 0)})).ok());

  const std::string session = get("pocket_session_id");
  // The title comes from the poll's clock, not the real one: 13:05 UTC reads as 01:05 PM.
  EXPECT_EQ(text_of("SELECT title FROM sessions WHERE id=?1", session), "Phone \u00b7 Mar 04, 2025 01:05 PM");
  EXPECT_EQ(text_of("SELECT status || ' ' || transcribe_engine || ' ' || started_at FROM sessions"),
            "ended whisper 2025-03-04T13:05:00+00:00");
  EXPECT_EQ(int_of("SELECT duration_secs FROM sessions"), 1);
  EXPECT_EQ(get("pocket_session_at"), std::to_string(kMarch4));
  EXPECT_EQ(get("pocket_seq"), "1");

  const std::string chunk_id = text_of("SELECT id FROM chunks");
  const std::string path = text_of("SELECT audio_path FROM chunks");
  // In SQL, joining text with a NULL gives NULL, so the two empty pairs of brackets also prove
  // that system_audio_path and kind hold empty text and not NULL.
  EXPECT_EQ(text_of("SELECT status || ' ' || seq || ' ' || session_id || ' [' || system_audio_path || '][' || kind || ']' FROM chunks"),
            "pending 1 " + session + " [][]");
  // The file name carries the clip's number in the session, padded to six digits, and the chunk's
  // id, so two clips given the same number still get different files.
  EXPECT_EQ(path, (runtime::audio_dir().value() / session / ("pocket-000001-" + chunk_id + ".wav")).string());
  // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(chunk_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(read_file(path), wav_bytes(100));

  auto ack = mailbox.requests_to("/api/desktop/ack");
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].body, R"({"ids":["c1"]})");
  EXPECT_EQ(ack[0].authorization, "Bearer tok-1");
  EXPECT_EQ(mailbox.requests_to("/api/desktop/pull").at(0).target, "/api/desktop/pull?wait=1");
  // The order matters as well: the notes are announced before the status.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"notes-updated", "pocket-status"}));
  EXPECT_EQ(events->events()[0].payload, json(nullptr));
  EXPECT_EQ(events->events()[1].payload,
            json::parse(R"({"code":null,"phone_url":null,"phone_connected":false,"recording":false,"pending":0,)"
                        R"("last_error":null,"paired":true})"));
  EXPECT_EQ(prewarms, 1);
  // The session row is already stored as ended, yet a filed clip marks a live session in the
  // process and sets the last activity to the poll's clock.
  EXPECT_TRUE(runtime::live_session_active());
  EXPECT_EQ(runtime::last_transcript_activity(), kMarch4);
}

// A clip whose content can never file is acknowledged, so the mailbox stops handing it back,
// once what it brought is kept as it came (under a name of our own, whatever its id says) and
// the clip is recorded as rejected; the status and the log say why.
TEST_F(Poll, AClipThatCanNeverFileIsKeptRecordedAndAcknowledged) {
  vorda::testing::LogCapture logs("pocket");
  // The cap counts decoded bytes, so 1001 bytes of audio is the first size over it.
  options.max_clip_bytes = 1000;
  std::string broken = encode_base64(wav_bytes(120));
  // 120 bytes encode to 160 characters. The added line break makes 161, which is no multiple of
  // four, so the text is refused for its length before the break itself is looked at.
  broken.insert(8, "\n");
  // The cases each reach a different check. In "c/3" the text keeps a length of 160, so the line
  // break at offset 158 is found as a bad byte. In "c4" the 136 characters end in "=A" where "=="
  // belongs, a padding error. In "c5" the length is 156, a multiple of four, and the "=" at offset
  // 6 is too early.
  struct Case {
    std::string id;
    std::string b64;
    std::string error;
  } cases[] = {
      {"short", encode_base64(wav_bytes(99)), "empty audio from phone"},
      {"../../escape", broken, "bad audio from phone: invalid base64 length 161"},
      {"c/3", encode_base64(wav_bytes(120)).substr(0, 158) + "\n=",
       "bad audio from phone: invalid base64 byte 0x0a at offset 158"},
      {"c4", encode_base64(wav_bytes(100)).substr(0, 135) + "A", "bad audio from phone: invalid base64 padding"},
      {"c5", "QUJDRA=" + std::string(149, 'A'), "bad audio from phone: invalid base64 byte 0x3d at offset 6"},
      {"over the cap", encode_base64(wav_bytes(1001)), "bad audio from phone: larger than 1000 bytes"},
      {"far over the cap", encode_base64(wav_bytes(4000)), "bad audio from phone: larger than 1000 bytes"},
  };
  const auto rejected = runtime::audio_dir().value() / "rejected";
  const std::regex kept_name("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.b64");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Events from the case before would otherwise count in the exact list below.
    events->clear();
    auto polled = poll_with(json::array({clip(c.id, c.b64)}));
    ASSERT_TRUE(polled.ok()) << polled.error();
    // A rejected clip counts as dealt with: the poll succeeds and does not report a clip left
    // behind.
    EXPECT_FALSE(polled->clip_left);
    ASSERT_FALSE(acks().empty());
    EXPECT_EQ(acks().back(), (json{{"ids", {c.id}}}));
    EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error, c.error);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"pocket-status"}));
    // The record has the clip's own id as its key and empty text for the chunk, since no chunk was
    // made.
    EXPECT_EQ(text_of("SELECT status || ' ' || reason || ' [' || chunk_id || ']' FROM phone_filed_clips WHERE clip_id=?1",
                      c.id),
              "rejected " + c.error + " []");
    const std::string kept = text_of("SELECT kept_path FROM phone_filed_clips WHERE clip_id=?1", c.id);
    EXPECT_EQ(std::filesystem::path(kept).parent_path(), rejected);
    EXPECT_TRUE(std::regex_match(std::filesystem::path(kept).filename().string(), kept_name)) << kept;
    // The kept file holds the base64 text exactly as sent, faults included, not the decoded audio.
    EXPECT_EQ(read_file(kept), c.b64);
    EXPECT_EQ(logs.count("pocket ingest " + c.id + ": " + c.error + "; what it brought is kept in " + kept), 1u);
  }
  EXPECT_EQ(acks().size(), std::size(cases));
  EXPECT_EQ(chunks(), 0);
  // Joining the id "../../escape" to the folder of rejected clips would lead here, one level above
  // the audio folder.
  EXPECT_FALSE(std::filesystem::exists(runtime::audio_dir().value().parent_path() / "escape"));

  // Offered again after a lost acknowledgement: acknowledged again, kept once.
  ASSERT_TRUE(poll_with(json::array({clip("short", cases[0].b64)})).ok());
  EXPECT_EQ(acks().back(), (json{{"ids", {"short"}}}));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(rejected)) ++files;
  // Still one file for each case: the second offer of "short" wrote no new copy, and the log line
  // below was not repeated either.
  EXPECT_EQ(files, std::size(cases));
  EXPECT_EQ(logs.count("pocket ingest short: "), 1u);

  // The status shows why also when the same answer says a phone is connected.
  ASSERT_TRUE(poll_with(json::array({clip("with a phone", cases[0].b64)}), true).ok());
  // A connected phone clears an older error, as a later test shows, but not one that the same
  // answer brought.
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error, "empty audio from phone");
}

// A clip this side fails to file or to keep (the disk, the store) is not acknowledged: the
// mailbox keeps it, and the poll says so (its thread then waits as after a failure). A clip
// whose record could not be written leaves no file behind.
TEST_F(Poll, AClipThatCannotBeFiledOrKeptStaysUnacknowledged) {
  // A file where the folder of rejected clips belongs (an earlier case may have made it).
  const auto rejected = runtime::audio_dir().value() / "rejected";
  std::filesystem::remove_all(rejected);
  std::filesystem::create_directories(rejected.parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // check below. A plain file at this path makes creating the folder fail with "Not a directory".
  std::ofstream(rejected).put('x');
  ASSERT_TRUE(std::filesystem::is_regular_file(rejected));
  const std::string empty = encode_base64(wav_bytes(99));
  auto polled = poll_with(json::array({clip("e1", empty)}));
  ASSERT_TRUE(polled.ok()) << polled.error();
  // The poll as a whole succeeds even so; clip_left is what tells its caller that a clip must be
  // offered again.
  EXPECT_TRUE(polled->clip_left);
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error,
            "empty audio from phone; the clip could not be kept: Not a directory");
  // The obstacle goes, so in the next step only the store can fail.
  std::filesystem::remove(rejected);

  // The text given to RAISE(ABORT) comes back as the store's error, which stands in for a full
  // disk. Both kinds of clip write to this table, the rejected e1 and the good g1.
  sql("CREATE TRIGGER full BEFORE INSERT ON phone_filed_clips BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  polled = poll_with(json::array({clip("e1", empty), clip("g1", encode_base64(wav_bytes(100)))}));
  ASSERT_TRUE(polled.ok()) << polled.error();
  EXPECT_TRUE(polled->clip_left);
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error, "database or disk is full");
  EXPECT_TRUE(acks().empty());
  EXPECT_EQ(int_of("SELECT count(*) FROM phone_filed_clips"), 0);
  // is_empty throws when the path does not exist, so this also shows that the folder was made and
  // that the file put in it was taken out again.
  EXPECT_TRUE(std::filesystem::is_empty(rejected));
  // The good clip's chunk is undone along with its failed record, so filing g1 again later cannot
  // make a second one.
  EXPECT_EQ(chunks(), 0);

  // Once the store takes them, both are taken in and acknowledged.
  sql("DROP TRIGGER full");
  polled = poll_with(json::array({clip("e1", empty), clip("g1", encode_base64(wav_bytes(100)))}));
  ASSERT_TRUE(polled.ok()) << polled.error();
  EXPECT_FALSE(polled->clip_left);
  // One acknowledgement carries both ids, the rejected and the filed, in the order the clips came.
  EXPECT_EQ(acks(), (std::vector<json>{json{{"ids", {"e1", "g1"}}}}));
  EXPECT_EQ(chunks(), 1);
  EXPECT_FALSE(std::filesystem::is_empty(rejected));
}

TEST_F(Poll, OfTwoClipsTheFiledAndTheRejectedAreAcknowledged) {
  ASSERT_TRUE(
      poll_with(json::array({clip("c1", encode_base64(wav_bytes(100))), clip("c2", encode_base64(wav_bytes(10)))})).ok());
  EXPECT_EQ(acks(), (std::vector<json>{json::parse(R"({"ids":["c1","c2"]})")}));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"notes-updated", "pocket-status"}));
  // The good clip in the same answer does not hide the error of the bad one.
  EXPECT_EQ(events->events()[1].payload["last_error"], "empty audio from phone");
  EXPECT_EQ(chunks(), 1);
  EXPECT_EQ(int_of("SELECT duration_secs FROM sessions"), 3);

  // A connected phone clears the error; an answer without clips sends no acknowledgement.
  events->clear();
  mailbox.queue_pull(R"({"chunks":[],"phone_connected":true,"recording":true,"pending":2})");
  ASSERT_TRUE(poll().ok());
  // The count stays at the one acknowledgement sent for the first answer.
  EXPECT_EQ(acks().size(), 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"pocket-status"}));
  auto st = vorda::phone::pocket_status_snapshot();
  EXPECT_EQ(st.last_error, std::nullopt);
  EXPECT_TRUE(st.phone_connected && st.recording && st.paired);
  EXPECT_EQ(st.pending, 2);
}

TEST_F(Poll, ASessionLastsUntil2700SecondsWithoutClips) {
  ASSERT_TRUE(poll_with(json::array({clip("c1", encode_base64(wav_bytes(100)))})).ok());
  const std::string first = get("pocket_session_id");
  // One second short of the limit, so the clip joins the open session and moves the limit on.
  now += 2699;
  ASSERT_TRUE(poll_with(json::array({clip("c2", encode_base64(wav_bytes(100)))})).ok());
  EXPECT_EQ(get("pocket_session_id"), first);
  EXPECT_EQ(get("pocket_seq"), "2");
  now += 2700;  // counted from the last clip, not from the session's start
  ASSERT_TRUE(poll_with(json::array({clip("c3", encode_base64(wav_bytes(100)))})).ok());
  const std::string second = get("pocket_session_id");
  EXPECT_NE(second, first);
  // Numbering starts again at 1 in the new session; the first one had reached 2.
  EXPECT_EQ(text_of("SELECT group_concat(seq) FROM (SELECT seq FROM chunks WHERE session_id=?1)", second), "1");
  // 2699 and 2700 seconds after 13:05:00 make 14:34:59, so the title shows 02:34 PM.
  EXPECT_EQ(text_of("SELECT title FROM sessions WHERE id=?1", second), "Phone \u00b7 Mar 04, 2025 02:34 PM");
  EXPECT_EQ(int_of("SELECT count(*) FROM chunks WHERE session_id=?1 AND audio_path LIKE '%/pocket-000002-%'", first), 1);
}

// The last number used is stored as text and may hold anything. Text that is no number, or one too
// large for 64 bits such as 9223372036854775808, counts as 0, so the next clip gets 1. A leading
// plus is accepted: "+41" gives 42. Six digits are a minimum width, so 1234567 is written whole.
TEST_F(Poll, ClipNumbersFromTheStoredCount) {
  struct Case {
    std::string stored;
    std::string file_part;
    std::string next;
  } cases[] = {{"abc", "/pocket-000001-", "1"}, {"1234566", "/pocket-1234567-", "1234567"},
               {"+41", "/pocket-000042-", "42"}, {"9223372036854775808", "/pocket-000001-", "1"}};
  set("pocket_session_id", "phone-s");
  sql("INSERT INTO sessions (id, started_at, status, title) VALUES ('phone-s', '2025-03-04T13:00:00+00:00', 'ended', 'P')");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    set("pocket_session_at", std::to_string(now));
    set("pocket_seq", c.stored);
    // Each case needs a new clip id, because an id already recorded is acknowledged without being
    // filed.
    ASSERT_TRUE(poll_with(json::array({clip("c" + std::to_string(++n), encode_base64(wav_bytes(100)))})).ok());
    EXPECT_EQ(get("pocket_seq"), c.next);
    // The path is found through the record of the clip, since all cases share one session and two
    // of them get the number 000001.
    const std::string path = text_of(
        "SELECT audio_path FROM chunks WHERE id=(SELECT chunk_id FROM phone_filed_clips WHERE clip_id=?1)",
        "c" + std::to_string(n));
    EXPECT_NE(path.find("/phone-s" + c.file_part), std::string::npos) << path;
  }
}

TEST_F(Poll, AClipOfferedAgainIsAcknowledgedAgainNotFiledTwice) {
  ASSERT_TRUE(poll_with(json::array({clip("c1", encode_base64(wav_bytes(100)))})).ok());
  const std::string session = get("pocket_session_id");
  events->clear();
  // A minute later the session is still open, so a clip filed twice would land in the same folder
  // and show in the count of files.
  now += 60;
  ASSERT_TRUE(poll_with(json::array({clip("c1", encode_base64(wav_bytes(100)))})).ok());
  EXPECT_EQ(acks(), (std::vector<json>{json::parse(R"({"ids":["c1"]})"), json::parse(R"({"ids":["c1"]})")}));
  EXPECT_EQ(chunks(), 1);
  EXPECT_EQ(get("pocket_seq"), "1");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(runtime::audio_dir().value() / session))
    ++files;
  EXPECT_EQ(files, 1u);
  // Nothing new was filed, so the notes are not announced again.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"pocket-status"}));
  // Filed ids are kept 30 days.
  EXPECT_EQ(text_of("SELECT chunk_id FROM phone_filed_clips WHERE clip_id='c1'"), text_of("SELECT id FROM chunks"));
  now += store::kPhoneClipKeepSecs;
  ASSERT_TRUE(poll_with(json::array({clip("c9", encode_base64(wav_bytes(100)))})).ok());
  // The poll that records c9 also drops the expired record of c1, so the table does not grow
  // without end.
  EXPECT_EQ(text_of("SELECT group_concat(clip_id) FROM phone_filed_clips"), "c9");
}

TEST_F(Poll, WithoutATokenNothingIsSent) {
  set("pocket_desktop_token", "");
  // The flags are set first so that the poll can be seen to clear them. It leaves pending as it
  // was and sends no event.
  vorda::phone::update_pocket_state([](vorda::phone::PocketStatus& s) {
    s.paired = s.phone_connected = s.recording = true;
    s.pending = 3;
  });
  ASSERT_TRUE(poll().ok());
  EXPECT_TRUE(mailbox.requests().empty());
  EXPECT_TRUE(events->events().empty());
  auto st = vorda::phone::pocket_status_snapshot();
  EXPECT_FALSE(st.paired || st.phone_connected || st.recording);
  EXPECT_EQ(st.pending, 3);
}

TEST_F(Poll, MailboxFailures) {
  // The columns show where reading stops. Column 48 is the brace that closes the clip without its
  // audio. Column 27 is the last letter of null. A clip may also be an array of four values, so
  // the fifth value, at column 20, is one too many.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {401, "who are you", "phone mailbox HTTP 401: who are you"},
      {200, R"({"chunks":[{"id":"c1","seq":1,"duration_secs":2}]})",
       "Failed to read JSON: missing field `wav_b64` at line 1 column 48"},
      {200, R"({"chunks":[],"pending":null})", "Failed to read JSON: invalid type: null, expected i64 at line 1 column 27"},
      {200, R"([[["c1",1,2,"QUJD",5]]])", "Failed to read JSON: trailing characters at line 1 column 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    mailbox.queue_pull(c.body, c.status);
    auto r = poll();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(get("pocket_desktop_token"), "tok-1");  // a refusal does not unpair

  // An answer over the cap is refused whole.
  options.max_pull_bytes = 4096;
  // 4000 bytes encode to 5336 characters, more than the 4096 allowed, so the poll itself fails and
  // no clip is looked at.
  mailbox.queue_pull(json{{"chunks", json::array({clip("big", encode_base64(wav_bytes(4000)))})}}.dump());
  auto r = poll();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "phone mailbox answer larger than 4096 bytes");
  options.max_pull_bytes = vorda::phone::kMaxPullBytes;
  options.max_clip_bytes = 1000;
  // A clip over its own cap is different: the poll succeeds and the error goes into the status.
  ASSERT_TRUE(poll_with(json::array({clip("big", encode_base64(wav_bytes(1001)))})).ok());
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error, "bad audio from phone: larger than 1000 bytes");
  EXPECT_EQ(chunks(), 0);
}

TEST_F(Poll, TitlesUseLocalTimeWithEnglishMonths) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  // New York is five hours behind UTC on this date, as summer time has not begun.
  EXPECT_EQ(vorda::phone::phone_session_title(at(kMarch4)), "Phone \u00b7 Mar 04, 2025 08:05 AM");
  setenv("TZ", "UTC", 1);
  tzset();
  // The two hours a twelve-hour clock gets wrong most easily: 00:05 is 12:05 AM and 12:05 is 12:05
  // PM, never 00:05.
  EXPECT_EQ(vorda::phone::phone_session_title(at(kMarch4 - 13 * 3600)), "Phone \u00b7 Mar 04, 2025 12:05 AM");
  EXPECT_EQ(vorda::phone::phone_session_title(at(kMarch4 - 3600)), "Phone \u00b7 Mar 04, 2025 12:05 PM");
}

}  // namespace
}  // namespace vorda::testing::phone
