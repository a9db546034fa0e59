// Registration of the MCP server in other AI tools' configuration files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

#include "child.h"
#include "mcp/hosts.h"
#include "support/test_env.h"
#include "util/log.h"

namespace vorda::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using mcp::HostRegistration;

// Checks what the registration writes into other tools' JSON and TOML files, what it leaves alone
// and what it logs. One test runs the whole registration as a child process, starts the command it
// registered and then registers again; another derives the base folders from environment
// variables. The others work in this process on a HostRegistration from test_registration and
// compare the files' bytes or parsed documents afterwards. Where the log matters, a LogCapture has
// to exist before the registration, so that the records land in that test's own file. Nothing here
// runs kExe; it is a path to be written.
const char* kExe = "/opt/vorda/bin/vorda";

// The log of one test: every record of the registration lands in a fresh log file.
struct LogCapture {
  fs::path dir = fresh_dir("log");
  LogCapture() { log::init(dir, false); }
  std::string text() const {
    log::flush();
    return read_file(dir / "vorda.log");
  }
  int count(const std::string& needle) const {
    std::string t = text();
    int n = 0;
    for (auto at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }
};

// Each call makes new folders, so every case of a table starts without files from the one before.
// The three older hosts are the names whose links the registration moves to new.test.
HostRegistration test_registration() {
  HostRegistration reg;
  reg.executable = kExe;
  reg.profile = fresh_dir("profile");
  reg.app_data = fresh_dir("appdata");
  reg.web_host = "new.test";
  reg.older_web_hosts = {"old-own.test", "old.maker.test", "older.maker.test"};
  return reg;
}

// nlohmann::json makes an array of the inner braces, so args is ["--mcp"] and not a plain string.
json wanted() { return json{{"command", kExe}, {"args", {"--mcp"}}}; }

fs::path cursor_file(const HostRegistration& reg) { return *reg.profile / ".cursor" / "mcp.json"; }
fs::path codex_file(const HostRegistration& reg) { return *reg.profile / ".codex" / "config.toml"; }

// The result tells whether the file was written: true after a rewrite, false when another
// program's bytes were kept.
bool upsert_cursor(const HostRegistration& reg) {
  return mcp::upsert_mcp_host_json(cursor_file(reg), "mcpServers", wanted(), json{{"mcpServers", json::object()}}, reg);
}

// Tells whether a file was written again: a replacement by rename brings another inode, a write in
// place moves the modification time.
struct Stamp {
  ino_t inode;
  timespec modified;
  bool operator==(const Stamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};
Stamp stamp(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim};
}

// ---- the whole run, as `vorda-dev register-mcp-hosts` does it at a desktop start ----

TEST(McpHosts, FreshProfileGetsSixFilesWhoseCommandServesMcpAndASecondRunChangesNothing) {
  fs::path home = fresh_dir("home"), appdata = fresh_dir("appdata"), state = fresh_dir("state");
  // An empty USERPROFILE counts as unset, so HOME decides; XDG_STATE_HOME is a fresh folder too,
  // which keeps this run out of the user's own state folder.
  const std::vector<std::string> env = {"HOME=" + home.string(), "USERPROFILE=", "APPDATA=" + appdata.string(),
                                        "XDG_STATE_HOME=" + state.string()};
  auto run = [&] {
    Child c({(binary_dir() / "vorda-dev").string(), "register-mcp-hosts"}, env);
    EXPECT_EQ(c.wait(), 0) << c.stderr_text();
    return c.stderr_text();
  };
  const std::string first = run();
  const std::string exe = (binary_dir() / "vorda").string();
  const fs::path files[] = {home / ".cursor" / "mcp.json",
                            home / ".claude.json",
                            home / ".codeium" / "windsurf" / "mcp_config.json",
                            home / ".codex" / "config.toml",
                            appdata / "Claude" / "claude_desktop_config.json",
                            appdata / "Code" / "User" / "mcp.json"};
  // One line names the six files, in order.
  std::string written;
  for (const auto& f : files) written += (written.empty() ? "" : ", ") + f.string();
  EXPECT_NE(first.find("[mcp_hosts] registered vorda MCP server in " + written + "\n"), std::string::npos) << first;
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1) << first;

