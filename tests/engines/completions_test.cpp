/*
 * Runs the local completion calls against a fake model server. control() sets what that server
 * answers, a completion call is made, and the test then compares the returned text or error with
 * what requests() and starts() recorded. The blocking, organize and ask calls start the server
 * when needed, while the dictation calls refuse until it runs, so many tests make another call
 * first. Later tests cover refusals, broken streams, shortened answers and keeping the server key
 * out of errors and logs.
 */
#include <gtest/gtest.h>

#include "engines/completions.h"
#include "fake_server_fixture.h"
#include "support/http_peer.h"
#include "support/log_capture.h"
#include "support/secret_forms.h"

namespace {

using vorda::testing::FakeServerTest;

class LocalCompletions : public FakeServerTest {
 protected:
  // The base fixture is set up first, then the jobs are pointed at the local engine, so the ask,
  // organize and dictation calls here do not resolve to the cloud.
  void SetUp() override {
    FakeServerTest::SetUp();
    set_think_jobs(think_jobs_for_engine("local"));
  }
};

// The order matters: both dictation forms must be tried while the server is cold, because the
// blocking call below starts it and dictation would then succeed.
TEST_F(LocalCompletions, BackgroundStartsTheServerWhereDictationRefuses) {
  EXPECT_EQ(dictation_completion("p", 5).error(), kNotWarmText);
  EXPECT_EQ(stream_dictation_completion("p", 5, {}).error(), kNotWarmText);
  EXPECT_TRUE(starts().empty());

  // The blanks and the newline around the reply show that the blocking call trims: it returns "an
  // answer".
  control({{"reply", "  an answer \n"}});
  auto r = blocking_completion("<|im_start|>user\nhi<|im_end|>", 7);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "an answer");
  EXPECT_EQ(starts().size(), 1u);
  auto posts = requests("/completion");
  ASSERT_EQ(posts.size(), 1u);
  // Both sides are parsed before comparing, so member order and spacing in the body do not matter,
  // but an extra, missing or changed member fails.
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>()),
            json::parse(R"({"prompt":"<|im_start|>user\nhi<|im_end|>","n_predict":7,"temperature":0.2,)"
                        R"("cache_prompt":true,"stop":["<|im_end|>","<|im_start|>","<|endoftext|>"]})"));
  EXPECT_EQ(posts[0]["authorization"], "Bearer " + *read_local_server_key());

  // Now that it runs, dictation uses it.
  auto d = dictation_completion("p", 5);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, "an answer");
  // Index 1 is the second post, the dictation one. It asks for temperature 0.1, where the blocking
  // call above sent 0.2.
  EXPECT_EQ(json::parse(requests("/completion")[1]["body"].get<std::string>())["temperature"], 0.1);
}

// The same blank reply is a success with empty text for the blocking call and an error for
// dictation. The blocking call also has to come first, as it starts the server that dictation
// needs.
TEST_F(LocalCompletions, BlankContent) {
  control({{"reply", "   "}});
  auto r = blocking_completion("p", 5);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(dictation_completion("p", 5).error(), "fast local completion returned no content");
}

TEST_F(LocalCompletions, StreamStopsAtStopAndSkipsLinesThatAreNotJson) {
  // Two text pieces, with a line that is not JSON and an SSE comment between them, then the stop
  // event. "AFTER" follows the stop, so it must show up in neither the pieces nor the result.
  control({{"sse", "data: {\"content\":\"  Hi\",\"stop\":false}\n\n"
                   "data: not json\n\n"
                   ": keep-alive\n\n"
                   "data: {\"content\":\" there\\n\",\"stop\":false}\n\n"
                   "data: {\"content\":\"\",\"stop\":true}\n\n"
                   "data: {\"content\":\"AFTER\",\"stop\":false}\n\n"}});
  std::vector<std::string> pieces;
  auto sink = [&](std::string_view p) { pieces.emplace_back(p); };
  auto organize = stream_organize_completion("organize", "p", 50, sink);
  ASSERT_TRUE(organize.ok()) << organize.error();
  // The sink gets the pieces as sent, blanks and newline included. Only the returned text is
  // trimmed: "  Hi" + " there\n" becomes "Hi there".
  EXPECT_EQ(*organize, "Hi there");
  EXPECT_EQ(pieces, (std::vector<std::string>{"  Hi", " there\n"}));
  auto posts = requests("/completion");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>())["stream"], true);

  auto ask = stream_ask_completion("p", 50, TokenSink{});
  EXPECT_EQ(*ask, "Hi there");
  // Unlike organize and ask, the streamed dictation hands back its text untrimmed.
  auto dictation = stream_dictation_completion("p", 0, {});
  ASSERT_TRUE(dictation.ok()) << dictation.error();
  EXPECT_EQ(*dictation, "  Hi there\n");
  // Index 2 is the third post, after organize and ask. A token budget of 0 is not sent as it is:
  // the body carries 280.
  EXPECT_EQ(json::parse(requests("/completion")[2]["body"].get<std::string>())["n_predict"], 280);
}

