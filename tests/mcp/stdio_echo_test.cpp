// The protocol over real pipes, against `vorda-dev mcp-echo` (every tool echoes the
// parameter record it read).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "child.h"
#include "support/test_env.h"

namespace vorda::testing {
namespace {

using nlohmann::json;

std::vector<std::string> echo_argv() { return {(binary_dir() / "vorda-dev").string(), "mcp-echo"}; }

std::string init_line(const std::string& version, int id = 1) {
  return json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "initialize"},
              {"params", {{"protocolVersion", version}, {"capabilities", json::object()},
                          {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}
      .dump();
}

json next_json(Child& c) {
  auto line = c.read_line();
  EXPECT_TRUE(line.has_value());
  return line ? json::parse(*line) : json();
}

void handshake(Child& c, const std::string& version = "2025-03-26") {
  c.send_line(init_line(version));
  json init = next_json(c);
  ASSERT_EQ(init["id"], 1);
  c.send_line(kInitialized);
}

TEST(McpStdio, HandshakeChoosesTheVersion) {
  // Versions of the date form: the smaller one; any other text is never echoed.
  for (auto [asked, answered] : {std::pair{"2024-11-05", "2024-11-05"}, std::pair{"2025-06-18", "2025-03-26"},
                                 std::pair{"../../etc", "2025-03-26"}, std::pair{"", "2025-03-26"},
                                 std::pair{"1.0", "2025-03-26"}}) {
    Child c(echo_argv());
    c.send_line(init_line(asked));
    auto line = c.read_line();
    ASSERT_TRUE(line);
    json init = json::parse(*line);
    EXPECT_EQ(init["result"]["protocolVersion"], answered);
    EXPECT_EQ(init["result"]["capabilities"], json::parse(R"({"tools":{}})"));
    EXPECT_EQ(init["result"]["instructions"].get<std::string>().size(), 795u);
    // Member order of the answer line as sent.
    EXPECT_EQ(line->rfind(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":)", 0), 0u) << *line;
    c.send_line(kInitialized);
    c.close_stdin();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.rest_of_stdout(), "");
    EXPECT_EQ(c.stderr_text(), "");
  }
}

TEST(McpStdio, ServesRequestsAndSurvivesBadLines) {
  Child c(echo_argv());
  handshake(c);
  c.send_line("this is not json");
  json e = next_json(c);
  EXPECT_EQ(e["id"], nullptr);
  EXPECT_EQ(e["error"]["code"], -32700);

  c.send_line(R"({"jsonrpc":"2.0","id":2,"method":"prompts/get","params":{"name":"x"}})");
  e = next_json(c);
  EXPECT_EQ(e, json::parse(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"prompts/get"}})"));

  c.send_line(R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"vorda_recent","arguments":{"limit":10.0}}})");
  e = next_json(c);
  EXPECT_EQ(e["id"], "s");
  EXPECT_EQ(e["error"]["code"], -32602);
  EXPECT_EQ(e["error"]["message"],
            "failed to deserialize parameters: invalid type: floating point `10.0`, expected usize");
  EXPECT_FALSE(e["error"].contains("data"));

  c.send_line(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"vorda_search","task":{}}})");
  EXPECT_EQ(next_json(c)["error"], json::parse(R"({"code":-32602,"message":"Tool does not support task-based invocation"})"));
  c.send_line(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"vorda_nope"}})");
  EXPECT_EQ(next_json(c)["error"], json::parse(R"({"code":-32602,"message":"tool not found"})"));

  // A notification gets no answer; the ping after it does.
  c.send_line(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  c.send_line("");
  c.send_line(R"({"jsonrpc":"2.0","id":6,"method":"ping"})");
  EXPECT_EQ(next_json(c), json::parse(R"({"jsonrpc":"2.0","id":6,"result":{}})"));

  // Arguments read strictly as to types, leniently as to keys; the last repeated key wins.
  c.send_line(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"vorda_search","arguments":{"kelpwiseProjectId":42,"Query":1,"brain":"a","brain":"b"}}})");
  json r = next_json(c);
  EXPECT_EQ(r["result"]["isError"], false);
  json echo = json::parse(r["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(echo["params"], json::parse(R"({"brain":"b","job":null,"kelpwise_project_id":42,"limit":null,"project":null,"query":""})"));

  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
}

// A ping is answered before initialize and between initialize and the initialized
// notification; the handshake then goes on as usual.
TEST(McpStdio, PingBeforeAndInsideTheHandshakeIsAnswered) {
  Child c(echo_argv());
  c.send_line(R"({"jsonrpc":"2.0","id":"p1","method":"ping"})");
  EXPECT_EQ(c.read_line().value_or(""), R"({"jsonrpc":"2.0","id":"p1","result":{}})");
  c.send_line(init_line("2025-03-26"));
  EXPECT_EQ(next_json(c)["result"]["protocolVersion"], "2025-03-26");
  c.send_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(c.read_line().value_or(""), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  c.send_line(kInitialized);
  c.send_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  EXPECT_EQ(next_json(c)["id"], 3);
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(c.rest_of_stdout(), "");
  EXPECT_EQ(c.stderr_text(), "");
}

// A line past 16 MiB gets the parse error without being held whole, and the next request is
// served. A line of exactly 16 MiB is still read.
TEST(McpStdio, OverlongLineIsAParseErrorAndTheServerGoesOn) {
  Child c(echo_argv());
  handshake(c);
  const long before = c.peak_rss_kib();
  ASSERT_GT(before, 0);
  // Four times the longest line: a server that held it whole would grow by all of it, one that
  // keeps at most the longest line (and lets it go) by a quarter. The figures themselves are
  // measured in bench/mcp_serve.cpp.
  constexpr std::size_t kHugeBytes = 64u * 1024 * 1024;
  std::string huge = R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":")";
  huge += std::string(kHugeBytes, 'x');
  huge += R"("}})";
  c.send_line(huge);
  json e = next_json(c);
  EXPECT_EQ(e["id"], nullptr);
  EXPECT_EQ(e["error"]["code"], -32700);
  c.send_line(R"({"jsonrpc":"2.0","id":10,"method":"ping"})");
  EXPECT_EQ(next_json(c), json::parse(R"({"jsonrpc":"2.0","id":10,"result":{}})"));

