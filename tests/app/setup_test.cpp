/*
 * Checks what a start leaves behind: folders, database, dictionary, log, file modes and the App's
 * state, and how the start mode is chosen. The set-up tests point APPDATA, and some also
 * XDG_STATE_HOME, at fresh folders before they create an App, because set-up finds its places
 * through them. These variables belong to the whole process and stay set after a test, so a test
 * that depends on one sets it itself. The App has no state until set-up succeeds, and the database
 * and the commands are then reached through it. The last tests run the built program as a child,
 * which inherits the same variables, and check the thread that builds the application context.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/dispatch.h"
#include "app/setup.h"
#include "app/start_modes.h"
#include "dictation/dictionary.h"
#include "runtime/data_dir.h"
#include "store/db.h"
#include "store/settings.h"
#include "support/test_env.h"
#include "util/log.h"

namespace fs = std::filesystem;

namespace {

TEST(Setup, FirstStartMakesTheDataFolderTheDatabaseAndTheLog) {
  fs::path base = vorda::testing::fresh_dir("appdata");
  fs::path state_home = vorda::testing::fresh_dir("state");
  setenv("APPDATA", base.c_str(), 1);
  setenv("XDG_STATE_HOME", state_home.c_str(), 1);
  auto app = vorda::runtime::App::create(nullptr);
  EXPECT_EQ(app->state(), nullptr);
  int autostart = 0;
  vorda::app::SetupHooks hooks;
  // Counting the calls, not just noting one, shows that set-up asks for autostart exactly once.
  hooks.enable_autostart = [&] { ++autostart; };
  auto st = vorda::app::setup_app(*app, hooks);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(autostart, 1);
  ASSERT_NE(app->state(), nullptr);
  // Asserted because the next line dereferences it; an EXPECT would let the test run on into a
  // null pointer.
  ASSERT_NE(app->state()->db, nullptr);
  EXPECT_EQ(app->state()->db->path(), base / "app.vorda" / "vorda.db");
  EXPECT_TRUE(fs::exists(base / "app.vorda" / "vorda.db"));
  // The listening dictionary is written with its default on the first start.
  EXPECT_TRUE(fs::exists(base / "app.vorda" / "listening-dictionary.json"));
  // This line is looked for twice: the flush makes sure the log file exists on disk, and the
  // command below must then return the text.
  vorda::log::get("app_lib")->info("setup test marker: not built yet");
  vorda::log::flush();
  EXPECT_TRUE(fs::exists(state_home / "app.vorda" / "logs" / "vorda.log"));
  // The log's tail is served by its command.
  auto answer = vorda::app::invoke_command(app, "diagnostic_log_tail", "{}");
  ASSERT_TRUE(answer.ok);
  EXPECT_NE(answer.json.find("not built yet"), std::string::npos) << answer.json;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  // The mask drops the file type bits and keeps the permissions. A failed stat answers 07777, a
  // mode no check here expects, so a missing file fails its comparison and cannot pass by
  // accident.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// Restores the test process's umask when the test ends.
struct UmaskFor {
  // umask() sets the new mask and returns the one before it, so this single call both applies `m`
  // and saves what the destructor puts back.
  explicit UmaskFor(mode_t m) : old(::umask(m)) {}
  ~UmaskFor() { ::umask(old); }
  mode_t old;
};

TEST(Setup, UnderAnOpenUmaskNothingIsReadableByOthers) {
  // With a mask of 0 the modes the program asks for reach the disk unchanged. A mask of 077 would
  // turn a requested 0666 into 0600 and hide a file created too open.
  UmaskFor open_umask(0);
  fs::path base = vorda::testing::fresh_dir("appdata");
  fs::path state_home = vorda::testing::fresh_dir("state");
  setenv("APPDATA", base.c_str(), 1);
  setenv("XDG_STATE_HOME", state_home.c_str(), 1);
  // A data folder an earlier start left open, with an open dictionary in it.
  fs::create_directories(base / "app.vorda");
  ::chmod((base / "app.vorda").c_str(), 0755);
  vorda::testing::write_file(base / "app.vorda" / "listening-dictionary.json",
                             R"({"vocabulary":[],"replacements":[],"phrases":[],"shipped_cleared":true})");
  ::chmod((base / "app.vorda" / "listening-dictionary.json").c_str(), 0644);
  auto app = vorda::runtime::App::create(nullptr);
  ASSERT_TRUE(vorda::app::setup_app(*app, {}).ok());
  const fs::path logs = state_home / "app.vorda" / "logs";
  // The folder and the dictionary existed with open modes before set-up, so 0700 and 0600 on them
  // show that set-up tightens what it finds. The other entries are created by set-up itself.
  const std::pair<fs::path, mode_t> expected[] = {
      {base / "app.vorda", 0700},
      {base / "app.vorda" / "vorda.db", 0600},
      {base / "app.vorda" / "listening-dictionary.json", 0600},
      {logs, 0700},
      {logs / "vorda.log", 0600},
      {state_home / "app.vorda", 0700},
  };
  for (const auto& [path, mode] : expected) EXPECT_EQ(mode_of(path), mode) << path;
  for (auto sub : {vorda::runtime::bin_dir(), vorda::runtime::audio_dir(), vorda::runtime::models_dir()}) {
    // Each folder function returns a result that can hold an error, so it is checked before it is
    // dereferenced.
    ASSERT_TRUE(sub.ok());
    EXPECT_EQ(mode_of(*sub), 0700u) << *sub;
  }

  // A new dictionary file is the owner's alone as well.
  fs::remove(base / "app.vorda" / "listening-dictionary.json");
  // The file was removed first so that this call has to create it; with the file in place only the
  // handling of an existing one would be tested.
  vorda::dictation::init_dictionary(base / "app.vorda" / "listening-dictionary.json");
  EXPECT_EQ(mode_of(base / "app.vorda" / "listening-dictionary.json"), 0600u);

  // The log's tail holds a line logged just before it was asked, with no flush between.
  vorda::log::get("app_lib")->info("umask test marker: the newest line");
  auto answer = vorda::app::invoke_command(app, "diagnostic_log_tail", "{}");
  ASSERT_TRUE(answer.ok);
  EXPECT_NE(answer.json.find("the newest line"), std::string::npos) << answer.json;
}

TEST(Setup, AnUnopenableStoreFailsSetup) {
  fs::path base = vorda::testing::fresh_dir("appdata");
  setenv("APPDATA", base.c_str(), 1);
  // The content matters: SQLite takes an empty file for a new, empty database, but refuses one
  // whose first bytes are not its own header.
  vorda::testing::write_file(base / "app.vorda" / "vorda.db", std::string(4096, 'x'));  // not a database
  auto app = vorda::runtime::App::create(nullptr);
  EXPECT_FALSE(vorda::app::setup_app(*app, {}).ok());
  // A failed set-up must not leave a half-built state, since other code takes a non-null state as
  // ready to use.
  EXPECT_EQ(app->state(), nullptr);
}

TEST(Setup, FlagSettingsAreOnUnlessZeroFalseOrOff) {
  setenv("APPDATA", vorda::testing::fresh_dir("appdata").c_str(), 1);
  auto app = vorda::runtime::App::create(nullptr);
  ASSERT_TRUE(vorda::app::setup_headless(*app).ok());
  auto& db = *app->state()->db;
  // This has to come before the loop, which writes the setting and so ends the case of a missing
  // one.
  EXPECT_TRUE(vorda::app::read_flag_setting(db, "session_drop_fillers"));  // missing
  struct Case {
    const char* value;
    bool expected;
  };
  // Spaces around the value and letter case are ignored, so "  OFF " counts as off. Whatever is
  // not one of the three off words is on, even "no" and the empty string.
  for (const Case& c : {Case{"", true}, Case{"  ", true}, Case{" TRUE ", true}, Case{"no", true}, Case{"0", false},
                        Case{"False", false}, Case{"  OFF ", false}}) {
    ASSERT_TRUE(vorda::store::set_setting(db, "session_drop_fillers", c.value).ok());
    EXPECT_EQ(vorda::app::read_flag_setting(db, "session_drop_fillers"), c.expected) << '"' << c.value << '"';
  }
}

TEST(StartModes, OnlyTheExactArgumentSelectsTheMcpMode) {
  struct Case {
    std::vector<std::string> args;
    bool mcp;
  };
  const Case cases[] = {
      {{"vorda"}, false},
      {{"vorda", "--mcp"}, true},
      {{"vorda", "--mcp", "x"}, true},
      {{"vorda", "a", "b", "--mcp"}, true},
      {{"--mcp"}, true},  // the program's own path counts too
      {{"vorda", "--MCP"}, false},
      {{"vorda", "--mcp=1"}, false},
      {{"vorda", "-mcp"}, false},
      {{"vorda", " --mcp"}, false},
      {{"vorda", "mcp"}, false},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    // The pointers lead into the strings of `c.args`, which outlive `argv` within the loop. No
    // null pointer closes the list as it does in main's, so its end is known only from the size.
    for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(vorda::app::wants_mcp_mode(argv), c.mcp) << c.args.back();
  }
}

}  // namespace

namespace {

// The real program, started with the given arguments and `input` as its standard input.
int run_vorda(const std::string& args, const std::string& input, std::string* out) {
  // The input goes through a file because popen with "r" connects only the child's output. The end
  // of the file also gives the child an end of input.
  fs::path in = vorda::testing::fresh_dir("stdin") / "in";
  vorda::testing::write_file(in, input);
  // The shell splits `args` at its spaces, so "first --mcp last" arrives as three arguments.
  // Standard error is dropped, which leaves only standard output in `out`.
  std::string cmd = (vorda::testing::binary_dir() / "vorda").string() + " " + args + " <" + in.string() + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  // pclose waits for the child to end, so a caller can open the child's database afterwards. The
  // result is a wait status, not the bare exit code.
  return pclose(p);
}

TEST(StartModes, McpAmongOtherArgumentsServesOnStdioAgainstTheDataFolder) {
  fs::path base = vorda::testing::fresh_dir("appdata");
  setenv("APPDATA", base.c_str(), 1);
  // The older brimcote folder holds the database and the current one only "fenlow.db".
  vorda::testing::write_file(base / "app.vorda" / "fenlow.db", "");
  fs::create_directories(base / "app.brimcote");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((base / "app.brimcote" / "brimcote.db").c_str(), &raw), SQLITE_OK);
  // Opening alone writes nothing to the file. The table makes it a real database and marks it, so
  // that the check after the run can recognise it.
  ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE older(v)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  std::string out;
  run_vorda("first --mcp last",
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
            R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
            "\n",
            &out);
  // The MCP server answered on standard output ...
  EXPECT_EQ(out.rfind(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26")", 0), 0u) << out;
  // ... against the older folder's "brimcote.db" (the store brought its schema in);
  // nothing was taken over or created.
  ASSERT_EQ(sqlite3_open((base / "app.brimcote" / "brimcote.db").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // A count of 2 needs both names: "older" shows it is still the same file, and "notes" shows that
  // the program opened it and added its schema.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_master WHERE name IN ('older','notes')", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 2);
  // sqlite3_close refuses to close a connection that still has an unfinalized statement, so the
  // statement goes first.
  sqlite3_finalize(st);
  sqlite3_close(raw);
  EXPECT_FALSE(fs::exists(base / "app.vorda" / "vorda.db"));
  EXPECT_EQ(vorda::testing::read_file(base / "app.vorda" / "fenlow.db"), "");
}

}  // namespace

namespace {

TEST(StartModes, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  auto caller = pthread_self();
  // The lambda writes to this function's locals by reference, and they are read right after the
  // call, so the call must not return before the thread is done.
  vorda::app::build_on_context_thread([&] {
    pthread_attr_t attr;
    // This GNU extension reads the attributes of the running thread, so the size is the one really
    // granted. It may allocate memory, which the destroy call releases.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, vorda::app::kContextStackBytes);
}

TEST(StartModesDeathTest, AContextThatFailsStopsTheProgramWithStatus101) {
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run. The
  // text is matched against the child's standard error.
  EXPECT_EXIT(vorda::app::build_on_context_thread([] { throw std::runtime_error("no icon"); }),
              ::testing::ExitedWithCode(101), "the generated application context failed during creation: no icon");
}

}  // namespace
