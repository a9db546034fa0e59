// The poll thread: polling at its pace, failures shown and retried, stopping; and the
// program's start-up polling a stored mailbox without a new pairing.
#include "phone_fixture.h"
#include "platform/process.h"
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
