// `vorda-dev serve`: the page, the real dispatcher and the core's events over loopback.
#include <httplib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"
#include "support/wait.h"
#include "support/x_display.h"

namespace vorda::testing {
namespace {

using nlohmann::json;

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    dist_ = fresh_dir("dist");
    write_file(dist_ / "index.html", "<!doctype html><title>vorda</title>");
    write_file(dist_ / "assets" / "app.js", "console.log('hi')");
    auto out = fresh_dir("serve") / "out";
    child_ = std::make_unique<Child>(
        std::vector<std::string>{(binary_dir() / "vorda-dev").string(), "serve", "0", "--dist", dist_.string()},
        std::vector<std::string>{}, (out.parent_path() / "err").string(), out.string());
    // The first line names the port.
    wait_until([&] {
      std::ifstream in(out);
      std::string line;
      if (std::getline(in, line) && line.find("listening on http://127.0.0.1:") == 0) {
        port_ = std::stoi(line.substr(line.rfind(':') + 1));
      }
      return port_ != 0;
    });
    ASSERT_NE(port_, 0) << read_file(out.parent_path() / "err");
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(kStateWait.count(), 0);
    return c;
  }

  std::filesystem::path dist_;
  std::unique_ptr<Child> child_;
  int port_ = 0;
};

TEST_F(Serve, ServesThePageAndTheRealDispatcher) {
  auto c = client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><title>vorda</title>");
  auto js = c.Get("/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, "console.log('hi')");

  auto nope = c.Post("/__vorda/invoke/nope", "{}", "application/json");
  ASSERT_TRUE(nope);
  EXPECT_EQ(json::parse(nope->body), (json{{"err", "Command nope not found"}}));

  auto tail = c.Post("/__vorda/invoke/diagnostic_log_tail", "", "application/json");
  ASSERT_TRUE(tail);
  json answer = json::parse(tail->body);
  ASSERT_TRUE(answer.contains("ok")) << tail->body;
  EXPECT_TRUE(answer["ok"].is_string());

  auto bad = c.Post("/__vorda/invoke/diagnostic_log_tail", "{not json", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_TRUE(json::parse(bad->body).contains("err"));
}

// On loopback compression only costs time: a browser that accepts Brotli and gzip still gets
// the page's files and the commands' answers as they are.
TEST_F(Serve, AnswersAreSentUncompressedToAClientThatAcceptsCompression) {
  std::string script;
  for (int i = 0; i < 2000; ++i) script += "console.log('line " + std::to_string(i) + "');\n";
  write_file(dist_ / "assets" / "big.js", script);
  auto c = client();
  c.set_decompress(false);
  const httplib::Headers accepts{{"Accept-Encoding", "br, gzip, deflate"}};
  struct Case {
    const char* what;
    httplib::Result answer;
    std::string body;
  };
  Case cases[] = {
      {"the page", c.Get("/", accepts), "<!doctype html><title>vorda</title>"},
      {"a script", c.Get("/assets/big.js", accepts), script},
      {"a command's answer", c.Post("/__vorda/invoke/nope", accepts, "{}", "application/json"),
       R"({"err":"Command nope not found"})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(k.answer);
    EXPECT_EQ(k.answer->status, 200);
    EXPECT_FALSE(k.answer->has_header("Content-Encoding")) << k.answer->get_header_value("Content-Encoding");
    EXPECT_EQ(k.answer->body, k.body);
  }
}

// SIGINT and SIGTERM end it the way the desktop application ends: the exit steps run (they
// stop the model servers it started) and it exits with status 0, not by the signal.
TEST_F(Serve, EndsCleanlyOnSigtermAndSigint) {
  ASSERT_EQ(::kill(child_->pid(), SIGTERM), 0);
  EXPECT_EQ(child_->wait(kStateWait), 0);
  port_ = 0;
  SetUp();  // another one, up and listening
  ASSERT_EQ(::kill(child_->pid(), SIGINT), 0);
  EXPECT_EQ(child_->wait(kStateWait), 0);
}

TEST_F(Serve, StreamsEmittedEvents) {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::string received;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(kStateWait.count(), 0);
    c.Get("/__vorda/events", [&](const char* data, std::size_t n) {
      std::lock_guard lock(mu);
      received.append(data, n);
      return !stop.load();
    });
  });
  auto seen = [&](const std::string& text) {
    return wait_until([&] {
      std::lock_guard lock(mu);
      return received.find(text) != std::string::npos;
    });
  };
  ASSERT_TRUE(seen(": connected"));
  auto c = client();
  auto r = c.Post("/__vorda/emit",
                  R"({"event": "pipeline-error", "payload": "Background worker: connection timed out"})",
                  "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"ok":null})");
  EXPECT_TRUE(seen("data: {\"event\":\"pipeline-error\",\"payload\":\"Background worker: connection timed out\"}\n\n"));
  c.Post("/__vorda/emit", R"({"event": "notes-updated"})", "application/json");
  EXPECT_TRUE(seen("data: {\"event\":\"notes-updated\",\"payload\":null}\n\n"));
  auto bad = c.Post("/__vorda/emit", R"({"payload": 1})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  stop = true;
  c.Post("/__vorda/emit", R"({"event": "bye"})", "application/json");
  reader.join();
}

// Every connection is served on a thread of its own: with more event streams open than the HTTP
// library has threads of its own (8 here), a command is still answered, and so is every stream.
TEST_F(Serve, AnswersCommandsWhileManyEventStreamsAreOpen) {
  constexpr int kStreams = 24;
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  std::atomic<int> heard{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kStreams; ++i) {
    readers.emplace_back([&] {
      httplib::Client c("127.0.0.1", port_);
      c.set_read_timeout(30, 0);
      bool first = true;
      std::string got;
      c.Get("/__vorda/events", [&](const char* data, std::size_t n) {
        got.append(data, n);
        if (first && got.find(": connected") != std::string::npos) {
          first = false;
          ++connected;
        }
        if (got.find("\"event\":\"bye\"") != std::string::npos) {
          ++heard;
          return false;
        }
        return !stop.load();
      });
    });
  }
  EXPECT_TRUE(wait_until([&] { return connected.load() == kStreams; })) << connected.load() << " streams open";
  auto c = client();
  c.set_read_timeout(60, 0);
  auto r = c.Post("/__vorda/invoke/nope", "{}", "application/json");
  EXPECT_TRUE(r && r->body == R"({"err":"Command nope not found"})") << (r ? r->body : "no answer");
  c.Post("/__vorda/emit", R"({"event": "bye"})", "application/json");
  EXPECT_TRUE(wait_until([&] { return heard.load() == kStreams; })) << heard.load() << " streams heard the event";
  // Streams that were never served end at their read time limit.
  stop = true;
  for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace vorda::testing
