// `vorda --mcp` resumes half-indexed folder brains once a client has completed the handshake.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "brains/brain_store.h"
#include "child.h"
#include "store/db.h"
#include "support/test_env.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;

// Carries an id, so the server owes it a reply line, and the tests read that line before going on.
// The "initialized" message below has no id and gets no reply to wait for.
const char* const kHello =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
const char* const kReady = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A failed read or a missing row gives an empty string, which also differs from "indexing".
std::string status_of(store::Db& db, const std::string& id) {
  auto row = brains::get_brain_row(db, id);
  return row.ok() && *row ? (*row)->status : "";
}

TEST(McpBrainResume, ALostFolderTurnsErrorOnlyAfterTheHandshake) {
  fs::path appdata = fresh_dir("appdata");
  fs::create_directories(appdata / "app.vorda");
  // The test and the server share this one file: the server finds it through the APPDATA value
  // passed to it below. The folder named in the brain's row is not created.
  auto db = store::open_db(appdata / "app.vorda" / "vorda.db");
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_TRUE(brains::insert_brain(**db, "repo::gone", "g", "repo", (appdata / "nowhere").string(), "indexing").ok());

  {  // A client that leaves before "initialized": nothing is resumed.
    Child c({(binary_dir() / "vorda").string(), "--mcp"}, {"APPDATA=" + appdata.string()});
    c.send_line(kHello);
    // Reading the reply makes sure the server has handled the first message before its input
    // closes.
    ASSERT_TRUE(c.read_line()) << c.stderr_text();
    c.close_stdin();
    c.wait();  // the server reports the connection closed before "initialized"
  }
  EXPECT_EQ(status_of(**db, "repo::gone"), "indexing");

  Child c({(binary_dir() / "vorda").string(), "--mcp"}, {"APPDATA=" + appdata.string()});
  c.send_line(kHello);
  ASSERT_TRUE(c.read_line()) << c.stderr_text();
  c.send_line(kReady);
  // A timeout is not checked here, because the comparison of status and message below would then
  // fail and show what the row holds.
  wait_until([&] { return status_of(**db, "repo::gone") != "indexing"; });
  auto msg = (*db)->run([&](store::Conn& conn) -> Result<std::string> {
    return conn.query_row("SELECT status || ':' || status_message FROM brains WHERE id='repo::gone'",
                          [](const store::Row& r) { return r.text(0); });
  });
  EXPECT_EQ(*msg, "error:Folder not found after restart. Reconnect the brain.");
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0) << c.stderr_text();
}

}  // namespace
}  // namespace vorda::testing
