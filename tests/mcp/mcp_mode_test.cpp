// `vorda --mcp` as a child process against a real database file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "child.h"
#include "support/test_env.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the server binary as a child process with its own APPDATA and talks JSON-RPC over its
// pipes, one message per line, so the checks cover the real process: answers, exit status,
// standard error and the files it makes. A normal session sends initialize, then the initialized
// notification, then requests, and closes standard input, upon which the server ends with status
// 0. Tests call wait() before they compare standard error or the rest of standard output, which
// are complete only then. The failing starts block or lock the database, or close the input too
// early, and expect status 1 with a message.
std::vector<std::string> vorda_mcp() { return {(binary_dir() / "vorda").string(), "--mcp"}; }

const char* kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// A fresh APPDATA whose data folder exists (as after the desktop application's first start).
fs::path appdata_with_data_folder() {
  fs::path appdata = fresh_dir("appdata");
  fs::create_directories(appdata / "app.vorda");
  return appdata;
}

TEST(McpMode, ServesAgainstTheDataFolderDatabase) {
  fs::path appdata = appdata_with_data_folder();
  Child c(vorda_mcp(), {"APPDATA=" + appdata.string()});
  c.send_line(kInit);
  auto line = c.read_line();
  ASSERT_TRUE(line) << c.stderr_text();
  EXPECT_EQ(json::parse(*line)["result"]["protocolVersion"], "2024-11-05");
  c.send_line(kInitialized);
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  line = c.read_line();
  ASSERT_TRUE(line);
  json tools = json::parse(*line)["result"]["tools"];
  ASSERT_TRUE(tools.is_array());
  for (const auto& t : tools) EXPECT_EQ(t.size(), 3u);

  // Answers are compared as text, so the order of members is fixed too. 10.0 is refused although
  // its value is whole, and a call without arguments is accepted. The text of the last result is
  // itself JSON, indented, inside a string.
  const std::pair<const char*, const char*> exchanges[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"vorda_recent","arguments":{"limit":10.0}}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"failed to deserialize parameters: invalid type: floating point `10.0`, expected usize"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"prompts/get","params":{"name":"x"}})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"prompts/get"}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"vorda_recent","task":{}}})",
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32602,"message":"Tool does not support task-based invocation"}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"vorda_recent"}})",
       R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"{\n  \"notes\": [],\n  \"sessions\": []\n}"}],"isError":false}})"},
  };
  for (auto [request, expected] : exchanges) {
    c.send_line(request);
    EXPECT_EQ(c.read_line().value_or(""), expected);
  }
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
  // Empty, so no request or notification got a second answer.
  EXPECT_EQ(c.rest_of_stdout(), "");
  EXPECT_EQ(c.stderr_text(), "");
  EXPECT_TRUE(fs::exists(appdata / "app.vorda" / "vorda.db"));
}

// The libraries a process has mapped, one path each.
std::vector<std::string> mapped_libraries(int pid) {
  std::vector<std::string> out;
  // A line of maps ends with the mapped file's path, so the first slash begins it; anonymous
  // memory has none. A library is mapped in several pieces, hence the search for duplicates.
  std::istringstream maps(read_file(fs::path("/proc") / std::to_string(pid) / "maps"));
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  }
  return out;
}

TEST(McpMode, MapsNoDesktopLibrary) {
  fs::path appdata = appdata_with_data_folder();
  Child c(vorda_mcp(), {"APPDATA=" + appdata.string()});
  c.send_line(kInit);
  // The answer shows that the server is up, and the open input keeps the process alive while its
  // maps are read.
  ASSERT_TRUE(c.read_line()) << c.stderr_text();
  const auto libs = mapped_libraries(c.pid());
  // An empty list would let the loop below pass without a check.
  ASSERT_FALSE(libs.empty());
  for (const auto& lib : libs) {
    for (const char* desktop : {"libgtk", "libgdk", "libwebkit2gtk", "libjavascriptcore", "libgst", "libvorda-desktop"}) {
      EXPECT_EQ(lib.find(desktop), std::string::npos) << lib;
    }
  }
  c.send_line(kInitialized);
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
}

TEST(McpMode, OlderDatabaseNameIsUsedWhenItIsTheOnlyOne) {
  fs::path appdata = appdata_with_data_folder();
  {
    Child init({(binary_dir() / "vorda-dev").string(), "db-init", (appdata / "app.vorda").string()});
    ASSERT_EQ(init.wait(), 0);
  }
  fs::rename(appdata / "app.vorda" / "vorda.db", appdata / "app.vorda" / "fenlow.db");
  // Side files under the current name would no longer belong to a database; they may also be
  // absent, so the error is ignored.
  for (const char* side : {"-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(appdata / "app.vorda" / (std::string("vorda.db") + side), ec);
  }
  Child c(vorda_mcp(), {"APPDATA=" + appdata.string()});
  c.send_line(kInit);
  c.send_line(kInitialized);
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0) << c.stderr_text();
  // A second, empty database made beside the older one would show here.
  EXPECT_FALSE(fs::exists(appdata / "app.vorda" / "vorda.db"));
}

TEST(McpMode, DatabaseThatOpensAfterFailedAttemptsIsUsed) {
  fs::path appdata = appdata_with_data_folder();
  // The first attempts fail (a folder stands where the database file goes); it is gone
  // during the pauses.
  fs::create_directories(appdata / "app.vorda" / "vorda.db");
  Child c(vorda_mcp(), {"APPDATA=" + appdata.string()});
  // Well within the 5.4 s that the test below sets as the least time for all attempts, so some are
  // still to come.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  fs::remove(appdata / "app.vorda" / "vorda.db");
  c.send_line(kInit);
  auto line = c.read_line();
  ASSERT_TRUE(line) << c.stderr_text();
  c.send_line(kInitialized);
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(c.stderr_text(), "");
}

