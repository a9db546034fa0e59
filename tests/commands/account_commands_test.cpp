// The Google sign-in commands through the real dispatcher; the test is the browser.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "commands/dictation_fixture.h"
#include "support/loopback_client.h"

namespace vorda::testing {
namespace {

using namespace std::chrono_literals;

// The listener's answer to one request, or empty when the port does not answer.
std::string browse(const std::string& uri, const std::string& target) {
  const int port = std::stoi(uri.substr(uri.rfind(':') + 1));
  return exchange_on_loopback(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").value_or("");
}

class GoogleOauthCommands : public CommandTest {
 protected:
  void TearDown() override {
    // Ends a sign-in that a failed assertion left open. It goes first because the command has to
    // run before the base class tears down.
    invoke("google_oauth_cancel");
    CommandTest::TearDown();
  }
};

TEST_F(GoogleOauthCommands, StartWaitAndTheRedirect) {
  EXPECT_EQ(fails("google_oauth_wait"), "Google sign-in is not waiting.");
  std::string uri = ok("google_oauth_start").get<std::string>();
  ASSERT_EQ(uri.rfind("http://127.0.0.1:", 0), 0u) << uri;
  EXPECT_EQ(uri.find('/', 7), std::string::npos) << "no path, no trailing slash: " << uri;

  // The wait blocks until the redirect arrives, so it needs its own thread while the test plays
  // the browser.
  auto waited = std::async(std::launch::async, [&] { return invoke("google_oauth_wait"); });
  EXPECT_NE(browse(uri, "/?code=abc&state=s1").find("<p>You can close this tab.</p>"), std::string::npos);
  commands::Answer a = waited.get();
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, R"({"code":"abc","state":"s1","error":""})");
  // An answer is handed out once; afterwards the command fails as it did before the start.
  EXPECT_EQ(fails("google_oauth_wait"), "Google sign-in is not waiting.");
}

TEST_F(GoogleOauthCommands, CancelAnswersNullAndEndsTheWait) {
  EXPECT_EQ(invoke("google_oauth_cancel").json, "null");
  std::string uri = ok("google_oauth_start").get<std::string>();
  auto waited = std::async(std::launch::async, [&] { return invoke("google_oauth_wait"); });
  // Lets the wait get under way, since the case meant here is a cancel that interrupts it.
  std::this_thread::sleep_for(200ms);
  commands::Answer c = invoke("google_oauth_cancel");
  EXPECT_TRUE(c.ok);
  EXPECT_EQ(c.json, "null");
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  commands::Answer a = waited.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "Google sign-in was cancelled.");
  // The listener closes with the cancel, so a late redirect finds no one on the port.
  EXPECT_EQ(browse(uri, "/?code=late"), "");
}

TEST_F(GoogleOauthCommands, ANewStartReplacesTheOpenSignIn) {
  std::string first = ok("google_oauth_start").get<std::string>();
  std::string second = ok("google_oauth_start").get<std::string>();
  EXPECT_NE(first, second);
  auto waited = std::async(std::launch::async, [&] { return invoke("google_oauth_wait"); });
  EXPECT_NE(browse(second, "/?error=access_denied").find("<p>Google said no. You can close this tab.</p>"),
            std::string::npos);
  commands::Answer a = waited.get();
  ASSERT_TRUE(a.ok) << a.error;
  // A refusal still counts as a successful wait; the reason is in the JSON's error field and the
  // code is empty.
  EXPECT_EQ(a.json, R"({"code":"","state":"","error":"access_denied"})");
}

}  // namespace
}  // namespace vorda::testing