  // The keys come out sorted, args before command, with two spaces of indentation and no final
  // line break, while the TOML table ends with one.
  const std::string entry = "{\n  \"mcpServers\": {\n    \"vorda\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n"
                            "      \"command\": " + json(exe).dump() + "\n    }\n  }\n}";
  EXPECT_EQ(read_file(files[0]), entry);
  EXPECT_EQ(read_file(files[3]), "[mcp_servers.vorda]\ncommand = \"" + exe + "\"\nargs = [\"--mcp\"]\n");
  json code = json::parse(read_file(files[5]));
  EXPECT_EQ(code, (json{{"servers", {{"vorda", {{"type", "stdio"}, {"command", exe}, {"args", {"--mcp"}}}}}}}));

  // The registered command, run with its arguments, answers an MCP handshake.
  json registered = json::parse(read_file(files[1]))["mcpServers"]["vorda"];
  std::vector<std::string> argv = {registered["command"].get<std::string>()};
  for (const auto& a : registered["args"]) argv.push_back(a.get<std::string>());
  {
    fs::path server_appdata = fresh_dir("server-appdata");
    fs::create_directories(server_appdata / "app.vorda");  // as after the desktop's first start
    Child server(argv, {"APPDATA=" + server_appdata.string()});
    server.send_line(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    auto line = server.read_line();
    ASSERT_TRUE(line) << server.stderr_text();
    EXPECT_EQ(json::parse(*line)["result"]["protocolVersion"], "2025-03-26");
    server.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    server.close_stdin();
    EXPECT_EQ(server.wait(), 0) << server.stderr_text();
  }

  // Taken after the first run, so a second run that rewrote even identical bytes would show.
  std::vector<Stamp> before;
  for (const auto& f : files) before.push_back(stamp(f));
  // With nothing to write, the run prints nothing, not even the registered line.
  EXPECT_EQ(run(), "");
  for (std::size_t i = 0; i < std::size(files); ++i) EXPECT_TRUE(stamp(files[i]) == before[i]) << files[i];
}

TEST(McpHosts, BaseFoldersFollowTheProfileAndApplicationDataVariables) {
  fs::path home = fresh_dir("home"), profile = fresh_dir("profile"), appdata = fresh_dir("appdata"),
           config = fresh_dir("config");
  struct Case {
    const char* userprofile;
    const char* appdata;
    fs::path profile;
    fs::path app_data;
  };
  // nullptr leaves the variable unset. Without USERPROFILE and APPDATA the folders come from HOME
  // and XDG_CONFIG_HOME; an absolute USERPROFILE wins over HOME, a relative one is passed over.
  const Case cases[] = {
      {nullptr, nullptr, home, config},
      {profile.c_str(), appdata.c_str(), profile, appdata},
      {"relative/profile", nullptr, home, config},
  };
  // These calls change the test process itself, because host_registration reads its own
  // environment.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  for (const Case& c : cases) {
    c.userprofile ? setenv("USERPROFILE", c.userprofile, 1) : unsetenv("USERPROFILE");
    c.appdata ? setenv("APPDATA", c.appdata, 1) : unsetenv("APPDATA");
    auto reg = mcp::host_registration(kExe);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->profile, c.profile);
    EXPECT_EQ(reg->app_data, c.app_data);
    EXPECT_EQ(reg->web_host, "vorda.app");
    EXPECT_EQ(reg->older_web_hosts.size(), 3u);
  }
  unsetenv("USERPROFILE");
  unsetenv("HOME");
  auto reg = mcp::host_registration(kExe);
  ASSERT_TRUE(reg);
  // Without HOME and USERPROFILE a registration still comes back, only without a profile; an
  // executable path that is relative or not UTF-8 (the byte 0xFF never occurs in it) gives none at
  // all.
  EXPECT_FALSE(reg->profile);
  EXPECT_FALSE(mcp::host_registration("relative/vorda"));
  EXPECT_FALSE(mcp::host_registration("/opt/vo\xffrda"));
}

// ---- files that are left byte for byte ----

