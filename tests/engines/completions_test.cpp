#include <gtest/gtest.h>

#include "engines/completions.h"
#include "fake_server_fixture.h"
#include "support/http_peer.h"

namespace {

using vorda::testing::FakeServerTest;

class LocalCompletions : public FakeServerTest {
 protected:
  void SetUp() override {
    FakeServerTest::SetUp();
    set_think_jobs(think_jobs_for_engine("local"));
  }
};

TEST_F(LocalCompletions, BackgroundStartsTheServerWhereDictationRefuses) {
  EXPECT_EQ(dictation_completion("p", 5).error(), kNotWarmText);
  EXPECT_EQ(stream_dictation_completion("p", 5, {}).error(), kNotWarmText);
  EXPECT_TRUE(starts().empty());

  control({{"reply", "  an answer \n"}});
  auto r = blocking_completion("<|im_start|>user\nhi<|im_end|>", 7);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "an answer");
  EXPECT_EQ(starts().size(), 1u);
  auto posts = requests("/completion");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>()),
            json::parse(R"({"prompt":"<|im_start|>user\nhi<|im_end|>","n_predict":7,"temperature":0.2,)"
                        R"("cache_prompt":true,"stop":["<|im_end|>","<|im_start|>","<|endoftext|>"]})"));
  EXPECT_EQ(posts[0]["authorization"], "Bearer " + *read_local_server_key());

  // Now that it runs, dictation uses it.
  auto d = dictation_completion("p", 5);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, "an answer");
  EXPECT_EQ(json::parse(requests("/completion")[1]["body"].get<std::string>())["temperature"], 0.1);
}

TEST_F(LocalCompletions, BlankContent) {
  control({{"reply", "   "}});
  auto r = blocking_completion("p", 5);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "");
  EXPECT_EQ(dictation_completion("p", 5).error(), "fast local completion returned no content");
}

TEST_F(LocalCompletions, StreamStopsAtStopAndSkipsLinesThatAreNotJson) {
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
  EXPECT_EQ(*organize, "Hi there");
  EXPECT_EQ(pieces, (std::vector<std::string>{"  Hi", " there\n"}));
  auto posts = requests("/completion");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0]["body"].get<std::string>())["stream"], true);

  auto ask = stream_ask_completion("p", 50, TokenSink{});
  EXPECT_EQ(*ask, "Hi there");
  auto dictation = stream_dictation_completion("p", 0, {});
  ASSERT_TRUE(dictation.ok()) << dictation.error();
  EXPECT_EQ(*dictation, "  Hi there\n");
  EXPECT_EQ(json::parse(requests("/completion")[2]["body"].get<std::string>())["n_predict"], 280);
}

TEST_F(LocalCompletions, NotAllowedPostsNothing) {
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
  EXPECT_EQ(blocking_completion("secret", 5).error(),
            "llama-server port " + std::to_string(peer.port()) + " is taken by another program");
  EXPECT_EQ(hits, 0);
}

}  // namespace