TEST_F(LocalCompletions, NotAllowedPostsNothing) {
  // The server is running before permission is withdrawn, so the dictation error can only come
  // from the missing permission and not from a cold server.
  ASSERT_TRUE(ensure_chat_server().ok());
  set_local_ai_allowed(false);
  EXPECT_EQ(blocking_completion("p", 5).error(), kNotAllowedText);
  EXPECT_EQ(dictation_completion("p", 5).error(), kNotAllowedText);
  EXPECT_EQ(stream_organize_completion("organize", "p", 5, {}).error(), kNotAllowedText);
  EXPECT_TRUE(requests("/completion").empty());
}

TEST_F(LocalCompletions, DictationSendsNothingToAPortItDoesNotOwn) {
  vorda::testing::HttpPeer peer;
  int hits = 0;
  // GET is counted as well as POST, so even a probe of the foreign port would raise hits, not just
  // a posted prompt.
  peer.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("{}", "application/json");
  });
  peer.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(R"({"content":"stolen"})", "application/json");
  });
  peer.start();
  auto t = local_server_tuning();
  t.chat_port = peer.port();
  set_local_server_tuning(t);
  EXPECT_EQ(dictation_completion("secret", 5).error(), kNotWarmText);
  EXPECT_EQ(stream_dictation_completion("secret", 5, {}).error(), kNotWarmText);
  // The blocking call needs a server of its own, so it reports the taken port, where dictation
  // only says that nothing is warm.
  EXPECT_EQ(blocking_completion("secret", 5).error(),
            "llama-server port " + std::to_string(peer.port()) + " is taken by another program");
  EXPECT_EQ(hits, 0);
}

// A stream the server ends with an error event after some pieces is a failure: the pieces
// reached the sink, the caller gets the server's reason instead of a cut answer.
TEST_F(LocalCompletions, AStreamEndedByAnErrorEventFails) {
  // The reply arrives in pieces of two characters and the error follows the third, so the sink has
  // seen "Th", "e " and "me" when the call fails.
  control({{"reply", "The meeting was about the budget"},
           {"streamError", {{"after", 3}, {"message", "out of memory while decoding"}}}});
  std::vector<std::string> pieces;
  auto sink = [&](std::string_view p) { pieces.emplace_back(p); };
  auto organize = stream_organize_completion("organize", "p", 50, sink);
  ASSERT_FALSE(organize.ok()) << *organize;
  EXPECT_EQ(organize.error(), "llm server request failed: out of memory while decoding");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Th", "e ", "me"}));
  EXPECT_EQ(stream_ask_completion("p", 50, TokenSink{}).error(), "llm server request failed: out of memory while decoding");
}

// An answer the context or the token budget cut short is still the answer; the log says so.
TEST_F(LocalCompletions, AnAnswerCutShortIsLoggedAsCut) {
  vorda::testing::LogCapture logs("llm_server");
  control({{"reply", "half an answ"}, {"stopType", "limit"}, {"truncated", true}});
  auto streamed = stream_organize_completion("organize", "p", 6, {});
  ASSERT_TRUE(streamed.ok()) << streamed.error();
  EXPECT_EQ(*streamed, "half an answ");
  auto whole = blocking_completion("p", 6);
  ASSERT_TRUE(whole.ok()) << whole.error();
  // One line from the streamed call and one from the blocking call. The whole answer further down
  // must leave the count at 2.
  EXPECT_EQ(logs.count("answer was cut"), 2u);
  stop_model_servers();  // the server reads its steering when it starts
  control({{"reply", "a whole answer"}});
  ASSERT_TRUE(blocking_completion("p", 6).ok());
  EXPECT_EQ(logs.count("answer was cut"), 2u);
}

