// The embedding client against a loopback peer that speaks the embedding server's protocol.
#include "mcp/embed.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <thread>

#include "platform/sockets.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

// Runs the embedding client against a real HTTP server on a loopback port and checks both
// directions: the request body and Authorization header that arrive, and the vector or error text
// that comes back. EmbedPeer records each request, then lets the test's lambda write the reply.
// Its server listens on a thread of its own from construction to destruction, so leaving a scope
// is how a test gets a port that nobody serves. No lock guards the recorded strings; they are read
// after the client call has returned.
class EmbedPeer {
 public:
  explicit EmbedPeer(std::function<void(const httplib::Request&, httplib::Response&)> answer) {
    server_.Post("/v1/embeddings", [this, answer](const httplib::Request& req, httplib::Response& res) {
      last_body = req.body;
      last_auth = req.get_header_value("Authorization");
      answer(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EmbedPeer() {
    // Ends listen_after_bind; without it the join would wait forever. The constructor waited for
    // the server to run, so the stop is not lost.
    server_.stop();
    thread_.join();
  }
  EmbedEndpoint endpoint() const {
    EmbedEndpoint e;
    e.port = port_;
    e.timeout = std::chrono::milliseconds(3000);
    return e;
  }
  std::string last_body, last_auth;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

json vector_of(std::size_t n) {
  json v = json::array();
  for (std::size_t i = 0; i < n; ++i) v.push_back(i % 2 ? json(0.5) : json(i));
  return v;
}

void reply(httplib::Response& res, const json& body) { res.set_content(body.dump(), "application/json"); }

TEST(McpEmbed, ReadsTheFirstEmbedding) {
  EmbedPeer peer([](const httplib::Request&, httplib::Response& res) {
    json emb = vector_of(768);
    emb[1] = "text counts as zero";
    // The second entry's empty embedding would give no 768 values, so the size checked below shows
    // that the first is read.
    reply(res, {{"data", {{{"embedding", emb}}, {{"embedding", json::array()}}}}, {"model", "x"}});
  });
  auto v = mcp_embed_text(peer.endpoint(), "héllo");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->size(), 768u);
  EXPECT_EQ((*v)[1], 0.0f);
  EXPECT_EQ((*v)[2], 2.0f);
  EXPECT_EQ(json::parse(peer.last_body), json::parse(R"({"input":["héllo"]})"));
  EXPECT_EQ(peer.last_auth, "");

  EmbedEndpoint keyed = peer.endpoint();
  keyed.api_key = "secret";
  ASSERT_TRUE(mcp_embed_text(keyed, "x").ok());
  EXPECT_EQ(peer.last_auth, "Bearer secret");
}

TEST(McpEmbed, FailuresOfTheAnswer) {
  struct Case {
    std::function<void(httplib::Response&)> answer;
    std::string error;
  };
  // No lambda sets a status, so the error has to come from the body. A body without an embedding
  // array gives one message whatever its shape, and 767 numbers give their count. In "not json"
  // the n could begin null, so the parser stops at the o, column 2.
  const Case cases[] = {
      {[](httplib::Response& r) { reply(r, {{"data", {{{"embedding", vector_of(767)}}}}}); }, "unexpected embedding dim 767"},
      {[](httplib::Response& r) { reply(r, {{"data", json::array()}}); }, "embed server returned no embedding"},
      {[](httplib::Response& r) { reply(r, {{"data", {{{"embedding", "no"}}}}}); }, "embed server returned no embedding"},
      {[](httplib::Response& r) { reply(r, {{"nodata", 1}}); }, "embed server returned no embedding"},
      {[](httplib::Response& r) { reply(r, json::array()); }, "embed server returned no embedding"},
      {[](httplib::Response& r) { r.set_content("not json", "text/plain"); }, "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EmbedPeer peer([&](const httplib::Request&, httplib::Response& res) { c.answer(res); });
    auto v = mcp_embed_text(peer.endpoint(), "x");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(McpEmbed, UnreachableServerAndErrorStatus) {
  EmbedPeer peer([](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  auto v = mcp_embed_text(peer.endpoint(), "x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "embed server unreachable: HTTP status 503 for url (http://127.0.0.1:" +
                           std::to_string(peer.endpoint().port) + "/v1/embeddings)");

  EmbedEndpoint closed = peer.endpoint();
  {
    EmbedPeer other([](const httplib::Request&, httplib::Response&) {});
    closed = other.endpoint();
  }  // stopped: nothing listens on its port now
  v = mcp_embed_text(closed, "x");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().rfind("embed server unreachable: ", 0), 0u) << v.error();
}

// Whether anything listens where a request would go is told by the loopback itself, without
// reading the system's socket tables: a listener, one that just stopped, and hosts the probe
// does not answer for.
TEST(McpEmbed, TheLoopbackTellsWhetherAnythingListens) {
  EmbedEndpoint closed;
  {
    EmbedPeer peer([](const httplib::Request&, httplib::Response&) {});
    closed = peer.endpoint();
    const auto port = static_cast<std::uint16_t>(closed.port);
    EXPECT_FALSE(platform::loopback_refuses("127.0.0.1", port));
    EXPECT_FALSE(platform::loopback_refuses("localhost", port));
    EXPECT_FALSE(platform::loopback_refuses("example.com", port));
    EXPECT_FALSE(platform::loopback_refuses("10.0.0.1", port));
  }  // stopped: nothing listens on its port now
  const auto port = static_cast<std::uint16_t>(closed.port);
  EXPECT_TRUE(platform::loopback_refuses("127.0.0.1", port));
  EXPECT_TRUE(platform::loopback_refuses("localhost", port));
  // The port is closed by now, yet the answer stays false: for a host the probe does not cover,
  // false says nothing about a listener.
  EXPECT_FALSE(platform::loopback_refuses("example.com", port));
}

TEST(McpEmbed, DocumentsArePrefixedAndCut) {
  EmbedPeer peer([](const httplib::Request&, httplib::Response& res) {
    reply(res, {{"data", {{{"embedding", vector_of(768)}}}}});
  });
  // mcp_embed_document takes no endpoint, so the shared one is pointed at the peer and put back
  // after the last check.
  EmbedEndpoint saved = embed_endpoint();
  set_embed_endpoint(peer.endpoint());
  std::string text;
  // Each é is two bytes, so 2000 make 4000 bytes. The expected 1600 are characters (3200 bytes),
  // and the prefix is not counted among them.
  for (int i = 0; i < 2000; ++i) text += "é";
  ASSERT_TRUE(mcp_embed_document(text).ok());
  std::string sent = json::parse(peer.last_body)["input"][0];
  std::string want = "search_document: ";
  for (int i = 0; i < 1600; ++i) want += "é";
  EXPECT_EQ(sent, want);
  set_embed_endpoint(saved);
}

TEST(McpEmbed, ArrayToFloats) {
  // Anything but a number becomes 0 in its place, so positions do not shift. 1e40 is past the
  // largest float, about 3.4e38, and is expected as the same cast gives it.
  EXPECT_EQ(json_array_to_f32(json::parse(R"([1, -2, 0.1, "x", null, true, 1e40])")),
            (std::vector<float>{1.0f, -2.0f, 0.1f, 0.0f, 0.0f, 0.0f, static_cast<float>(1e40)}));
}

}  // namespace
}  // namespace vorda::mcp