TEST(McpHosts, FilesThatCannotBeTakenApartAreLeftAsTheyAre) {
  struct Case {
    const char* name;
    std::string content;
    const char* log;  // expected in the log; nullptr: no line at all
  };
  // The number is beyond 2^64, about 1.8e19; read as a double it would be written back with other
  // digits.
  const std::string big = R"({"n":123456789012345678901234,"mcpServers":{}})";
  // Two kinds of refusal: text that cannot be read or parsed, or whose numbers would change on the
  // way through, is logged with its reason, while valid JSON of the wrong shape (an array at the
  // root, mcpServers not an object) is passed over in silence. Column 18 of the first case is the
  // brace after the comma. In the last, C3 opens a two-byte character that 28 cannot finish.
  const Case cases[] = {
      {"trailing comma", R"({"mcpServers":{},})",
       "mcp.json is malformed, skipping MCP registration: trailing comma at line 1 column 18"},
      {"comment", "// mine\n{\"mcpServers\":{}}", "is malformed, skipping MCP registration: expected value at line 1 column 1"},
      {"empty", "", "is malformed, skipping MCP registration: EOF while parsing a value at line 1 column 0"},
      {"integer beyond 64 bits", big,
       "is malformed, skipping MCP registration: the number 123456789012345678901234 would not be written back exactly"},
      {"more digits than a double keeps", R"({"n":0.10000000000000000001,"mcpServers":{}})",
       "the number 0.10000000000000000001 would not be written back exactly"},
      {"root array", R"([{"mcpServers":{}}])", nullptr},
      {"servers null", R"({"mcpServers":null})", nullptr},
      {"servers array", R"({"mcpServers":[]})", nullptr},
      {"invalid UTF-8", "{\"mcpServers\":{},\"x\":\"\xC3\x28\"}",
       "is unreadable, skipping MCP registration: the file is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HostRegistration reg = test_registration();
    write_file(cursor_file(reg), c.content);
    upsert_cursor(reg);
    EXPECT_EQ(read_file(cursor_file(reg)), c.content);
    if (c.log) {
      EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
    } else {
      EXPECT_EQ(log.count("[mcp_hosts]"), 0) << log.text();
    }
    // A single entry in the folder means that no temporary file stayed beside the configuration.
    EXPECT_EQ(std::distance(fs::directory_iterator(cursor_file(reg).parent_path()), fs::directory_iterator()), 1);
  }
}

TEST(McpHosts, AFolderInTheFilesPlaceIsUnreadableForBothFormats) {
  LogCapture log;
  HostRegistration reg = test_registration();
  fs::create_directories(cursor_file(reg) / "inner");
  fs::create_directories(codex_file(reg));
  upsert_cursor(reg);
  mcp::upsert_mcp_host_toml(codex_file(reg), reg);
  EXPECT_TRUE(fs::is_directory(cursor_file(reg) / "inner"));
  EXPECT_TRUE(fs::is_empty(codex_file(reg)));
  EXPECT_EQ(log.count("is unreadable, skipping MCP registration: Is a directory"), 2) << log.text();
}

TEST(McpHosts, AFileChangedBetweenReadAndRenameKeepsTheOtherProgramsBytes) {
  for (bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "file existed" : "file appeared");
    LogCapture log;
    HostRegistration reg = test_registration();
    const std::string theirs = R"({"mcpServers":{"mine":{"command":"x"}}})";
    if (existed) write_file(cursor_file(reg), R"({"mcpServers":{}})");
    // The hook runs between the read and the rename and plays the other program. In the second
    // round no file was there to read, so the file's mere appearance has to count as a change.
    reg.before_replace = [&](const fs::path& p) { write_file(p, theirs); };
    EXPECT_FALSE(upsert_cursor(reg));
    EXPECT_EQ(read_file(cursor_file(reg)), theirs);
    EXPECT_EQ(log.count("was changed by another program while vorda registered its MCP server"), 1) << log.text();
    EXPECT_EQ(log.count("registered vorda MCP server in"), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(cursor_file(reg).parent_path()), fs::directory_iterator()), 1);
  }
}

// ---- what a rewrite keeps and changes ----

