// The poll thread: polling at its pace, failures shown and retried, stopping; and the
// program's start-up polling a stored mailbox without a new pairing.
#include <fstream>

#include "phone_fixture.h"
#include "platform/process.h"
#include "runtime/data_dir.h"
#include "store/secrets.h"
#include "support/dev_tool.h"
#include "support/log_capture.h"

namespace vorda::testing::phone {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Poller : public PhoneTest {
 protected:
  vorda::phone::PollOptions fast() {
    vorda::phone::PollOptions o;
    o.paired_pause = 10ms;
    o.unpaired_pause = 10ms;
    o.failure_pause = 50ms;
    o.pull_wait_secs = 1;
    o.prewarm = [] {};
    return o;
  }
  // Waits for `done`, up to kStateWait (its state always comes).
  template <class F>
  bool eventually(F done) {
    return wait_until(done, kStateWait, 10ms);
  }
};

TEST_F(Poller, PollsFilesRecoversAndStops) {
  Mailbox mailbox;
  pair_with(mailbox);
  vorda::phone::MailboxPoller poller(fast());
  ASSERT_TRUE(poller.start(app, db));
  EXPECT_FALSE(poller.start(app, db));

  mailbox.queue_pull("oops", 500);
  ASSERT_TRUE(eventually([&] { return vorda::phone::pocket_status_snapshot().last_error.has_value(); }));
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error, "phone mailbox HTTP 500: oops");
  // The status event follows the stored error: wait for it rather than race the poll thread.
  EXPECT_TRUE(eventually([&] { return events->count("pocket-status") >= 1u; }));

  mailbox.queue_pull(
      json{{"chunks", json::array({clip("c1", encode_base64(wav_bytes(200)))})}, {"phone_connected", true}}.dump());
  ASSERT_TRUE(mailbox.wait_for("/api/desktop/ack", 1));
  ASSERT_TRUE(eventually([&] { return !vorda::phone::pocket_status_snapshot().last_error.has_value(); }));
  EXPECT_EQ(int_of("SELECT count(*) FROM chunks"), 1);

  // Forgetting drops the thread to the unpaired pace: no more requests.
  ASSERT_TRUE(vorda::phone::pocket_forget(*db).ok());
  std::this_thread::sleep_for(300ms);
  const auto seen = mailbox.requests().size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mailbox.requests().size(), seen);

  EXPECT_TRUE(poller.stop(kStateWait));
  EXPECT_FALSE(poller.running());
  EXPECT_TRUE(poller.start(app, db));
  EXPECT_TRUE(poller.stop(kStateWait));
}

TEST_F(Poller, AMailboxThatFailsPollAfterPollIsLoggedOnceAndCountedWhenItAnswers) {
  vorda::testing::LogCapture logs("pocket");
  Mailbox mailbox;
  pair_with(mailbox);
  for (int i = 0; i < 3; ++i) mailbox.queue_pull("oops", 500);
  mailbox.queue_pull(json{{"chunks", json::array()}, {"phone_connected", true}}.dump());
  vorda::phone::MailboxPoller poller(fast());
  ASSERT_TRUE(poller.start(app, db));
  ASSERT_TRUE(eventually([&] { return logs.saw("(repeated 3 times)"); }));
  EXPECT_TRUE(poller.stop(kStateWait));
  EXPECT_EQ(logs.count("pocket poll: phone mailbox HTTP 500: oops"), 2u);
  EXPECT_TRUE(logs.saw("pocket poll: phone mailbox HTTP 500: oops (repeated 3 times)"));
}

// A clip whose content can never file, from a mailbox that hands a clip back until it is
// acknowledged: it is pulled once, kept, acknowledged once, and warned of once, its id (which
// this mailbox made of the token) left out of the warning.
TEST_F(Poller, AClipThatCanNeverFileIsPulledOnceAndAcknowledgedOnce) {
  vorda::testing::LogCapture logs("pocket");
  const std::string token = "pk/SEC+RET=9f8e7d6c5b4a";
  const std::string id = "clip-" + token;
  const std::string b64 = encode_base64(wav_bytes(99));
  Mailbox mailbox;
  pair_with(mailbox, token);
  mailbox.hold_clip(clip(id, b64));
  vorda::phone::MailboxPoller poller(fast());
  ASSERT_TRUE(poller.start(app, db));
  // Acknowledged, or handed back again and again: the sign that it never will be.
  ASSERT_TRUE(eventually([&] { return mailbox.acked(id) >= 1 || mailbox.handed(id) >= 3; }));
  // The pulls after the acknowledgement hand it over no more.
  const auto pulls = mailbox.requests_to("/api/desktop/pull").size();
  ASSERT_TRUE(mailbox.wait_for("/api/desktop/pull", pulls + 2));
  EXPECT_TRUE(poller.stop(kStateWait));

  EXPECT_EQ(mailbox.handed(id), 1);
  EXPECT_EQ(mailbox.acked(id), 1);
  EXPECT_EQ(mailbox.requests_to("/api/desktop/ack").size(), 1u);
  const std::string kept = text_of("SELECT kept_path FROM phone_filed_clips WHERE clip_id=?1 AND status='rejected'", id);
  EXPECT_EQ(read_file(kept), b64);
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error, "empty audio from phone");
  EXPECT_EQ(logs.count("pocket ingest "), 1u);
  EXPECT_TRUE(logs.saw("pocket ingest (the peer's text is left out: it held a secret): empty audio from phone; "
                       "what it brought is kept in " + kept));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SEC+RET"), std::string::npos) << line;
}

