// The one redaction of secrets out of texts made of exchanges: its forms, and the client
// applying it to everything it makes of an answer that is an error.
#include "net/redaction.h"

#include <gtest/gtest.h>

#include <mutex>

#include "net/http_client.h"
#include "support/echo_peer.h"
#include "support/http_peer.h"
#include "support/secret_forms.h"
#include "support/test_ports.h"
#include "util/base64.h"

namespace vorda::net {
namespace {

using testing::EchoForm;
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

// The secrets the program sends, each in the shape it has, and one with every kind of
// character a form has to carry (a space, a quote, a backslash, letters beyond ASCII and one
// beyond the first plane of Unicode).
struct NamedSecret {
  const char* name;
  std::string value;
};
const NamedSecret kSecrets[] = {
    {"pocket_desktop_token", "pk/SEC+RET=9f8e7d6c5b4a"},
    {"cloud_api_key", "sk-proj-4f9Q_xZ2-Lm8vTn0bW7c"},
    {"you_token", "acct.eyJzdWIiOiI0MiJ9.Zk3/q+P9w=="},
    {"sync_token", "sync_tok_93c1f0aa7d"},
    {"kelpwise_mcp_key", "kw_live_5b2e8f61c0d94a7e"},
    {"the local servers' key", "3f0c9a7e51d24b6f8e0a1c3d5b7f9e2a4c6e8a0b2d4f6a8c0e2b4d6f8a0c2e4b"},
    {"a join code", "JOIN-7Q4K-2M9X"},
    {"a bearer header", "Bearer tok-7f3a9c21"},
    {"every kind of character", "p\u00e4ss w\u00f6rd \"q\" \\ /+= \U0001F511 end"},
};

// Every secret in every form that escapes it character by character, alone in a text: only the
// secret goes, every character of its form, and the text around stays.
TEST(Redaction, EveryCharacterFormOfEverySecretGoes) {
  for (const NamedSecret& secret : kSecrets) {
    for (const EchoForm& form : testing::echo_forms()) {
      if (form.whole) continue;
      const std::string text = "the peer said: " + form.encode(secret.value) + " (end)";
      EXPECT_EQ(redact_secrets(text, {secret.value}), "the peer said: *** (end)") << secret.name << " / " << form.name;
    }
  }
}

// Base64 of a longer text that holds the secret (a peer encoding the whole request it echoes):
// at each of the three alignments, in both alphabets, padded or not and escaped in JSON, every
// character that holds a bit of the secret goes, and no character of the text around.
TEST(Redaction, TheSecretGoesFromBase64OfATextThatHoldsIt) {
  struct Shape {
    const char* name;
    bool url;
    bool padded;
    bool json;
  } shapes[] = {{"base64", false, true, false},
                {"base64 unpadded", false, false, false},
                {"base64url", true, true, false},
                {"base64url unpadded", true, false, false},
                {"base64 in JSON with \\/", false, true, true}};
  auto shaped = [](std::string b64, const Shape& shape) {
    if (shape.url)
      for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    if (!shape.padded)
      while (!b64.empty() && b64.back() == '=') b64.pop_back();
    if (shape.json) {
      std::string escaped;
      for (char c : b64) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
      b64 = escaped;
    }
    return b64;
  };
  for (const NamedSecret& secret : kSecrets) {
    for (const std::string before : {"", "{", "{\"", "POST /x\nAuthorization: "}) {
      for (const std::string after : {"", "}", "\"}\n"}) {
        const std::string whole = before + secret.value + after;
        const std::string b64 = encode_base64(whole);
        // The characters that hold bits of the secret: [first, end).
        const std::size_t first = 8 * before.size() / 6;
        const std::size_t end = (8 * (before.size() + secret.value.size()) + 5) / 6;
        std::string rest = b64.substr(end);
        if ((8 * (before.size() + secret.value.size())) % 6 != 0)
          while (!rest.empty() && rest.front() == '=') rest.erase(0, 1);
        for (const Shape& shape : shapes) {
          const std::string text = "echo: " + shaped(b64, shape) + " (end)";
          const std::string expected =
              "echo: " + shaped(b64.substr(0, first), shape) + "***" + shaped(rest, shape) + " (end)";
          EXPECT_EQ(redact_secrets(text, {secret.value}), expected)
              << secret.name << " / " << shape.name << " after " << before.size() << " bytes";
        }
      }
    }
  }
}

// The few texts the redaction must leave alone: short values, text near a secret, text that
// only looks like an escape.
TEST(Redaction, TextAroundSecretsStays) {
  const std::string token = "pk/SEC+RET=9f8e7d6c5b4a";
  struct Case {
    std::string text;
    std::string redacted;
  } cases[] = {
      {"pk/SEC+RET=9f8e7d6c5b4 is not it", "pk/SEC+RET=9f8e7d6c5b4 is not it"},
      {"\\u0070k/SEC+RET=9f8e7d6c5b4a", "***"},  // JSON in JSON: an escaped "\u0070"
      {"a%2 b%zz c&#; d&nope; e\\q \\u12", "a%2 b%zz c&#; d&nope; e\\q \\u12"},
      {"x pk/SEC RET=9f8e7d6c5b4a y", "x *** y"},  // "+" read as a space
      {"pk/SEC+RET=9f8e7d6c5b4apk/SEC+RET=9f8e7d6c5b4a", "******"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text, {token}), c.redacted) << c.text;
}

// A text of many MiB is searched in windows: a secret in any form is found wherever it lies,
// across the windows' borders too (one straddles every 64 KiB, after an escaped backslash).
TEST(Redaction, ASecretGoesWhereverItLiesInALargeText) {
  const std::string token = "pk/SEC+RET=9f8e7d6c5b4a";
  const std::string escaped = R"(pk\/SEC\u002bRET%3d9f8e7d6c5b4a)";
  std::string text(3u << 20, 'x');
  std::size_t placed = 0;
  for (std::size_t border = 64u << 10; border < text.size(); border += 64u << 10, ++placed)
    text.replace(border - 9, escaped.size() + 2, R"(\\)" + escaped);
  const std::string out = redact_secrets(text, {token});
  EXPECT_EQ(out.size(), text.size() - placed * (escaped.size() - 3));
  EXPECT_EQ(out.find("9f8e7d"), std::string::npos);
  EXPECT_EQ(out.find("SEC"), std::string::npos);
  std::size_t found = 0;
  for (std::size_t p = out.find("***"); p != std::string::npos; p = out.find("***", p + 3)) ++found;
  EXPECT_EQ(found, placed);
}

// A peer's reason is cut to its first 300 characters after every secret is gone from it: a
// secret in any form that straddles the cut leaves no piece of itself in the error text.
TEST(Redaction, NoCutOfAReasonLeavesAPieceOfASecret) {
  const std::string token = "pk/SEC+RET=9f8e7d6c5b4a";
  std::mutex mu;
  std::string body;
  testing::HttpPeer peer;
  peer.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.status = 400;
    res.set_content(body, "application/json");
  });
  peer.start();
  for (const EchoForm& form : testing::echo_forms()) {
    const std::string quoted = testing::as_json_string(form.encode(token));
    const std::string encoded = quoted.substr(1, quoted.size() - 2);
    for (std::size_t lead : {kReasonChars - 10, kReasonChars - 3}) {
      {
        std::lock_guard lock(mu);
        body = R"({"error":{"message":")" + std::string(lead, 'x') + encoded + R"( was refused"}})";
      }
      Request request = Request::post_json(peer.url("/v1/x"), "{}");
      request.bearer(token);
      auto answer = send(request);
      ASSERT_TRUE(answer.ok()) << answer.error();
      const auto error = status_error_with_reason(*answer, answer->body, request.url);
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(testing::shown_piece(*error, token), "") << form.name << ": " << *error;
    }
  }
}

TEST(Redaction, ARequestCarriesItsCredentialHeadersAndNamedValues) {
  Request r = Request::post_json("https://h/x", "{}");
  r.bearer("tok-1").header("X-Api-Key", "key-2").header("Accept", "text/plain").secret("code-3");
  EXPECT_EQ(r.all_secrets(), (std::vector<std::string>{"code-3", "Bearer tok-1", "tok-1", "key-2"}));
  EXPECT_EQ(r.redact("tok-1 key-2 code-3 text/plain"), "*** *** *** text/plain");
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

  Request refused = Request::get("http://127.0.0.1:" + std::to_string(vorda::testing::reserved_port()) + "/x?key=" + code);
  refused.secret(code);
  auto failed = send(refused);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("?key=***"), std::string::npos) << failed.error();
}

}  // namespace
}  // namespace vorda::net
