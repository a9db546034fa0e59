// The cloud engines' requests to services that echo them back, in an error page or in the
// members of an answer and in every form a peer may write them in: the account token and the
// endpoint key come out in no error text.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "engines/cloud_engines.h"
#include "engines/completions.h"
#include "engines/engine_choice.h"
#include "support/echo_peer.h"
#include "support/http_peer.h"
#include "support/secret_forms.h"

namespace vorda::engines {
namespace {

using testing::EchoPeer;

constexpr const char* kToken = "acct_tok/4c9e+12ab=77";
constexpr const char* kKey = "sk-live/0f9e+8d7c=6b5a";

// No piece of either secret, in any form.
bool clean(const std::string& text) {
  return testing::shown_piece(text, kToken).empty() && testing::shown_piece(text, kKey).empty();
}

TEST(EchoedSecrets, CloudEnginesNeverShowTheTokenOrTheKey) {
  EchoPeer echo;
  reset_engine_state();
  set_cloud_service_base(echo.url(""));
  set_account_token(kToken);
  const CloudEngineConfig endpoint{"cloud", echo.url("/v1"), kKey, "gpt-4o"};
  echo.for_every_echo([&] {
    const auto think = cloud_think_request("p", 5, "chat", 10, "");
    if (!think.ok()) {
      EXPECT_TRUE(clean(think.error())) << think.error();
    }
    const auto chat = cloud_chat_completion(endpoint, "hi", 5, 10, 8000, false);
    if (!chat.ok()) {
      EXPECT_TRUE(clean(chat.error())) << chat.error();
    }
    // The streamed form of the same endpoint, as the ask and the organizer use it.
    set_think_jobs(default_think_jobs());
    apply_engine_settings(endpoint);
    set_account_token("");
    const auto streamed = stream_ask_completion("hi", 10, [](std::string_view) {});
    if (!streamed.ok()) {
      EXPECT_TRUE(clean(streamed.error())) << streamed.error();
    }
    set_account_token(kToken);
  });
  reset_engine_state();
}

// An endpoint or the hosted service quoting the key or the token in a form no list names (split
// by a line break, wrapped base64, hex, quoted-printable ...): the peer's text is left out of
// the error text, whole, and the text says that it was; a text without either is quoted as
// before.
TEST(EchoedSecrets, APeerTextThatHoldsTheKeyOrTheTokenInAnyFormIsLeftOut) {
  std::mutex mu;
  int status = 401;
  std::string body;
  testing::HttpPeer peer;
  peer.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mu);
    res.status = status;
    res.set_content(body, "text/plain");
  });
  peer.start();
  auto answer = [&](int s, std::string b) {
    std::lock_guard lock(mu);
    status = s;
    body = std::move(b);
  };
  reset_engine_state();
  set_cloud_service_base(peer.url(""));
  set_think_jobs(default_think_jobs());
  const CloudEngineConfig endpoint{"cloud", peer.url("/v1"), kKey, "gpt-4o"};
  const std::string left_out = "(the peer's text is left out: it held a secret)";
  auto endpoint_errors = [&] {
    set_account_token("");
    apply_engine_settings(endpoint);
    std::vector<std::string> out;
    for (const auto& r : {cloud_chat_completion(endpoint, "hi", 5, 10, 8000, false),
                          stream_ask_completion("hi", 10, [](std::string_view) {})})
      out.push_back(r.ok() ? "answered " + *r : r.error());
    return out;
  };
  auto think_error = [&] {
    set_account_token(kToken);
    const auto r = cloud_think_request("p", 5, "chat", 10, "");
    return r.ok() ? "answered " + *r : r.error();
  };

  for (const testing::EchoForm& form : testing::judged_forms()) {
    SCOPED_TRACE(form.name);
    answer(401, "Incorrect API key provided: " + form.encode(std::string("Authorization: Bearer ") + kKey));
    EXPECT_EQ(endpoint_errors(), (std::vector<std::string>(2, "cloud engine HTTP 401: " + left_out)));
    answer(401, "no such account: " + form.encode(kToken));
    EXPECT_EQ(think_error(), "cloud engine HTTP 401: " + left_out);
    answer(200, nlohmann::json{{"error", "no such account: " + form.encode(kToken)}}.dump());
    EXPECT_EQ(think_error(), left_out);
  }
  answer(401, "Incorrect API key provided.");
  EXPECT_EQ(endpoint_errors(), (std::vector<std::string>(2, "cloud engine HTTP 401: Incorrect API key provided.")));
  answer(200, R"({"error":"no such account"})");
  EXPECT_EQ(think_error(), "no such account");
  reset_engine_state();
}

}  // namespace
}  // namespace vorda::engines
