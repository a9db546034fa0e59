// A phone mailbox whose error pages and answers echo the request, in every form a peer may
// write it in (escaped, percent-encoded, base64 ...): the desktop token it was sent never
// comes back out, in an answer to the page, the log file, the status the page reads or an
// event; nor does a piece of it where an error text is cut.
#include "phone_fixture.h"
#include "support/echo_peer.h"
#include "support/log_capture.h"
#include "support/secret_forms.h"
#include "support/wait.h"
#include "util/log.h"

namespace vorda::testing::phone {
namespace {

using namespace std::chrono_literals;

// The token as the issue saw it leak: a "/", a "+" and a "=" that the forms write differently.
constexpr const char* kToken = "pk/SEC+RET=9f8e7d6c5b4a";

class EchoedToken : public PhoneTest {
 protected:
  void SetUp() override {
    PhoneTest::SetUp();
    // This suite's process writes its log to a file of its own, as the program does.
    logs = fresh_dir("logs");
    vorda::log::init(logs, false);
    options.pull_wait_secs = 1;
    options.failure_pause = 20ms;
    options.prewarm = [] {};
  }

  // Pairing starts the program's own poll thread; a test stops it to run one of its own pace.
  void stop_program_poller() {
    EXPECT_TRUE(vorda::phone::stop_pocket_poller(kStateWait));
    vorda::phone::clear_pocket_state();
  }

  // Runs a poll thread of the test's own pace until a failure is stored; the stored failure.
  std::optional<std::string> poll_until_failure() {
    vorda::phone::MailboxPoller poller(options);
    EXPECT_TRUE(poller.start(app, db));
    wait_until([] { return vorda::phone::pocket_status_snapshot().last_error.has_value(); });
    EXPECT_TRUE(poller.stop(kStateWait));
    return vorda::phone::pocket_status_snapshot().last_error;
  }

  std::string log_file() {
    vorda::log::flush();
    return read_file(logs / "vorda.log");
  }

  std::filesystem::path logs;
  vorda::phone::PollOptions options;
};

TEST_F(EchoedToken, AMailboxThatEchoesTheRequestNeverShowsTheToken) {
  EchoPeer echo;
  set("pocket_base_url", echo.url());
  LogCapture log("pocket");
  echo.for_every_echo([&] {
    set("pocket_desktop_token", kToken);
    vorda::phone::clear_pocket_state();

    // Pairing sends the stored token in its body.
    const std::string paired = failure("pocket_pair");
    EXPECT_FALSE(paired.empty());
    EXPECT_EQ(shown_piece(paired, kToken), "") << paired;

    // The poll thread sends it as its bearer token; its failure is logged, stored and sent.
    stop_program_poller();
    const int before = echo.requests();
    const auto last = poll_until_failure();
    ASSERT_GT(echo.requests(), before);
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(shown_piece(*last, kToken), "") << *last;
    const std::string status = success("pocket_status");
    EXPECT_EQ(shown_piece(status, kToken), "") << status;
    for (const auto& e : events->events()) EXPECT_EQ(shown_piece(e.payload.dump(), kToken), "") << e.name;
    events->clear();
  });
  EXPECT_TRUE(log.saw("pocket poll: "));
  const std::string file = log_file();
  EXPECT_NE(file.find("pocket poll: "), std::string::npos);
  EXPECT_EQ(shown_piece(file, kToken), "");
}

// The mailbox's error texts hold the first 180 characters of the body: a token in any form
// that straddles the cut leaves no piece of itself, in the answer, the stored status or the log.
TEST_F(EchoedToken, NoCutOfAMailboxErrorLeavesAPieceOfTheToken) {
  Mailbox mailbox;
  pair_with(mailbox, kToken);
  for (const EchoForm& form : echo_forms()) {
    SCOPED_TRACE(form.name);
    for (std::size_t lead : {170u, 177u}) {
      const std::string body = std::string(lead, '.') + form.encode(kToken) + " was refused";
      {
        std::lock_guard lock(mailbox.mu);
        mailbox.register_status = 403;
        mailbox.register_reply = body;
      }
      set("pocket_desktop_token", kToken);
      const std::string paired = failure("pocket_pair");
      EXPECT_EQ(paired.rfind("phone mailbox HTTP 403: ", 0), 0u) << paired;
      EXPECT_EQ(shown_piece(paired, kToken), "") << paired;

      stop_program_poller();
      mailbox.queue_pull(body, 401);
      const auto last = poll_until_failure();
      ASSERT_TRUE(last.has_value());
      EXPECT_EQ(shown_piece(*last, kToken), "") << *last;
    }
  }
  EXPECT_EQ(shown_piece(log_file(), kToken), "");
}

// A mailbox that quotes the token in a form no list names (split by a line break, wrapped
// base64, hex, quoted-printable ...): its text is left out, whole, of the answer to the page,
// the stored status, the events and the log, and the line says that it was.
TEST_F(EchoedToken, AMailboxTextThatHoldsTheTokenInAnyFormIsLeftOut) {
  const std::string left_out = "(the peer's text is left out: it held a secret)";
  const std::string echo = "POST /api/desktop/register\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n";
  Mailbox mailbox;
  pair_with(mailbox, kToken);
  std::vector<std::string> bodies;
  for (const EchoForm& form : judged_forms()) {
    SCOPED_TRACE(form.name);
    const std::string body = "refused: " + form.encode(echo);
    bodies.push_back(body);
    {
      std::lock_guard lock(mailbox.mu);
      mailbox.register_status = 403;
      mailbox.register_reply = body;
    }
    set("pocket_desktop_token", kToken);
    EXPECT_EQ(failure("pocket_pair"), "phone mailbox HTTP 403: " + left_out);

    stop_program_poller();
    events->clear();
    mailbox.queue_pull(body, 401);
    EXPECT_EQ(poll_until_failure(), "phone mailbox HTTP 401: " + left_out);
    EXPECT_EQ(nlohmann::json::parse(success("pocket_status"))["last_error"], "phone mailbox HTTP 401: " + left_out);
    ASSERT_GE(events->count("pocket-status"), 1u);
    for (const auto& e : events->events()) EXPECT_EQ(e.payload["last_error"], "phone mailbox HTTP 401: " + left_out);

    // An answer that does not read, and would be quoted by the reader's error.
    vorda::phone::clear_pocket_state();
    mailbox.queue_pull(nlohmann::json{{"chunks", {{{"id", form.encode(echo)}, {"seq", "x"}}}}}.dump());
    EXPECT_EQ(poll_until_failure(), "Failed to read JSON: " + left_out);
  }
  const std::string file = log_file();
  EXPECT_NE(file.find("pocket poll: phone mailbox HTTP 401: " + left_out), std::string::npos);
  EXPECT_NE(file.find("pocket poll: Failed to read JSON: " + left_out), std::string::npos);
  for (const auto& body : bodies) EXPECT_EQ(file.find(body.substr(9, 40)), std::string::npos) << body;
  EXPECT_EQ(shown_piece(file, kToken), "");
}

}  // namespace
}  // namespace vorda::testing::phone