// The reason logged comes from "stop_type" first: a generation that filled the context is
// marked both "limit" and "truncated" by the server, and is not a prompt that was cut.
TEST_F(LocalCompletions, TheCutReasonComesFromTheStopTypeFirst) {
  struct Case {
    const char* stop_type;
    bool truncated;
    const char* logged;  // "" for no line
  };
  for (const Case& c : {Case{"limit", true, "a local answer was cut: it filled the context"},
                        Case{"limit", false, "a local answer was cut: it stopped at the token limit"},
                        Case{"eos", true, "a local answer was cut: its prompt did not fit the context and was truncated"},
                        Case{"word", false, ""}, Case{"eos", false, ""}}) {
    SCOPED_TRACE(std::string(c.stop_type) + (c.truncated ? ", truncated" : ""));
    stop_model_servers();  // the server reads its steering when it starts
    control({{"reply", "an answer"}, {"stopType", c.stop_type}, {"truncated", c.truncated}});
    // A new capture for each case keeps the lines of earlier cases out of the counts.
    vorda::testing::LogCapture logs("llm_server");
    ASSERT_TRUE(stream_organize_completion("organize", "p", 29, {}).ok());
    ASSERT_TRUE(blocking_completion("p", 29).ok());
    if (*c.logged == '\0') {
      EXPECT_EQ(logs.count("answer was cut"), 0u);
    } else {
      // The first count checks the wording for both calls. The second shows that no cut line with
      // another reason was logged beside it.
      EXPECT_EQ(logs.count(c.logged), 2u);
      EXPECT_EQ(logs.count("answer was cut"), 2u);
    }
  }
}

// The server's own reason reaches the caller, in every local path.
TEST_F(LocalCompletions, ServerErrorsCarryTheServersReason) {
  // The 5000 repeated words come to 5001 tokens by the server's count, over its context of 4096,
  // so the request is refused with HTTP 400.
  std::string prompt;
  for (int i = 0; i < 5000; ++i) prompt += "word ";
  const std::string reason =
      "request (5001 tokens) exceeds the available context size (4096 tokens), try increasing it";
  auto whole = blocking_completion(prompt, 5);
  ASSERT_FALSE(whole.ok());
  // rfind with position 0 only matches at the start, so a result of 0 means "begins with". The url
  // in the middle holds the port, so the text is checked from both ends.
  EXPECT_EQ(whole.error().rfind("llm server request failed: HTTP status 400 for url (", 0), 0u) << whole.error();
  EXPECT_TRUE(whole.error().ends_with("/completion): " + reason)) << whole.error();
  auto streamed = stream_organize_completion("organize", prompt, 5, {});
  ASSERT_FALSE(streamed.ok());
  EXPECT_TRUE(streamed.error().ends_with(reason)) << streamed.error();
  EXPECT_EQ(streamed.error().rfind("llm server request failed: HTTP status 400", 0), 0u) << streamed.error();
  // Dictation gets past its warm check here because the blocking call started the server, even
  // though that call's prompt was refused.
  auto dictation = dictation_completion(prompt, 5);
  ASSERT_FALSE(dictation.ok());
  EXPECT_TRUE(dictation.error().ends_with(reason)) << dictation.error();
}

// The server's error event is an answer's body, which the client hands on as it is: a reason
// that echoes the local servers' key, in any form, loses it (before its cut) in the error and
// the log line both.
TEST_F(LocalCompletions, AnErrorEventThatEchoesTheKeyNeverShowsIt) {
  vorda::testing::LogCapture logs("llm_server");
  // A first successful call brings the server up, so that the key read on the next line is the one
  // in use.
  ASSERT_TRUE(blocking_completion("p", 5).ok());
  const std::string key = *read_local_server_key();
  for (const auto& form : vorda::testing::echo_forms()) {
    // The 260 dots push the echoed key far into the message. If the text were shortened before the
    // key was removed, part of the key could be left at the cut and no longer be recognised.
    const std::string message = std::string(260, '.') + " refused Authorization: Bearer " + form.encode(key);
    const std::string event = R"({"error":{"code":401,"message":)" + vorda::testing::as_json_string(message) + "}}";
    vorda::testing::write_file(bin_ / "fake-llama-reply.json",
                               json{{"sse", "data: {\"content\":\"Hi\",\"stop\":false}\n\ndata: " + event + "\n\n"}}.dump());
    for (const auto& streamed : {stream_organize_completion("organize", "p", 50, {}), stream_ask_completion("p", 50, {})}) {
      ASSERT_FALSE(streamed.ok()) << form.name;
      EXPECT_EQ(streamed.error().rfind("llm server request failed: ", 0), 0u) << streamed.error();
      // shown_piece gives back whatever part of the key it finds in the text, so an empty result
      // means that none was found.
      EXPECT_EQ(vorda::testing::shown_piece(streamed.error(), key), "") << form.name << ": " << streamed.error();
    }
  }
  for (const std::string& line : logs.lines()) EXPECT_EQ(vorda::testing::shown_piece(line, key), "") << line;
  // Without this, the loop above would also pass if the stream errors had not been logged at all.
  EXPECT_TRUE(logs.saw("the local answer stream ended with an error"));
}

}  // namespace
