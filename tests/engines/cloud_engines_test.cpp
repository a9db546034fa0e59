/*
 * Checks how prompts reach cloud models, either through a chat endpoint with its own key or
 * through the hosted service with an account token. The CloudShapes tests look at pure functions:
 * request options, message lists, error texts and the choice of model. The Cloud tests send real
 * HTTP to a loopback CloudPeer, script its answer and then read the recorded requests, so both the
 * result and the number and content of the calls are pinned. Token, job choices and engine
 * settings are process-wide, so the fixture resets them around each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engines/cloud_engines.h"
#include "engines/completions.h"
#include "engines/engine_choice.h"
#include "engines/engine_test.h"
#include "engines_support.h"
#include "platform/process.h"
#include "runtime/state.h"
#include "store/secrets.h"
#include "store/settings.h"
#include "support/dev_tool.h"
#include "support/http_peer.h"

using namespace vorda::engines;
using nlohmann::json;

namespace {

// A loopback OpenAI-style endpoint and hosted service that record every request; each test
// says how they answer.
struct Request {
  // The path tells the two services apart: chat completions for an endpoint, the account path for
  // the hosted service.
  std::string path;
  std::string authorization;
  json body;
};

// One handler takes each POST, whatever its path, and records it before answering. The handler
// runs on the server's thread while the test runs on its own, so the answer and the request list
// are touched only under the mutex. A new answer applies from the next request on, and the record
// keeps growing over the whole test.
class CloudPeer {
 public:
  using Answer = std::function<void(const json& body, httplib::Response& res)>;
  CloudPeer() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      // Exceptions are switched off: a body that is not JSON is recorded as a discarded value
      // instead of throwing inside the handler.
      json body = json::parse(req.body, nullptr, false);
      Answer a;
      {
        std::lock_guard lock(mu_);
        requests_.push_back({req.path, req.get_header_value("Authorization"), body});
        // The answer is copied under the lock and called after it is released, so a slow answer
        // does not block answer() or requests().
        a = answer_;
      }
      if (a) a(body, res);
    };
    peer_.server().Post(".*", handle);
    peer_.start();
  }
  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  // Returns a copy, which stays as it is while further requests come in.
  std::vector<Request> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string url(const std::string& path = "") const { return peer_.url(path); }

 private:
  vorda::testing::HttpPeer peer_;
  std::mutex mu_;
  Answer answer_;
  std::vector<Request> requests_;
};

// Builds a reply with a single choice. The finish reason "length" is how such an endpoint says
// that the answer was cut off at its token limit.
void reply_content(httplib::Response& res, const json& content, const char* finish = "stop") {
  res.set_content(json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}},
                                     {"finish_reason", finish}}}}}
                      .dump(),
                  "application/json");
}

// Builds the 400 reply of an endpoint that does not take a parameter, naming it in both the
// message and the `param` field.
void reject(httplib::Response& res, const std::string& message, const std::string& param) {
  res.status = 400;
  res.set_content(json{{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", param},
                                  {"code", "unsupported_parameter"}}}}
                      .dump(),
                  "application/json");
}

class Cloud : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the base address is set, so it cannot undo it.
    reset_engine_state();
    set_cloud_service_base(peer.url());
  }
  void TearDown() override { reset_engine_state(); }
  // The path becomes part of the base URL. Tests use it to add stray slashes or a known host's
  // name.
  CloudEngineConfig endpoint(const std::string& model, const std::string& path = "/v1") {
    return {"cloud", peer.url(path), "sk-test123", model};
  }
  CloudPeer peer;
};

TEST(CloudShapes, ReasoningModelOptionsAndBody) {
  auto o = model_request_options("o3-mini", 100, 8000);
  // A reasoning model spends tokens before it answers, so the 8000 of extra room is added to the
  // 100 asked for. The gpt-4o case below keeps its plain 50.
  EXPECT_EQ(o, (RequestOptions{8100, true, false, true}));
  auto body = chat_request_body("o3-mini", {{"user", "hi"}}, o);
  EXPECT_EQ(vorda::json::dump(body),
            R"({"model":"o3-mini","messages":[{"role":"user","content":"hi"}],"reasoning_effort":"minimal","max_completion_tokens":8100})");
  // 2147483000 plus 8000 would not fit a 32-bit int, so the sum stops at the largest value,
  // 2147483647.
  EXPECT_EQ(model_request_options("gpt-5", 2147483000, 8000).max_tokens, 2147483647);
  EXPECT_EQ(model_request_options("gpt-4o", 50, 8000), (RequestOptions{50, false, true, false}));
  // The letter "o" alone is not enough for a reasoning model. The name is trimmed and compared
  // without regard to case, as the next line shows.
  EXPECT_FALSE(is_reasoning_model("o"));
  EXPECT_TRUE(is_reasoning_model(" GPT-5-mini"));
}

// The version in the name decides: 4-1 and 4-5 still take a temperature, 4-7 and 5 do not. The
// long number in the third name is a date, not a minor version; read as one, it would look newer
// than 4-7 and lose its temperature.
TEST(CloudShapes, ClaudeVersionsDecideTheTemperature) {
  EXPECT_FALSE(model_request_options("claude-opus-4-7", 1, 0).temperature);
  EXPECT_TRUE(model_request_options("claude-opus-4-1", 1, 0).temperature);
  EXPECT_TRUE(model_request_options("claude-opus-4-20250514", 1, 0).temperature);
  EXPECT_FALSE(model_request_options("claude-sonnet-5", 1, 0).temperature);
  EXPECT_TRUE(model_request_options("claude-sonnet-4-5", 1, 0).temperature);
}

TEST(CloudShapes, ChatMlBecomesMessages) {
  // Text without markers becomes one trimmed user message, so plain prompts take the same road as
  // marked ones.
  EXPECT_EQ(chatml_to_messages("  just text "), (std::vector<ChatMessage>{{"user", "just text"}}));
  EXPECT_EQ(chatml_to_messages(kEngineTestPrompt),
            (std::vector<ChatMessage>{{"system", "You are a connection test."}, {"user", "Say OK."}}));
  // Pins the length of the prompt, so an accidental edit to it shows up here.
  EXPECT_EQ(std::string(kEngineTestPrompt).size(), 113u);
  EXPECT_EQ(chat_completions_url(" http://h// "), "http://h/chat/completions");
}

TEST(CloudShapes, FriendlyTextsAndFastModels) {
  // Only errors of the cloud engine get a friendly text; one from the local model server gives
  // none.
  EXPECT_FALSE(friendly_cloud_error("llm server request failed: x"));
  EXPECT_EQ(friendly_cloud_error("cloud engine HTTP 404: nope"), "No model at that URL.");
  EXPECT_EQ(friendly_cloud_error("cloud engine HTTP 401: x"), "That key was not accepted.");
  EXPECT_EQ(friendly_cloud_error("cloud engine unreachable: timed out"), "Couldn't reach the service.");
  EXPECT_EQ(test_error_message("Key not configured"), "Vedor Iruru has no key on the server.");
  EXPECT_EQ(test_error_message("think quota used up"), "think quota used up");
  EXPECT_EQ(test_error_message("something else"), "Test failed.");
  // On a known host a model may be swapped for a faster one of the same provider: gpt-5-mini gives
  // way to gpt-4.1-mini, while gpt-4o-mini stays. On an unknown host the name is returned as it
  // was given, trailing space included.
  EXPECT_EQ(fast_cloud_model({"cloud", "https://api.openai.com/v1", "k", "gpt-4o-mini"}), "gpt-4o-mini");
  EXPECT_EQ(fast_cloud_model({"cloud", "https://api.openai.com/v1", "k", "gpt-5-mini"}), "gpt-4.1-mini");
  EXPECT_EQ(fast_cloud_model({"cloud", "https://api.anthropic.com/v1", "k", "claude-opus-4-7"}), "claude-haiku-4-5");
  EXPECT_EQ(fast_cloud_model({"cloud", "https://my.host/v1", "k", "my-model "}), "my-model ");
  // A first piece that names only the role holds no text, and neither does a broken line. Both
  // give nullopt, so no empty piece is passed on.
  EXPECT_EQ(stream_delta_text(R"({"choices":[{"delta":{"role":"assistant"}}]})"), std::nullopt);
  EXPECT_EQ(stream_delta_text(R"({"content":"x"})"), "x");
  EXPECT_EQ(stream_delta_text("nope"), std::nullopt);
}

// Three requests lead to one answer. The first is refused for max_tokens and comes back with
// max_completion_tokens; the second is refused for temperature and comes back without it; the
// third is accepted. Each change is kept for the next try, and the limit of 50 moves to the new
// name unchanged.
TEST_F(Cloud, RejectedParametersAreAdaptedOneAtATime) {
  peer.answer([](const json& body, httplib::Response& res) {
    if (body.contains("max_tokens"))
      return reject(res, "Unsupported parameter: 'max_tokens' is not supported with this model. Use "
                         "'max_completion_tokens' instead.", "max_tokens");
    if (body.contains("temperature"))
      return reject(res, "Unsupported value: 'temperature' does not support 0.2 with this model.", "temperature");
    reply_content(res, " Done ");
  });
  auto r = cloud_chat_completion(endpoint("gpt-4o"), "hi", 50, 10, 8000, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Done");
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[2].authorization, "Bearer sk-test123");
  EXPECT_EQ(reqs[2].body["max_completion_tokens"], 50);
  EXPECT_FALSE(reqs[2].body.contains("temperature"));
  EXPECT_FALSE(reqs[2].body.contains("max_tokens"));
}

// An empty answer that ended for lack of room is tried once more, with the limit raised from 50 to
// 25000, and then given up. The connection test makes a single attempt, so the total goes from two
// requests to three.
TEST_F(Cloud, OutOfRoomGrowsOnceButNotInTheConnectionTest) {
  peer.answer([](const json&, httplib::Response& res) { reply_content(res, "", "length"); });
  auto r = cloud_chat_completion(endpoint("gpt-4o"), "hi", 50, 10, 8000, true);
  EXPECT_EQ(r.error(), kOutOfRoomText);
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].body["max_tokens"], 25000);

  auto t = run_engine_test_blocking(endpoint("my-chat"));
  EXPECT_FALSE(t.second);
  EXPECT_EQ(t.first, "That model thinks more than it answers. Try another.");
  EXPECT_EQ(peer.requests().size(), 3u);
}

TEST_F(Cloud, TheKeyNeverShowsInAnError) {
  peer.answer([](const json&, httplib::Response& res) {
    res.status = 500;
    res.set_content(std::string(400, 'x') + " key sk-test123 rejected", "text/plain");
  });
  auto r = cloud_chat_completion(endpoint("gpt-4o"), "hi", 5, 10, 8000, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("cloud engine HTTP 500: ", 0), 0u);
  // Looks for the start of the key, not all of it, so an error text cut off in the middle of the
  // key would fail as well.
  EXPECT_EQ(r.error().find("sk-test"), std::string::npos);
  peer.answer([](const json&, httplib::Response& res) {
    res.status = 500;
    res.set_content("bad key sk-test123", "text/plain");
  });
  // A text that holds the key is not quoted at all.
  EXPECT_EQ(cloud_chat_completion(endpoint("gpt-4o"), "hi", 5, 10, 8000, true).error(),
            "cloud engine HTTP 500: (the peer's text is left out: it held a secret)");
}

TEST_F(Cloud, HostedService) {
  // Without an account token the call ends before anything is sent.
  EXPECT_EQ(cloud_think_request("p", 5, "organize", 10, "").error(), "Sign in.");
  EXPECT_TRUE(peer.requests().empty());
  set_account_token("tok-1");
  peer.answer([](const json&, httplib::Response& res) { res.set_content(R"({"text":"  answer \n"})", "application/json"); });
  EXPECT_EQ(*cloud_think_request("p", 5, "organize", 10, ""), "answer");
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/account/think");
  EXPECT_EQ(reqs[0].authorization, "Bearer tok-1");
  // The model argument was empty, so the body has no "model" field. The last check of this test
  // shows that " m " is sent trimmed.
  EXPECT_EQ(reqs[0].body, json::parse(R"({"prompt":"p","nPredict":5,"job":"organize"})"));

  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::string long_text(400, 'y');
  // The service's own error message is passed on as it is, without the status. A body without one
  // is quoted after the status, cut to 300 characters. Status 200 is not enough for success: blank
  // text is an error, and so is an error field, whose text is withheld when it holds the account
  // token.
  for (const Case& c : {Case{401, R"({"error":"Bad token"})", "Bad token"},
                        Case{401, long_text, "cloud engine HTTP 401: " + long_text.substr(0, 300)},
                        Case{200, R"({"text":"  "})", kNoContentText},
                        Case{200, R"({"error":"quota for tok-1"})", "(the peer's text is left out: it held a secret)"}}) {
    // The answer refers to `c` and does not copy it, so no request may reach the peer after its
    // round of the loop.
    peer.answer([&](const json&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    EXPECT_EQ(cloud_think_request("p", 5, "chat", 10, " m ").error(), c.error);
  }
  EXPECT_EQ(peer.requests().back().body["model"], "m");
}

// ---- streamed ----

std::string sse(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Comment, event and empty data lines are skipped, and "data:" counts with or without a space
// after it. The [DONE] line does not end the reading: "lo" comes after it and still belongs to the
// answer. The stray slashes of the base URL are gone from the path.
TEST_F(Cloud, EndpointStreamReadsToTheEndOfTheBody) {
  set_think_jobs(default_think_jobs());
  apply_engine_settings(endpoint("gpt-4o", "/v1//"));
  peer.answer([](const json&, httplib::Response& res) {
    res.set_content(sse({": comment", "event: message", R"(data: {"choices":[{"delta":{"content":" Hel"}}]})", "",
                         "data: [DONE]", R"(data:{"choices":[{"delta":{"content":"lo"}}]})", "data:"}),
                    "text/event-stream");
  });
  std::vector<std::string> pieces;
  auto r = stream_ask_completion("hi", 10, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(r.ok()) << r.error();
  // The leading space stays, so the result equals the pieces put together. The unstreamed calls
  // above trim theirs.
  EXPECT_EQ(*r, " Hello");
  EXPECT_EQ(pieces, (std::vector<std::string>{" Hel", "lo"}));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].body["stream"], true);

  peer.answer([](const json&, httplib::Response& res) {
    res.set_content(sse({R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", "data: [DONE]"}), "text/event-stream");
  });
  // A stream that brings only a role ends in the same error as a blank reply.
  EXPECT_EQ(stream_organize_completion("organize", "hi", 10, {}).error(), kNoContentText);
}

// The hosted service answers in one go, so its text is cut into pieces after each white space
// character: "a  b" gives "a ", " " and "b", which join back to the same text. A token limit of 0
// is sent as 280.
TEST_F(Cloud, DictationGetsTheServiceReplyWordByWord) {
  set_account_token("tok");
  set_think_jobs(default_think_jobs());
  peer.answer([](const json&, httplib::Response& res) { res.set_content(R"({"text":"a  b"})", "application/json"); });
  std::vector<std::string> pieces;
  auto r = stream_dictation_completion("p", 0, [&](std::string_view p) { pieces.emplace_back(p); });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(pieces, (std::vector<std::string>{"a ", " ", "b"}));
  EXPECT_EQ(peer.requests()[0].body["nPredict"], 280);
  EXPECT_EQ(peer.requests()[0].body["job"], "dictation");
  EXPECT_EQ(split_words_keeping_space("one two\nthree"), (std::vector<std::string>{"one ", "two\n", "three"}));
}

TEST_F(Cloud, DictationUsesTheFastModelUnlessPickedAsApi) {
  peer.answer([](const json&, httplib::Response& res) { reply_content(res, "ok"); });
  // The peer carries a known host's name in its path, which is enough for the fast-model choice to
  // apply to this loopback address.
  apply_engine_settings({"cloud", peer.url("/api.openai.com/v1"), "sk-1", "gpt-5-mini"});
  set_think_jobs(default_think_jobs());
  ASSERT_TRUE(dictation_completion("p", 10).ok());
  ThinkJobs api = default_think_jobs();
  // With the job set to "api" the named model is used as it is. The default choice before it went
  // to the fast model.
  api.dictation = {"api", "gpt-5-mini"};
  set_think_jobs(api);
  ASSERT_TRUE(dictation_completion("p", 10).ok());
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body["model"], "gpt-4.1-mini");
  EXPECT_EQ(reqs[1].body["model"], "gpt-5-mini");
}

// This overload sends the pieces to the app's event sink instead of a callback. The service's
// answer arrives as one event with the bare text as payload; only dictation cuts it into words.
TEST_F(Cloud, AskPiecesReachTheWindowAsAskTokenEvents) {
  set_account_token("tok");
  set_think_jobs(default_think_jobs());
  peer.answer([](const json&, httplib::Response& res) { res.set_content(R"({"text":"an answer"})", "application/json"); });
  auto sink = std::make_shared<vorda::RecordingEventSink>();
  auto app = vorda::runtime::App::create(sink);
  auto r = stream_ask_completion("q", 500, *app);
  ASSERT_TRUE(r.ok()) << r.error();
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "ask-token");
  EXPECT_EQ(events[0].payload, json("an answer"));
  EXPECT_EQ(peer.requests()[0].body["job"], "chat");
  EXPECT_EQ(peer.requests()[0].body["nPredict"], 500);
}

// ---- connection test ----

TEST_F(Cloud, ConnectionTest) {
  peer.answer([](const json&, httplib::Response& res) { reply_content(res, "OK"); });
  // A blank model name, and below it an embedding model, are turned away before any request, so
  // neither costs a call.
  EXPECT_EQ(run_engine_test_blocking({"cloud", peer.url("/v1"), "sk", " "}),
            (std::pair<std::string, bool>{"No organize model.", false}));
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(run_engine_test_blocking(endpoint("text-embedding-3-small")).first,
            "Test uses the fast chat model on this host. That one is not a chat model.");
  EXPECT_TRUE(peer.requests().empty());

  // The test talks to the fast model, not the one in the settings, and allows 8 tokens. The marked
  // test prompt arrives as two messages, system and user.
  auto ok = run_engine_test_blocking({"cloud", peer.url("/api.openai.com/v1"), "sk", "gpt-5-nano"});
  EXPECT_EQ(ok, (std::pair<std::string, bool>{"Connected. Replied OK", true}));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body["model"], "gpt-4.1-mini");
  EXPECT_EQ(reqs[0].body["max_completion_tokens"], 8);
  EXPECT_EQ(reqs[0].body["messages"].size(), 2u);

  set_account_token("tok");
  peer.answer([](const json&, httplib::Response& res) { res.set_content(R"({"text":"OK"})", "application/json"); });
  // An empty config with an account token set tests the hosted service. It gets the prompt as one
  // marked text, not as a list of messages.
  EXPECT_EQ(run_engine_test_blocking({}).first, "Connected. Replied OK");
  EXPECT_EQ(peer.requests().back().body, json::parse(std::string(R"({"prompt":)") + json(kEngineTestPrompt).dump() +
                                                     R"(,"nPredict":8,"job":"test"})"));
}

// ---- vorda-dev ----

TEST_F(Cloud, DevToolCompletesAndTests) {
  vorda::testing::fresh_data_dir();
  {
    auto db = vorda::store::open_db(*vorda::runtime::db_path());
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(vorda::store::set_setting(**db, "cloud_base_url", peer.url("/v1")).ok());
    // The key goes in as a secret, while address and model are ordinary settings.
    ASSERT_TRUE(vorda::store::set_secret(**db, "cloud_api_key", "sk-dev").ok());
    ASSERT_TRUE(vorda::store::set_setting(**db, "cloud_model", "my-chat").ok());
  }
  auto dev = [](std::vector<std::string> args) {
    args.insert(args.begin(), "engines");
    auto r = vorda::testing::run_dev_tool(args);
    // A tool that did not start gives its error as text, so the comparisons below show the cause.
    return r.ok() ? r->out : "spawn failed: " + r.error();
  };
  // One answer serves all three commands: it streams "O" and "K" when asked to stream and
  // otherwise replies "OK" in one body.
  peer.answer([](const json& body, httplib::Response& res) {
    if (body.value("stream", false))
      return res.set_content(sse({R"(data: {"choices":[{"delta":{"content":"O"}}]})",
                                  R"(data: {"choices":[{"delta":{"content":"K"}}]})", "data: [DONE]"}),
                             "text/event-stream");
    reply_content(res, "OK");
  });
  EXPECT_EQ(dev({"test"}), "ok Connected. Replied OK\n");
  EXPECT_EQ(dev({"complete", "chat", "--stream"}), "piece \"O\"\npiece \"K\"\nok OK\n");
  EXPECT_EQ(dev({"complete", "organize"}), "ok OK\n");
  // The stored key must be on each request, whichever command made it.
  for (const Request& r : peer.requests()) EXPECT_EQ(r.authorization, "Bearer sk-dev");
}

}  // namespace
