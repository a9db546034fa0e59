// The one redaction of secrets out of texts made of exchanges: its forms, and the client
// applying it to everything it makes of an answer that is an error.
#include "net/redaction.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "net/http_client.h"
#include "support/echo_peer.h"

namespace vorda::net {
namespace {

using testing::EchoPeer;

TEST(Redaction, EveryFormOfEverySecretGoes) {
  struct Case {
    const char* text;
    std::vector<std::string> secrets;
    const char* redacted;
  } cases[] = {
      {"a toke b toketoke", {"toke"}, "a *** b ******"},
      {"a tok", {""}, "a tok"},
      // Too short to be a credential: taking it out would only spoil the words around it.
      {"a key b", {"key"}, "a key b"},
      {"nothing here", {}, "nothing here"},
      // JSON-escaped and percent-encoded, as a peer echoes a body or an address.
      {R"({"code":"a\"b c\\d"} and a%22b+c%5Cd and a%22b%20c%5Cd)", {"a\"b c\\d"}, R"({"code":"***"} and *** and ***)"},
      // The longer secret first: one that holds the other goes whole.
      {"Bearer tok-12345 and tok-12", {"tok-12", "Bearer tok-12345"}, "*** and ***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text, c.secrets), c.redacted) << c.text;
}

TEST(Redaction, ARequestCarriesItsCredentialHeadersAndNamedValues) {
  Request r = Request::post_json("https://h/x", "{}");
  r.bearer("tok-1").header("X-Api-Key", "key-2").header("Accept", "text/plain").secret("code-3");
  EXPECT_EQ(r.all_secrets(), (std::vector<std::string>{"code-3", "Bearer tok-1", "tok-1", "key-2"}));
  EXPECT_EQ(r.redact("tok-1 key-2 code-3 text/plain"), "*** *** *** text/plain");
}

// A port on loopback that nothing listens on.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A peer echoing the request in its error page: the body of every mode comes out redacted;
// a successful body is the caller's data and comes whole, with `Response::redact` for texts
// made of it. A failure naming an address that holds a secret is redacted too.
TEST(Redaction, TheClientRedactsWhatItMakesOfAnError) {
  EchoPeer echo;
  const std::string token = "tok-7f3a9c";
  const std::string code = "JOIN-4821";
  auto request = [&](const std::string& path) {
    Request r = Request::post_json(echo.url(path), R"({"code":")" + code + R"("})");
    r.bearer(token).secret(code);
    return r;
  };
  auto clean = [&](const std::string& text) {
    return text.find(token) == std::string::npos && text.find(code) == std::string::npos;
  };

  echo.answer_with(EchoPeer::Shape::ErrorPage, 401);
  auto whole = send(request("/whole"));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->status, 401);
  EXPECT_NE(whole->body.find("Authorization: ***"), std::string::npos) << whole->body;
  EXPECT_TRUE(clean(whole->body)) << whole->body;
  std::string pieces, lines;
  ASSERT_TRUE(send_streamed(request("/pieces"), {}, [&](std::string_view p) {
                pieces.append(p);
                return true;
              }).ok());
  ASSERT_TRUE(send_lines(request("/lines"), {}, [&](std::string_view l) {
                lines.append(l).append("\n");
                return true;
              }).ok());
  EXPECT_TRUE(clean(pieces) && !pieces.empty()) << pieces;
  EXPECT_TRUE(clean(lines) && !lines.empty()) << lines;

  echo.answer_with(EchoPeer::Shape::NotJson);
  auto fine = send(request("/fine"));
  ASSERT_TRUE(fine.ok()) << fine.error();
  EXPECT_NE(fine->body.find(token), std::string::npos) << "a successful body is data, left whole";
  EXPECT_TRUE(clean(fine->redact(fine->body)));

  Request refused = Request::get("http://127.0.0.1:" + std::to_string(closed_port()) + "/x?key=" + code);
  refused.secret(code);
  auto failed = send(refused);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("?key=***"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace vorda::net