// A clip that cannot be kept (a file stands where the folder of rejected clips belongs) stays
// unacknowledged, and each poll that hands it back is followed by the failure pause; its
// warning is written once and counted after.
TEST_F(Poller, AClipThatCannotBeKeptIsRetriedAtTheFailurePace) {
  vorda::testing::LogCapture logs("pocket");
  Mailbox mailbox;
  pair_with(mailbox);
  // A file where the folder of rejected clips belongs (an earlier case may have made it).
  const auto rejected = runtime::audio_dir().value() / "rejected";
  std::filesystem::remove_all(rejected);
  std::filesystem::create_directories(rejected.parent_path());
  std::ofstream(rejected).put('x');
  ASSERT_TRUE(std::filesystem::is_regular_file(rejected));
  mailbox.hold_clip(clip("c1", encode_base64(wav_bytes(99))));
  std::mutex mu;
  std::vector<std::chrono::milliseconds> pauses;
  auto options = fast();
  options.failure_pause = 20ms;
  options.on_pause = [&](std::chrono::milliseconds d) {
    std::lock_guard lock(mu);
    pauses.push_back(d);
  };
  vorda::phone::MailboxPoller poller(options);
  ASSERT_TRUE(poller.start(app, db));
  // Handed back again and again, or acknowledged: the sign that it will not be.
  ASSERT_TRUE(eventually([&] { return mailbox.handed("c1") >= 3 || mailbox.acked("c1") >= 1; }));
  EXPECT_TRUE(poller.stop(kStateWait));

  EXPECT_EQ(mailbox.acked("c1"), 0);
  {
    std::lock_guard lock(mu);
    ASSERT_GE(pauses.size(), 2u);
    for (auto p : pauses) EXPECT_EQ(p, 20ms);
  }
  EXPECT_EQ(vorda::phone::pocket_status_snapshot().last_error,
            "empty audio from phone; the clip could not be kept: Not a directory");
  EXPECT_EQ(logs.count("pocket ingest c1: empty audio from phone; the clip could not be kept: Not a directory"), 1u);
  std::filesystem::remove(rejected);
}

// After a restart with a stored token the mailbox is polled without a new pairing: the
// pipeline's start (here `vorda-dev pipeline`, a process of its own) starts the poll.
TEST_F(Poller, AStartWithAStoredTokenPollsTheMailbox) {
  Mailbox mailbox;
  const auto appdata = fresh_dir("appdata");
  {
    std::filesystem::create_directories(appdata / "app.vorda");
    auto other = store::open_db(appdata / "app.vorda" / "vorda.db");
    ASSERT_TRUE(other.ok()) << other.error();
    ASSERT_TRUE(store::set_setting(**other, "pocket_base_url", mailbox.base()).ok());
    ASSERT_TRUE(store::set_secret(**other, "pocket_desktop_token", "tok-9").ok());
  }
  platform::ProcessOptions o;
  o.lower_priority = false;
  o.env = {{"APPDATA", appdata.string()}};
  // The run lasts until the poll and its status have come, however late a busy machine starts
  // the pipeline.
  RunningDevTool run({"pipeline", "--timeout", std::to_string(kStateWait.count())}, o);
  ASSERT_EQ(run.error(), "");
  const std::string status = R"(event pocket-status {"code":null,"last_error":null,"paired":true,"pending":0,)"
                             R"("phone_connected":false,"phone_url":null,"recording":false})";
  EXPECT_TRUE(run.await_printed(status)) << run.printed();
  EXPECT_TRUE(wait_until([&] { return !mailbox.requests_to("/api/desktop/pull").empty(); }));
  run.stop();
  auto pulls = mailbox.requests_to("/api/desktop/pull");
  ASSERT_FALSE(pulls.empty());
  EXPECT_EQ(pulls[0].authorization, "Bearer tok-9");
  EXPECT_TRUE(mailbox.requests_to("/api/desktop/register").empty());
}

}  // namespace
}  // namespace vorda::testing::phone
