// Work that its client no longer wants ends: a request the client cancels, and every request
// still running when the client's input ends. The real server (its tools, its dispatcher and
// its connection) over a pair of pipes, against a loopback chat server that takes the question
// and keeps thinking: what ends the work is vorda letting go of the exchange.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "embed_peer.h"
#include "mcp/ask.h"
#include "mcp/stdio_server.h"
#include "store/organizer_writes.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "tool_fixture.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;
using vorda::testing::wait_until;

// A chat server on loopback that reads a completion request and never answers it (an answer
// that takes longer than anyone waits); it notes when the request has come and when the client
// closes. What the client asks before that (the server's context, GET /props) it answers at
// once with 404, as a server that tells nothing of its context would.
class ThinkingPeer {
 public:
  ThinkingPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 4) != 0)
      throw std::runtime_error("cannot listen");
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ThinkingPeer() { stop(); }

  // Drops the connection and stops listening.
  void stop() {
    ::shutdown(listen_, SHUT_RDWR);
    if (int c = conn_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
  }

  ChatEndpoint endpoint() const {
    ChatEndpoint e;
    e.port = port_;
    e.timeout = std::chrono::minutes(10);
    return e;
  }
  bool asked() const { return asked_; }
  bool let_go() const { return let_go_; }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      conn_ = c;
      std::string got;
      char buf[4096];
      bool answered = false;
      for (;;) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
        if (got.rfind("GET ", 0) == 0 && got.find("\r\n\r\n") != std::string::npos) {
          const std::string none = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)::send(c, none.data(), none.size(), MSG_NOSIGNAL);
          answered = true;
          break;
        }
        if (got.find("QUESTION:") != std::string::npos) asked_ = true;  // the prompt's body has come
      }
      conn_ = -1;
      ::close(c);
      if (!answered) {
        let_go_ = true;  // the client closed the connection
        return;
      }
    }
  }

  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> conn_{-1};
  std::atomic<bool> asked_{false}, let_go_{false};
  std::thread thread_;
};

// The connection served on a thread of its own, over two pipes the test holds the other ends of.
class CallingOff : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    ASSERT_TRUE(store::upsert_ready_note(*db, "n1", "", "2026-01-01T00:00:00+00:00", "Gutter job", "Work",
                                         "The gutter needs new brackets.", "gutter brackets", {}, {}, {}, 40)
                    .ok());
    set_embed_endpoint(testing::stopped_embedder());
    set_chat_endpoint(peer.endpoint());
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    to_server = in[1];
    from_server = out[0];
    serving = std::thread([this, in_fd = in[0], out_fd = out[1]] {
      ConnectionOptions o;
      o.in_fd = in_fd;
      o.out_fd = out_fd;
      adjust(o);
      served = serve_connection(server->router, o);
      ::close(in_fd);
      ::close(out_fd);
      done = true;
    });
    send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
    ASSERT_NE(read_line().find("\"result\""), std::string::npos);
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }
  void TearDown() override {
    close_input();
    if (!wait_until([&] { return done.load(); }, std::chrono::seconds(60))) peer.stop();  // the work never let go
    serving.join();
    ::close(from_server);
    set_embed_endpoint(EmbedEndpoint{});
    set_chat_endpoint(ChatEndpoint{});
  }

  // The options of the connection beyond its pipes.
  virtual void adjust(ConnectionOptions&) {}

  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(to_server, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void close_input() {
    if (to_server >= 0) ::close(to_server);
    to_server = -1;
  }
  // The next line the server writes; empty at the end of its output.
  std::string read_line() {
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ::read(from_server, chunk, sizeof chunk);
      if (n <= 0) return std::exchange(buffer, "");
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void ask(int id) {
    send(json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", "vorda_ask"}, {"arguments", {{"question", "what about the gutter?"}}}}}}
             .dump());
  }

  ThinkingPeer peer;
  int to_server = -1, from_server = -1;
  std::thread serving;
  std::atomic<bool> done{false};
  Status served;
  std::string buffer;
};

// The client cancels its question while the chat server thinks: vorda lets go of the exchange,
// sends no answer for it, and goes on answering what comes next.
TEST_F(CallingOff, ACancelledRequestStopsItsWorkAndIsNotAnswered) {
  vorda::testing::LogCapture log("mcp");
  // The requests the server called off, as its log names them: the notifications are read
  // one after another with the requests, so a ping answered after them comes after these lines.
  auto called_off = [&] {
    std::vector<std::string> ids;
    for (const std::string& line : log.texts())
      if (line.starts_with("the client called off request ")) ids.push_back(line.substr(30));
    return ids;
  };
  ask(7);
  ASSERT_TRUE(wait_until([&] { return peer.asked(); }, std::chrono::seconds(60)));
  // A cancellation of a request that is not running changes nothing.
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"7"}})");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8,"reason":"changed my mind"}})");
  send(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
  EXPECT_EQ(called_off(), std::vector<std::string>{}) << "a cancellation of another id called off the question";
  EXPECT_FALSE(peer.let_go());

  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"changed my mind"}})");
  EXPECT_TRUE(wait_until([&] { return peer.let_go(); }, std::chrono::seconds(60)))
      << "the question's exchange went on after the client cancelled it";
  EXPECT_EQ(called_off(), std::vector<std::string>{"7"});
  send(R"({"jsonrpc":"2.0","id":10,"method":"ping"})");
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":10,"result":{}})");
  close_input();
  EXPECT_EQ(read_line(), "") << "no answer for the cancelled request";
  ASSERT_TRUE(wait_until([&] { return done.load(); }, std::chrono::seconds(60)));
  EXPECT_TRUE(served.ok()) << served.error();
}

