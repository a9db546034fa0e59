// The cloud engines' requests to services that echo them back, in an error page or in the
// members of an answer and in every form a peer may write them in: the account token and the
// endpoint key come out in no error text.
#include <gtest/gtest.h>

#include "engines/cloud_engines.h"
#include "engines/completions.h"
#include "engines/engine_choice.h"
#include "support/echo_peer.h"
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

}  // namespace
}  // namespace vorda::engines
