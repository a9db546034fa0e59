// A phone mailbox whose error pages and answers echo the request: the desktop token it was
// sent never comes back out, in an answer to the page, a log line, the status the page reads
// or an event.
#include "phone_fixture.h"
#include "support/echo_peer.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace vorda::testing::phone {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "pt_9f3c2d1e8b7a6f5e4d3c2b1a";

TEST_F(PhoneTest, AMailboxThatEchoesTheRequestNeverShowsTheToken) {
  EchoPeer echo;
  set("pocket_base_url", echo.url());
  LogCapture log("pocket");
  vorda::phone::PollOptions options;
  options.pull_wait_secs = 1;
  options.failure_pause = 20ms;
  options.prewarm = [] {};
  for (const EchoPeer::Answer& answer : EchoPeer::kEveryAnswer) {
    SCOPED_TRACE(static_cast<int>(answer.shape) * 1000 + answer.error_status);
    echo.answer_with(answer);
    set("pocket_desktop_token", kToken);
    vorda::phone::clear_pocket_state();

    // Pairing sends the stored token in its body.
    const std::string paired = failure("pocket_pair");
    EXPECT_FALSE(paired.empty());
    EXPECT_EQ(paired.find(kToken), std::string::npos) << paired;

    // The poll thread sends it as its bearer token; its failure is logged, stored and sent.
    // (Pairing started the program's own poll thread: this test runs one of its own pace.)
    ASSERT_TRUE(vorda::phone::stop_pocket_poller(5s));
    vorda::phone::clear_pocket_state();
    const int before = echo.requests();
    vorda::phone::MailboxPoller poller(options);
    ASSERT_TRUE(poller.start(app, db));
    wait_until([] { return vorda::phone::pocket_status_snapshot().last_error.has_value(); });
    EXPECT_TRUE(poller.stop(kStateWait));
    ASSERT_GT(echo.requests(), before);
    const auto last = vorda::phone::pocket_status_snapshot().last_error;
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->find(kToken), std::string::npos) << *last;
    EXPECT_EQ(success("pocket_status").find(kToken), std::string::npos);
    EXPECT_TRUE(log.saw("pocket poll: "));
    EXPECT_EQ(log.count(kToken), 0u);
    for (const auto& e : events->events()) EXPECT_EQ(e.payload.dump().find(kToken), std::string::npos) << e.name;
  }
}

}  // namespace
}  // namespace vorda::testing::phone