// The client's input ends while the chat server still thinks: after a moment to finish, the
// question is called off, unanswered, and the connection ends.
TEST_F(CallingOff, TheEndOfTheInputCallsOffWhatStillRuns) {
  ask(7);
  ASSERT_TRUE(wait_until([&] { return peer.asked(); }, std::chrono::seconds(60)));
  close_input();
  EXPECT_TRUE(wait_until([&] { return done.load(); }, std::chrono::seconds(60)))
      << "the connection waited for the question's answer";
  // The chat server's thread sees the closed connection in its own time.
  EXPECT_TRUE(wait_until([&] { return peer.let_go(); }, std::chrono::seconds(60)));
  EXPECT_EQ(read_line(), "");
  EXPECT_TRUE(served.ok()) << served.error();
}

// The same connection with an idle step that counts its runs, due after a short quiet time.
class IdleStep : public CallingOff {
 protected:
  void adjust(ConnectionOptions& o) override {
    o.idle_after = std::chrono::milliseconds(50);
    o.on_idle = [this] { ++idle_runs; };
  }
  std::atomic<int> idle_runs{0};
};

// The idle step runs once the requests answered are followed by the quiet time with none in
// flight, once for each such burst: never while a request still runs, and not again without
// new work.
TEST_F(IdleStep, RunsOnceAfterEachBurstOfWork) {
  ask(7);
  ASSERT_TRUE(wait_until([&] { return peer.asked(); }, std::chrono::seconds(60)));
  send(R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
  EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  EXPECT_EQ(idle_runs, 0) << "the idle step ran while the question was still running";
  // The question ends (called off): then the connection is quiet.
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
  EXPECT_TRUE(wait_until([&] { return idle_runs == 1; }, std::chrono::seconds(60)));
  for (int id = 10; id < 13; ++id) {
    send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})");
    EXPECT_EQ(read_line(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})");
  }
  EXPECT_TRUE(wait_until([&] { return idle_runs == 2; }, std::chrono::seconds(60)));
  close_input();
  ASSERT_TRUE(wait_until([&] { return done.load(); }, std::chrono::seconds(60)));
  EXPECT_EQ(idle_runs, 2) << "the idle step ran again without new work";
  EXPECT_TRUE(served.ok()) << served.error();
}

}  // namespace
}  // namespace vorda::mcp