TEST(McpMode, DatabaseThatNeverOpensEndsWithStatusOne) {
  fs::path appdata = appdata_with_data_folder();
  fs::create_directories(appdata / "app.vorda" / "vorda.db");  // the file cannot be made
  auto start = std::chrono::steady_clock::now();
  Child c(vorda_mcp(), {"APPDATA=" + appdata.string()});
  c.send_line(kInit);
  // The input stays open, so the start goes through every attempt before it gives up.
  EXPECT_EQ(c.wait(), 1);
  auto took = std::chrono::steady_clock::now() - start;
  // Only a lower bound, for the pauses between attempts; a busy machine may take longer.
  EXPECT_GE(took, std::chrono::milliseconds(5400));
  EXPECT_EQ(c.stderr_text(), "fenlow mcp: cannot open database " + (appdata / "app.vorda" / "vorda.db").string() +
                                 ": unable to open database file\n");
  EXPECT_EQ(c.rest_of_stdout(), "");
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // A failed stat gives 07777, which none of the expected modes equals, so a missing file fails
  // the check.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// A machine where vorda never ran, under an umask that lets everyone read: the start makes
// the data folder, the database and the default dictionary, all the owner's alone, and
// serves; the server names the build's one version.
TEST(McpMode, FirstStartOnAFreshMachineServesAndKeepsFilesPrivate) {
  fs::path home = fresh_dir("home");
  fs::path appdata = fresh_dir("appdata");
  fs::path state = fresh_dir("state");
  // The child inherits this umask; with 0 it takes no permission bits away, so private modes have
  // to come from the server itself. The umask belongs to the whole test process, so it is put back
  // right after the start.
  mode_t old = ::umask(0);
  Child c(vorda_mcp(), {"HOME=" + home.string(), "APPDATA=" + appdata.string(), "XDG_STATE_HOME=" + state.string()});
  ::umask(old);
  c.send_line(kInit);
  auto line = c.read_line();
  ASSERT_TRUE(line) << c.stderr_text();
  json answer = json::parse(*line);
  json app_config = json::parse(read_file(source_dir() / "config" / "app.json"));
  EXPECT_EQ(answer["result"]["serverInfo"]["version"], app_config["version"]);
  c.send_line(kInitialized);
  c.send_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vorda_projects"}})");
  line = c.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(json::parse(*line)["result"]["isError"], false) << *line;
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
  EXPECT_EQ(c.stderr_text(), "");
  const fs::path data = appdata / "app.vorda";
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "vorda.db"), 0600u);
  EXPECT_EQ(mode_of(data / "listening-dictionary.json"), 0600u);
  EXPECT_EQ(fs::file_size(data / "listening-dictionary.json"), 88u);
  EXPECT_EQ(mode_of(state / "app.vorda" / "logs"), 0700u);
  EXPECT_EQ(mode_of(state / "app.vorda" / "logs" / "vorda.log"), 0600u);
}

// Whether process `pid` has the file `path` open.
bool has_open(int pid, const fs::path& path) {
  std::error_code ec;
  // With ec, a process that has ended gives an empty loop and so false. A descriptor may close
  // before its link is read, so that step has an error code of its own. The links hold absolute
  // paths, which path has to match exactly.
  for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec) == path) return true;
  }
  return false;
}

// Another process holds the database's write lock all along (the desktop application in the
// middle of a long write, say): once the client closes its input, the start stops waiting for
// the database and ends, as the waits of requests do, instead of running on through every
// attempt to open it.
TEST(McpMode, InputClosedWhileTheDatabaseIsHeldEndsTheStart) {
  fs::path appdata = appdata_with_data_folder();
  const fs::path db_file = appdata / "app.vorda" / "vorda.db";
  {
    Child init({(binary_dir() / "vorda-dev").string(), "db-init", (appdata / "app.vorda").string()});
    ASSERT_EQ(init.wait(), 0);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, and without a COMMIT it stays held until the
  // ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('held', '1');", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);

  Child c(vorda_mcp(), {"APPDATA=" + appdata.string()});
  c.send_line(kInit);
  // The server is at the database (waiting for it) when the input closes.
  ASSERT_TRUE(wait_until([&] { return has_open(c.pid(), db_file); }));
  c.close_stdin();
  const int status = c.wait();
  // 0 means the transaction is still open, so the child ended while the lock was held and not
  // because it came free. Checked before the ROLLBACK, which would change it.
  EXPECT_TRUE(sqlite3_get_autocommit(holder) == 0) << "the lock was let go";
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(status, 1);
  const std::string err = c.stderr_text();
  // SQLite's text in the middle is left open; only the start and the end are compared.
  EXPECT_EQ(err.rfind("fenlow mcp: cannot open database " + db_file.string() + ": ", 0), 0u) << err;
  EXPECT_TRUE(err.ends_with(" (the input ended during the wait)\n")) << err;
  EXPECT_EQ(c.rest_of_stdout(), "");
}

TEST(McpMode, InputClosedBeforeTheHandshakeIsAServerError) {
  fs::path appdata = appdata_with_data_folder();
  Child c(vorda_mcp(), {"APPDATA=" + appdata.string()});
  // Without the handshake the end of input is an error with status 1; after it, the same close
  // ends with 0.
  c.close_stdin();
  EXPECT_EQ(c.wait(), 1);
  EXPECT_EQ(c.stderr_text().rfind("fenlow mcp: server error: ", 0), 0u) << c.stderr_text();
  EXPECT_EQ(c.rest_of_stdout(), "");
}

}  // namespace
}  // namespace vorda::testing