TEST(McpHosts, RewriteDropsTheOlderEntryKeepsEveryOtherMemberAndTheFilesMode) {
  LogCapture log;
  HostRegistration reg = test_registration();
  // The vorda entry is already the wanted one, so removing fenlow is the only reason to write. big
  // is 2^64 - 1, the largest unsigned 64-bit value, which has to survive the rewrite.
  const json before = {{"theme", "dark"},
                       {"n", 1.5},
                       {"big", 18446744073709551615u},
                       {"mcpServers", {{"other", {{"command", "x"}}}, {"fenlow", {{"command", "/opt/fenlow"}}}, {"vorda", wanted()}}}};
  write_file(cursor_file(reg), before.dump());
  ::chmod(cursor_file(reg).c_str(), 0600);
  EXPECT_TRUE(upsert_cursor(reg));
  json after = json::parse(read_file(cursor_file(reg)));
  json expected = before;
  expected["mcpServers"].erase("fenlow");
  EXPECT_EQ(after, expected);
  // Comparing whole documents may compare numbers as doubles, so the exact integer is checked on
  // its own.
  EXPECT_EQ(after["big"].get<std::uint64_t>(), 18446744073709551615u);
  // The file was set to 0600 above; a replacement file has to take that mode over.
  EXPECT_EQ(fs::status(cursor_file(reg)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(log.count("[mcp_hosts]"), 0) << log.text();
}

TEST(McpHosts, ASymlinkedFileStaysALinkAndItsTargetGetsTheEntry) {
  HostRegistration reg = test_registration();
  fs::path target = fresh_dir("dotfiles") / "claude.json";
  write_file(target, R"({"projects":{"a":1}})");
  fs::path link = *reg.profile / ".claude.json";
  // The link is relative, so its target has to be resolved from the link's own folder, not from
  // the working directory.
  fs::create_symlink(fs::relative(target, link.parent_path()), link);
  mcp::register_mcp_hosts(reg);
  // Renaming a new file onto the link's path would have put a plain file in its place.
  EXPECT_TRUE(fs::is_symlink(link));
  json doc = json::parse(read_file(target));
  EXPECT_EQ(doc["projects"], (json{{"a", 1}}));
  EXPECT_EQ(doc["mcpServers"]["vorda"], wanted());
}

TEST(McpHosts, EntriesAreReplacedLeftOrMovedByWhatTheyHold) {
  const json older_path = {{"command", "/old/place/vorda"}, {"args", {"--mcp"}}};
  const json with_url = {{"url", "https://example.test/mcp"}};
  json with_env = wanted();
  with_env["env"] = {{"A", "1"}};
  struct Case {
    const char* name;
    json servers;
    json expected;  // the servers afterwards; null: the file is not written
  };
  // An entry that starts a program is replaced whole, so env goes with it, while a current one
  // with a url is left. A cloud entry under an older name moves to vorda-cloud with both mentions
  // of old-own.test, host and query, turned into new.test; if vorda-cloud exists, it stays and the
  // older one is dropped. An older local entry with a url is moved, not replaced: its host becomes
  // new.test, and both parts of C:\BrimCote\BrimCote.exe become vorda.
  const Case cases[] = {
      {"older path", {{"vorda", older_path}}, {{"vorda", wanted()}}},
      {"url", {{"vorda", with_url}}, nullptr},
      {"extra env", {{"vorda", with_env}}, {{"vorda", wanted()}}},
      {"older cloud entry",
       {{"brimcote-cloud", {{"url", "https://old-own.test/api/mcp?x=old-own.test"}}}},
       {{"vorda-cloud", {{"url", "https://new.test/api/mcp?x=new.test"}}}, {"vorda", wanted()}}},
      {"older cloud entry beside a current one",
       {{"fenlow-cloud", {{"url", "https://older.maker.test/mcp"}}}, {"vorda-cloud", with_url}},
       {{"vorda-cloud", with_url}, {"vorda", wanted()}}},
      {"older local entry with a url",
       {{"brimcote", {{"url", "https://old.maker.test/mcp"}, {"command", "C:\\BrimCote\\BrimCote.exe"}}}},
       {{"vorda", {{"url", "https://new.test/mcp"}, {"command", "C:\\vorda\\vorda.exe"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRegistration reg = test_registration();
    const std::string text = json{{"mcpServers", c.servers}}.dump();
    write_file(cursor_file(reg), text);
    upsert_cursor(reg);
    if (c.expected.is_null()) {
      // Compared as text, because a rewrite of the same document would come out indented.
      EXPECT_EQ(read_file(cursor_file(reg)), text);
    } else {
      EXPECT_EQ(json::parse(read_file(cursor_file(reg))), (json{{"mcpServers", c.expected}}));
    }
  }
}

// ---- the TOML table ----

TEST(McpHosts, TomlTableIsAddedRenamedOrPointedAtTheRunningProgram) {
  const std::string block = "[mcp_servers.vorda]\ncommand = \"/opt/vorda/bin/vorda\"\nargs = [\"--mcp\"]\n";
  struct Case {
    const char* name;
    std::string before;
    std::string after;  // equal to `before`: not written
  };
  // A new table goes after one empty line, with a missing line break added first; a blank file is
  // replaced. An older table is renamed and its command updated, the command of [other] is not
  // touched, and of brimcote and fenlow only brimcote is renamed. In a current table just the
  // command line changes: indentation and CRLF stay, the comment after the value goes. A command
  // that is not one readable double-quoted string is left: single quotes, two command lines, or
  // \o, which is no TOML escape.
  const Case cases[] = {
      {"blank", " \n\t\n", block},
      {"no final line feed", "model = \"o3\"", "model = \"o3\"\n\n" + block},
      {"final line feed", "model = \"o3\"\n", "model = \"o3\"\n\n" + block},
      {"older table",
       "[mcp_servers.fenlow]\ncommand = \"/old/fenlow\"\nargs = [\"--mcp\"]\n\n[other]\ncommand = \"keep\"\n",
       "[mcp_servers.vorda]\ncommand = \"/opt/vorda/bin/vorda\"\nargs = [\"--mcp\"]\n\n[other]\ncommand = \"keep\"\n"},
      {"brimcote table before fenlow", "[mcp_servers.brimcote]\n[mcp_servers.fenlow]\n",
       "[mcp_servers.vorda]\n[mcp_servers.fenlow]\n"},
      {"current table, other program", "[mcp_servers.vorda]  # mine\r\n  command = \"C:\\\\old\\\\vorda.exe\" # old\r\nargs = []\r\n",
       "[mcp_servers.vorda]  # mine\r\n  command = \"/opt/vorda/bin/vorda\"\r\nargs = []\r\n"},
      {"current table, this program", block, block},
      {"literal string", "[mcp_servers.vorda]\ncommand = '/old/vorda'\n", "[mcp_servers.vorda]\ncommand = '/old/vorda'\n"},
      {"two command lines", "[mcp_servers.vorda]\ncommand = \"/a\"\ncommand = \"/b\"\n",
       "[mcp_servers.vorda]\ncommand = \"/a\"\ncommand = \"/b\"\n"},
      {"unknown escape", "[mcp_servers.vorda]\ncommand = \"C:\\old\"\n", "[mcp_servers.vorda]\ncommand = \"C:\\old\"\n"},
      {"header only in a comment", "# see [mcp_servers.vorda]\n", "# see [mcp_servers.vorda]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    HostRegistration reg = test_registration();
    write_file(codex_file(reg), c.before);
    EXPECT_EQ(mcp::upsert_mcp_host_toml(codex_file(reg), reg), c.after != c.before);
    EXPECT_EQ(read_file(codex_file(reg)), c.after);
  }
}

TEST(McpHosts, TomlCommandEscapesBackslashesAndQuotes) {
  EXPECT_EQ(mcp::toml_block("C:\\Program Files\\vorda \"x\"\\vorda.exe"),
            "[mcp_servers.vorda]\ncommand = \"C:\\\\Program Files\\\\vorda \\\"x\\\"\\\\vorda.exe\"\nargs = [\"--mcp\"]\n");
  HostRegistration reg = test_registration();
  reg.executable = "/opt/a\"b\\c/vorda";
  mcp::upsert_mcp_host_toml(codex_file(reg), reg);
  EXPECT_EQ(read_file(codex_file(reg)), "[mcp_servers.vorda]\ncommand = \"/opt/a\\\"b\\\\c/vorda\"\nargs = [\"--mcp\"]\n");
  // Written so, the next start reads the same program back and leaves the table alone.
  auto before = stamp(codex_file(reg));
  mcp::upsert_mcp_host_toml(codex_file(reg), reg);
  EXPECT_TRUE(stamp(codex_file(reg)) == before);
}

}  // namespace
}  // namespace vorda::testing
