// A server on a fresh database, called the way "tools/call" calls it.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/server.h"
#include "support/test_env.h"

namespace vorda::mcp {

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = vorda::testing::fresh_dir("mcp-tools");
    auto opened = store::open_db(folder / "vorda.db");
    ASSERT_TRUE(opened.ok()) << opened.error();
    db = opened.value();
    server = new_mcp_server(folder / "audio", db);
  }

  // The tool result ({"content", "isError"}) or the JSON-RPC error as {"code", "message"}.
  nlohmann::json call(const std::string& name, const nlohmann::json& args = nullptr) {
    RpcAnswer a = server->router.call(name, args);
    if (auto* e = std::get_if<RpcError>(&a)) return {{"code", e->code}, {"message", e->message}};
    return nlohmann::json::parse(std::get<ordered_json>(a).dump());
  }
  // The answer text of a successful call, parsed; isError must be `failed`.
  nlohmann::json answer(const std::string& name, const nlohmann::json& args = nullptr, bool failed = false) {
    nlohmann::json r = call(name, args);
    EXPECT_TRUE(r.contains("content")) << r.dump();
    if (!r.contains("content")) return nullptr;
    EXPECT_EQ(r["isError"], failed) << r.dump();
    return nlohmann::json::parse(r["content"][0]["text"].get<std::string>());
  }
  std::string text_of(const std::string& name, const nlohmann::json& args = nullptr) {
    nlohmann::json r = call(name, args);
    return r.contains("content") ? r["content"][0]["text"].get<std::string>() : r.dump();
  }

  void sql(const std::string& statement) {
    Status s = db->run([&](store::Conn& c) -> Status {
      c.execute_batch(statement);
      return {};
    });
    ASSERT_TRUE(s.ok()) << s.error();
  }

  std::filesystem::path folder;
  std::shared_ptr<store::Db> db;
  std::unique_ptr<McpServer> server;
};

}  // namespace vorda::mcp
