// The engine panel's connection test against a loopback OpenAI-style endpoint.
#include <httplib.h>

#include <atomic>

#include "commands/settings_fixture.h"
#include "support/http_peer.h"

namespace vorda::testing {
namespace {

// Runs test_cloud_engine against a loopback server that gives every POST the same canned reply.
// store_endpoint saves settings pointing at that server through set_engine_settings, then the test
// invokes the check and compares its answer. The handler leaves behind the request count and the
// last Authorization header, which show whether a request went out and with which key. Setting
// refuse before the check turns the reply into a 401.
class CloudTestCommand : public SettingsCommandTest {
 protected:
  void SetUp() override {
    SettingsCommandTest::SetUp();
    // Registered before start, so no request can arrive without a handler. The pattern takes any
    // path, so these tests do not pin which one the check calls.
    peer.server().Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      last_authorization = req.get_header_value("Authorization");
      if (refuse) {
        res.status = 401;
        res.set_content(R"({"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}})",
                        "application/json");
        return;
      }
      res.set_content(
          R"({"choices":[{"index":0,"message":{"role":"assistant","content":"OK"},"finish_reason":"stop"}]})",
          "application/json");
    });
    peer.start();
  }
  // Stores the endpoint as the engine panel does.
  void store_endpoint(const std::string& model) {
    nlohmann::json pick = {{"source", "api"}, {"model", ""}};
    ok("set_engine_settings", {{"engine", "cloud"},
                               {"baseUrl", peer.url("/v1")},
                               {"apiKey", "sk-test-key"},
                               {"model", model},
                               {"jobs", {{"organize", pick}, {"chat", pick}, {"dictation", pick}, {"transcribe", pick}}}});
  }

  HttpPeer peer;
  // Changed on the server's thread and read by the test, hence atomic; refuse goes the other way.
  std::atomic<int> requests{0};
  std::atomic<bool> refuse{false};
  std::string last_authorization;
};

TEST_F(CloudTestCommand, AnEndpointThatRepliesIsConnected) {
  store_endpoint("gpt-4.1-mini");
  EXPECT_EQ(invoke("test_cloud_engine").json, R"({"ok":true,"message":"Connected. Replied OK"})");
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(last_authorization, "Bearer sk-test-key");
}

TEST_F(CloudTestCommand, ARefusedKeyIsAnAnswerNotAFailure) {
  store_endpoint("gpt-4.1-mini");
  refuse = true;
  commands::Answer a = invoke("test_cloud_engine");
  // The command itself succeeds; the refusal is in the payload's own ok field, which the page can
  // show as a result.
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, R"({"ok":false,"message":"That key was not accepted."})");
}

TEST_F(CloudTestCommand, TheStoredSettingsAreTestedNotTheEnginesCopy) {
  // Stored by hand: the engines never saw this configuration.
  put("cloud_base_url", peer.url("/v1"));
  put("cloud_api_key", "sk-by-hand");
  put("cloud_model", "gpt-4.1-mini");
  EXPECT_EQ(ok("test_cloud_engine")["ok"], true);
  EXPECT_EQ(last_authorization, "Bearer sk-by-hand");

  sql("DELETE FROM settings WHERE key='cloud_model'");
  // The missing model is noticed before any request: the count is still the 1 from the first
  // check.
  EXPECT_EQ(invoke("test_cloud_engine").json, R"({"ok":false,"message":"No organize model."})");
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace vorda::testing