#ifndef VORDA_SANITIZE  // the sanitizer's own bookkeeping and quarantine would count
  EXPECT_LT(c.peak_rss_kib() - before, static_cast<long>(kHugeBytes / 2 / 1024))
      << "growth of the server's peak memory in KiB over its peak after the handshake";
#endif

  // Too long and never ended: the input's end still answers it.
  c.send(std::string(17u * 1024 * 1024, 'z'));
  c.close_stdin();
  EXPECT_EQ(next_json(c)["error"]["code"], -32700);
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(c.rest_of_stdout(), "");

  // Exactly at the limit (a CR before the line break does not count): read and answered.
  Child d(echo_argv());
  handshake(d);
  std::string at_limit = R"({"jsonrpc":"2.0","id":11,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  at_limit += std::string(16u * 1024 * 1024 - at_limit.size() - tail.size(), 'y') + tail;
  d.send(at_limit + "\r\n");
  EXPECT_EQ(next_json(d), json::parse(R"({"jsonrpc":"2.0","id":11,"result":{}})"));
  d.close_stdin();
  EXPECT_EQ(d.wait(), 0);
}

TEST(McpStdio, AnswersEveryRequestWrittenBeforeTheInputCloses) {
  Child c(echo_argv());
  std::string all = init_line("2025-03-26") + "\n" + kInitialized + "\n";
  for (int i = 0; i < 200; ++i)
    all += json{{"jsonrpc", "2.0"}, {"id", 100 + i}, {"method", "tools/call"},
                {"params", {{"name", "vorda_get_note"}, {"arguments", {{"id", std::to_string(i)}}}}}}
               .dump() +
           "\n";
  c.send(all);
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
  std::string out = c.rest_of_stdout();
  std::set<int> ids;
  std::size_t pos = 0;
  while (pos < out.size()) {
    auto nl = out.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    json j = json::parse(out.substr(pos, nl - pos));
    ids.insert(j["id"].get<int>());
    pos = nl + 1;
  }
  EXPECT_EQ(ids.size(), 201u);
}

TEST(McpStdio, HandshakeFailuresEndWithStatusOne) {
  struct Case {
    std::vector<std::string> lines;
    const char* stderr_prefix;
    const char* out = "";  // what standard output carries; nullptr: not looked at
  };
  const Case cases[] = {
      {{}, "fenlow mcp: server error: "},
      {{R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"}, "fenlow mcp: server error: "},
      {{init_line("2025-03-26"), R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"}, "fenlow mcp: server error: ",
       nullptr},
      {{R"({"jsonrpc":"2.0","id":0,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"},
       "fenlow mcp: server error: ", "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}\n"},
      {{init_line("2025-03-26")}, "fenlow mcp: server error: ", nullptr},
  };
  for (const auto& cs : cases) {
    Child c(echo_argv());
    for (const auto& l : cs.lines) c.send_line(l);
    c.close_stdin();
    EXPECT_EQ(c.wait(), 1);
    EXPECT_EQ(c.stderr_text().rfind(cs.stderr_prefix, 0), 0u) << c.stderr_text();
    EXPECT_EQ(c.stderr_text().back(), '\n');
    std::string out = c.rest_of_stdout();
    if (cs.out) {
      EXPECT_EQ(out, cs.out);
    }
  }
}

}  // namespace
}  // namespace vorda::testing
