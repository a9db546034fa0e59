// Google sign-in listener: the test plays the browser on a real loopback socket.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "integrations/google_signin.h"
#include "support/loopback_client.h"
#include "support/wait.h"

namespace vorda::integrations {
namespace {

using namespace std::chrono_literals;

int port_of(const std::string& uri) {
  const std::string prefix = "http://127.0.0.1:";
  EXPECT_EQ(uri.rfind(prefix, 0), 0u) << uri;
  return std::stoi(uri.substr(prefix.size()));
}

// Sends `request` as the browser would and answers everything the listener wrote back.
std::string browse(int port, const std::string& request) {
  return testing::exchange_on_loopback(port, request).value_or("<refused>");
}

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

const std::string kBodyHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>vorda</title><style>body{font-family:system-ui,"
    "sans-serif;background:#031C1E;color:#EAF1F1;display:grid;place-items:center;min-height:100vh;margin:0}p{"
    "color:#b7c9c8}</style></head><body><p>";

std::string expected_reply(const std::string& message) {
  std::string body = kBodyHead + message + "</p></body></html>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(GoogleSigninPage, RepliesAreExactBytes) {
  EXPECT_EQ(oauth_reply_page("You can close this tab."), expected_reply("You can close this tab."));
  // Content-Length counts bytes of the whole body.
  std::string page = oauth_reply_page("Google said no. You can close this tab.");
  auto body = page.substr(page.find("\r\n\r\n") + 4);
  EXPECT_NE(page.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
}

TEST(GoogleSigninPage, ReadsTheQueryOfTheFirstLine) {
  struct Case {
    std::string request;
    std::optional<OAuthRedirect> want;
  };
  const Case cases[] = {
      {get("/?code=abc&state=s1"), OAuthRedirect{"abc", "s1", ""}},
      {get("/?error=access_denied&state=s"), OAuthRedirect{"", "s", "access_denied"}},
      {get("/?state=s"), std::nullopt},
      {get("/favicon.ico"), std::nullopt},
      {get("/favicon.ico?code=x"), std::nullopt},
      {get("/"), std::nullopt},
      {get("/?"), std::nullopt},
      {"GET\r\n\r\n", std::nullopt},
      {"", std::nullopt},
      // Values: "%2B" is "+", "+" a space, a "%" without two hex digits stays as written.
      {get("/?code=a%2Bb+c&state=%zz%4"), OAuthRedirect{"a+b c", "%zz%4", ""}},
      // Keys are compared undecoded: an escaped key is not recognised.
      {get("/?%63ode=x&error=e"), OAuthRedirect{"", "", "e"}},
      // A later piece wins; a piece without "=" is a key with an empty value.
      {get("/?code=first&code=second&state"), OAuthRedirect{"second", "", ""}},
      // Only what one read holds counts: a first line cut short is read as it stands.
      {"GET /?code=ab", OAuthRedirect{"ab", "", ""}},
      // The method is not looked at; a line feed alone ends the line.
      {"POST /cb?code=z%C3%A9\nHost: x\n\n", OAuthRedirect{"z\xC3\xA9", "", ""}},
      // Invalid UTF-8 from an escape is replaced, never passed on.
      {get("/?code=%FF"), OAuthRedirect{"\xEF\xBF\xBD", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_oauth_request(c.request), c.want) << c.request;
  }
}

TEST(GoogleSigninListener, RedirectReachesTheWaitAndTheBrowserGetsThePage) {
  GoogleSignin signin;
  auto uri = signin.start();
  ASSERT_TRUE(uri.ok()) << uri.error();
  const int port = port_of(*uri);
  EXPECT_EQ(*uri, "http://127.0.0.1:" + std::to_string(port));

  auto waited = std::async(std::launch::async, [&] { return signin.wait(); });
  // Requests without a code or an error get the normal page and the listener keeps going;
  // so does a connection that sends nothing.
  EXPECT_EQ(browse(port, get("/?state=s")), expected_reply("You can close this tab."));
  EXPECT_EQ(browse(port, get("/favicon.ico")), expected_reply("You can close this tab."));
  EXPECT_EQ(browse(port, ""), "");
  EXPECT_EQ(browse(port, get("/?code=abc&state=s1")), expected_reply("You can close this tab."));

  auto r = waited.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (OAuthRedirect{"abc", "s1", ""}));
  EXPECT_EQ(vorda::json::to_text(*r), R"({"code":"abc","state":"s1","error":""})");
  // The sign-in is closed after its message.
  EXPECT_EQ(signin.wait().error(), kSigninNotWaiting);
}

TEST(GoogleSigninListener, RefusalGetsItsOwnPage) {
  GoogleSignin signin;
  auto uri = signin.start();
  ASSERT_TRUE(uri.ok());
  EXPECT_EQ(browse(port_of(*uri), get("/?error=access_denied&state=s")),
            expected_reply("Google said no. You can close this tab."));
  auto r = signin.wait();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (OAuthRedirect{"", "s", "access_denied"}));
}

// A wait on another thread, already under way when this returns: the thread has started and
// had time to take the sign-in's receiver (a loaded machine can start a thread late, and a
// cancel before the wait leaves nothing to wait for).
std::future<Result<OAuthRedirect>> wait_elsewhere(GoogleSignin& signin) {
  std::promise<void> running;
  auto started = running.get_future();
  auto waited = std::async(std::launch::async, [&signin, running = std::move(running)]() mutable {
    running.set_value();
    return signin.wait();
  });
  started.wait();
  std::this_thread::sleep_for(200ms);
  return waited;
}

TEST(GoogleSigninListener, WaitWithoutStartOrBesideAnotherWait) {
  // A short wait limit: should the second wait ever win the race for the receiver, the test
  // fails within seconds instead of hanging.
  GoogleSignin signin(OAuthTimes{10s, 3s});
  EXPECT_EQ(signin.wait().error(), kSigninNotWaiting);

  auto uri = signin.start();
  ASSERT_TRUE(uri.ok());
  auto first = wait_elsewhere(signin);
  EXPECT_EQ(signin.wait().error(), kSigninNotWaiting);
  signin.cancel();
  EXPECT_EQ(first.get().error(), kSigninCancelled);
}

TEST(GoogleSigninListener, CancelDuringAWaitEndsItAndFreesThePort) {
  GoogleSignin signin;
  auto uri = signin.start();
  ASSERT_TRUE(uri.ok());
  const int port = port_of(*uri);
  auto waited = wait_elsewhere(signin);
  signin.cancel();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waited.get().error(), kSigninCancelled);
  EXPECT_EQ(browse(port, get("/?code=late")), "<refused>");
  // Cancel without a sign-in does nothing.
  signin.cancel();
  EXPECT_EQ(signin.wait().error(), kSigninNotWaiting);
}

TEST(GoogleSigninListener, ListenerDeadlineTimesOut) {
  GoogleSignin signin(OAuthTimes{200ms, 5s});
  auto uri = signin.start();
  ASSERT_TRUE(uri.ok());
  EXPECT_EQ(signin.wait().error(), kSigninTimedOut);
  EXPECT_EQ(browse(port_of(*uri), get("/?code=late")), "<refused>");
}

TEST(GoogleSigninListener, WaitDeadlineLeavesTheSignInWithoutReceiver) {
  GoogleSignin signin(OAuthTimes{5s, 100ms});
  auto uri = signin.start();
  ASSERT_TRUE(uri.ok());
  EXPECT_EQ(signin.wait().error(), kSigninTimedOut);
  EXPECT_EQ(signin.wait().error(), kSigninNotWaiting);
  // A new start replaces it and waits afresh.
  auto again = signin.start();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(browse(port_of(*again), get("/?code=c2")), expected_reply("You can close this tab."));
  auto r = signin.wait();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->code, "c2");
}

TEST(GoogleSigninListener, SecondStartStopsTheFirstListener) {
  GoogleSignin signin;
  auto first = signin.start();
  auto second = signin.start();
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_NE(*first, *second);
  // The first listener notices its flag within a poll or through the wake-up connection.
  std::string old_reply;
  vorda::testing::wait_until([&] { return (old_reply = browse(port_of(*first), get("/?code=old"))) == "<refused>"; });
  EXPECT_EQ(old_reply, "<refused>");
  EXPECT_EQ(browse(port_of(*second), get("/?code=new&state=t")), expected_reply("You can close this tab."));
  auto r = signin.wait();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (OAuthRedirect{"new", "t", ""}));
}

}  // namespace
}  // namespace vorda::integrations
