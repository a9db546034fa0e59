/*
 * Tests how the program picks its data folder, takes over the folders of older names, and finds
 * its database, resources, tools and logs there. The fixture points the environment at fresh
 * folders, the tests lay out files in them, call the runtime functions and then look at what is on
 * disk. Databases with rows still in the write-ahead log show whether a move or copy keeps
 * committed data. A last test covers the path check in platform.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/data_dir.h"
#include "platform/paths.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

namespace {

// Each test gets an APPDATA and a state home of its own.
class DataDirTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so APPDATA is set again before each test; this
  // undoes the unset or empty value another test may have left.
  void SetUp() override {
    base = fresh_dir("appdata");
    setenv("APPDATA", base.c_str(), 1);
    setenv("XDG_STATE_HOME", fresh_dir("state").c_str(), 1);
  }
  // These three only build paths; whether a folder exists is up to each test, and many cases
  // depend on that.
  fs::path data() const { return base / "app.vorda"; }
  fs::path brimcote() const { return base / "app.brimcote"; }
  fs::path fenlow() const { return base / "app.fenlow"; }
  fs::path base;
};

// ASSERT_EQ needs a function returning void. A failure leaves only this helper, and the caller
// runs on.
void exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
}

// A WAL database whose last committed rows are still only in its -wal file.
void make_wal_db(const fs::path& path, const std::string& value) {
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Closing the last connection normally folds the log into the database and deletes it; this
  // switch keeps the -wal file.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // Without automatic checkpoints, commits stay in the log and are not moved into the main file.
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE t(v TEXT);");
  // The value is pasted into the SQL text, so it must not contain a single quote.
  exec(db, ("INSERT INTO t VALUES('" + value + "')").c_str());
  sqlite3_close(db);
  // Checks the premise: without a -wal file the tests built on this would prove nothing about the
  // log.
  ASSERT_TRUE(fs::exists(path.string() + "-wal"));
}

// Gives the first value of t, or a marker text that tells in a failed comparison whether opening
// or reading went wrong. Opening read-only keeps a missing file from being created.
std::string read_value(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return "<cannot open>";
  sqlite3_stmt* st = nullptr;
  std::string out = "<no row>";
  if (sqlite3_prepare_v2(db, "SELECT v FROM t", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST_F(DataDirTest, FreshStartMakesAPrivateDataFolderBelowAppdata) {
  auto dir = vorda::runtime::resolve_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, data());
  // Mode 0700: the owner has full access, group and others none. The mask leaves out the set-id
  // and sticky bits.
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(*vorda::runtime::db_path(), data() / "vorda.db");
  EXPECT_EQ(*vorda::runtime::bin_dir(), data() / "bin");
  EXPECT_TRUE(fs::is_directory(data() / "bin"));
  EXPECT_EQ(*vorda::runtime::audio_dir(), data() / "audio");
  EXPECT_EQ(*vorda::runtime::dictionary_path(), data() / "listening-dictionary.json");
}

TEST_F(DataDirTest, WithoutAppdataTheXdgDataHomeIsUsedNeverTheWorkingFolder) {
  unsetenv("APPDATA");
  fs::path xdg = fresh_dir("xdg-data");
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  EXPECT_EQ(*vorda::runtime::resolve_data_dir(), xdg / "app.vorda");
  // A relative value is ignored as the XDG rules say; the home folder's default is used.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  fs::path home = fresh_dir("home");
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(*vorda::runtime::resolve_data_dir(), home / ".local/share/app.vorda");
  // An empty APPDATA counts as not set.
  setenv("APPDATA", "", 1);
  EXPECT_EQ(*vorda::runtime::resolve_data_dir(), home / ".local/share/app.vorda");
}

TEST_F(DataDirTest, AbsentDataFolderTakesTheBrimcoteFolderOverByMovingIt) {
  // An empty file is enough here: the take-over goes by the file's name and presence.
  write_file(brimcote() / "brimcote.db", "");
  write_file(brimcote() / "audio" / "clip.wav", "RIFF");
  auto dir = vorda::runtime::resolve_data_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_FALSE(fs::exists(brimcote()));
  EXPECT_EQ(read_file(data() / "audio" / "clip.wav"), "RIFF");
  // brimcote.db keeps its name after the move, whereas fenlow.db is renamed to vorda.db in the
  // tests below.
  EXPECT_EQ(*vorda::runtime::db_path(), data() / "brimcote.db");
}

TEST_F(DataDirTest, ExistingDataFolderGetsTheOlderFolderCopiedInWithoutOverwriting) {
  // The data folder exists but holds no database, so the older folder is merged in by copying.
  // This file is in both folders, and the one already here must win.
  write_file(data() / "listening-dictionary.json", "mine");
  write_file(fenlow() / "listening-dictionary.json", "theirs");
  write_file(fenlow() / "models" / "m.gguf", "model");
  make_wal_db(fenlow() / "fenlow.db", "committed in the log");
  auto dir = vorda::runtime::resolve_data_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(read_file(data() / "listening-dictionary.json"), "mine");
  EXPECT_EQ(read_file(data() / "models" / "m.gguf"), "model");
  // The database came over whole (its log folded in) and was renamed to vorda.db; no
  // write-ahead log of the old file lies beside it.
  EXPECT_EQ(*vorda::runtime::db_path(), data() / "vorda.db");
  EXPECT_FALSE(fs::exists(data() / "fenlow.db"));
  EXPECT_FALSE(fs::exists(data() / "fenlow.db-wal"));
  // Checked before read_value opens the file, because opening a WAL-mode database can itself
  // create a -wal file.
  EXPECT_FALSE(fs::exists(data() / "vorda.db-wal"));
  // The row was only in the log, so reading it here proves that the log's content came along.
  EXPECT_EQ(read_value(data() / "vorda.db"), "committed in the log");
  EXPECT_TRUE(fs::exists(fenlow() / "fenlow.db"));  // the older folder stays
}

TEST_F(DataDirTest, AMovedFenlowDatabaseTakesItsWriteAheadLogAlong) {
  // With no data folder yet, the whole fenlow folder is moved, log included, and the database is
  // renamed afterwards.
  make_wal_db(fenlow() / "fenlow.db", "in the log");
  ASSERT_TRUE(vorda::runtime::resolve_data_dir().ok());
  EXPECT_FALSE(fs::exists(fenlow()));
  EXPECT_FALSE(fs::exists(data() / "fenlow.db-wal"));
  EXPECT_EQ(*vorda::runtime::db_path(), data() / "vorda.db");
  EXPECT_EQ(read_value(data() / "vorda.db"), "in the log");
}

TEST_F(DataDirTest, OnlyTheBrimcoteFolderIsTakenOverWhenBothHoldDatabases) {
  write_file(brimcote() / "brimcote.db", "");
  write_file(fenlow() / "fenlow.db", "");
  ASSERT_TRUE(vorda::runtime::resolve_data_dir().ok());
  // The brimcote database arrives under its own name; a vorda.db here would mean that the fenlow
  // one had been taken too.
  EXPECT_TRUE(fs::exists(data() / "brimcote.db"));
  EXPECT_FALSE(fs::exists(data() / "vorda.db"));
  EXPECT_TRUE(fs::exists(fenlow() / "fenlow.db"));
}

TEST_F(DataDirTest, APresentDatabaseMeansNoOlderFolderIsLookedAt) {
  write_file(data() / "vorda.db", "");
  write_file(brimcote() / "brimcote.db", "");
  // A file with no counterpart in the data folder, so that even a partial merge would show.
  write_file(brimcote() / "extra.txt", "x");
  ASSERT_TRUE(vorda::runtime::resolve_data_dir().ok());
  EXPECT_FALSE(fs::exists(data() / "extra.txt"));
  EXPECT_TRUE(fs::exists(brimcote() / "brimcote.db"));
}

TEST_F(DataDirTest, TheTakeOverHappensOnce) {
  // Makes the data folder exist without a database, so the take-over is a copy and a second one
  // could bring old.wav back.
  write_file(data() / "notes.txt", "");
  write_file(brimcote() / "brimcote.db", "");
  write_file(brimcote() / "audio" / "old.wav", "x");
  ASSERT_TRUE(vorda::runtime::resolve_data_dir().ok());
  ASSERT_TRUE(fs::exists(data() / "audio" / "old.wav"));
  fs::remove(data() / "audio" / "old.wav");  // the user deleted it since
  ASSERT_TRUE(vorda::runtime::resolve_data_dir().ok());
  // The second call must respect the deletion: by now the data folder has its database, and the
  // older folder is not merged again.
  EXPECT_FALSE(fs::exists(data() / "audio" / "old.wav"));
}

TEST_F(DataDirTest, CopyDirMergeCopiesFoldersRecursivelyAndSkipsWhatExists) {
  fs::path src = fresh_dir("src"), dst = fresh_dir("dst");
  write_file(src / "a" / "b" / "c.txt", "deep");
  write_file(src / "same.txt", "new");
  write_file(dst / "same.txt", "old");
  ASSERT_TRUE(vorda::runtime::copy_dir_merge(src, dst).ok());
  EXPECT_EQ(read_file(dst / "a" / "b" / "c.txt"), "deep");
  EXPECT_EQ(read_file(dst / "same.txt"), "old");
  // A missing source is an error, not an empty copy.
  EXPECT_FALSE(vorda::runtime::copy_dir_merge(src / "missing", dst).ok());
}

TEST_F(DataDirTest, MoveDatabaseRefusesToReplaceAnotherDatabase) {
  fs::path dir = fresh_dir("mv");
  make_wal_db(dir / "a.db", "a");
  // No b.db exists; the leftover log alone must stop the move, since a.db would otherwise end up
  // beside a log that belongs to another database.
  write_file(dir / "b.db-wal", "stale");
  EXPECT_FALSE(vorda::runtime::move_database(dir / "a.db", dir / "b.db").ok());
  EXPECT_TRUE(fs::exists(dir / "a.db"));
  EXPECT_TRUE(fs::exists(dir / "a.db-wal"));
  // The row is still only in a.db's log, so reading it shows that the refused move left the pair
  // usable.
  EXPECT_EQ(read_value(dir / "a.db"), "a");
}

TEST_F(DataDirTest, ResourcesAreFoundInTheDataFolderOrReportedMissing) {
  write_file(data() / "models" / "ggml-small.bin", "m");
  EXPECT_EQ(*vorda::runtime::resolve_resource("models/ggml-small.bin"), data() / "models" / "ggml-small.bin");
  // A doubled "models/" in front leads to the same file.
  EXPECT_EQ(*vorda::runtime::resolve_resource("models/models/ggml-small.bin"), data() / "models" / "ggml-small.bin");
  // Names that are absent, climb out with ".." or are absolute all get the same message, which
  // repeats the name as it was asked for.
  for (const char* name : {"models/nowhere.gguf", "nowhere", "bin/../../etc/passwd", "/etc/passwd"}) {
    auto r = vorda::runtime::resolve_resource(name);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), std::string("Missing `") + name + "`. Put models in " + (data() / "models").string() + ".");
  }
}

TEST_F(DataDirTest, ToolProgramsComeFromTheBinFolder) {
  // The person reads the tool's Linux name and the real folder it belongs in.
  EXPECT_EQ(vorda::runtime::whisper_cli_path().error(), "whisper-cli not found in " + (data() / "bin" / "whisper").string());
  EXPECT_EQ(vorda::runtime::llama_server_path().error(), "llama-server not found in " + (data() / "bin" / "llama").string());
  EXPECT_EQ(vorda::runtime::llama_cli_path().error(), "llama-cli not found in " + (data() / "bin" / "llama").string());
  // Each engine lives in its own folder: programs lying flat in bin/ are not found.
  write_file(data() / "bin" / "llama-server", "");
  write_file(data() / "bin" / "whisper-cli", "");
  EXPECT_FALSE(vorda::runtime::llama_server_path().ok());
  EXPECT_FALSE(vorda::runtime::whisper_cli_path().ok());
  const fs::path llama = data() / "bin" / "llama";
  // The programs are added from the least to the most preferred, so each new file must displace
  // the answer before it.
  write_file(llama / "llama-server", "");
  EXPECT_EQ(*vorda::runtime::llama_server_path(), llama / "llama-server");
  // The runner: llama-completion where the release has it, else llama-cli, else the server.
  EXPECT_EQ(*vorda::runtime::llama_cli_path(), llama / "llama-server");
  write_file(llama / "llama-cli", "");
  EXPECT_EQ(*vorda::runtime::llama_cli_path(), llama / "llama-cli");
  write_file(llama / "llama-completion", "");
  EXPECT_EQ(*vorda::runtime::llama_cli_path(), llama / "llama-completion");
  write_file(data() / "bin" / "whisper" / "whisper-cli", "");
  EXPECT_EQ(*vorda::runtime::whisper_cli_path(), data() / "bin" / "whisper" / "whisper-cli");
}

// Shares the fixture's fresh folders, so each test starts without logs.
class LogTailTest : public DataDirTest {
 protected:
  fs::path logs() { return *vorda::runtime::log_dir(); }
};

TEST_F(LogTailTest, ReturnsTheLast24000BytesOfTheCurrentLog) {
  // With no log written yet, the tail is empty text and not an error.
  EXPECT_EQ(vorda::runtime::diagnostic_log_tail(), "");
  // 30,000 bytes whose last 24,000 are all "b": a cut one byte too early would show an "a", one
  // too late would be a byte short.
  std::string big(6000, 'a');
  big += std::string(24000, 'b');
  write_file(logs() / "vorda.log", big);
  EXPECT_EQ(vorda::runtime::diagnostic_log_tail(), std::string(24000, 'b'));
  // A log of exactly the limit comes back whole.
  write_file(logs() / "vorda.log", std::string(24000, 'c'));
  EXPECT_EQ(vorda::runtime::diagnostic_log_tail(), std::string(24000, 'c'));
}

TEST_F(LogTailTest, TheCutStartsAtACharacterBoundary) {
  // "é" is two bytes; the 24,000-byte cut of these 24,003 falls inside one.
  std::string body;
  for (int i = 0; i < 12001; ++i) body += "é";
  body += "x";
  write_file(logs() / "vorda.log", body);
  std::string tail = vorda::runtime::diagnostic_log_tail();
  // The cut falls at byte 3, the second half of the second "é" (bytes 2 and 3), and moves forward
  // to byte 4: 24,003 - 4 = 23,999.
  EXPECT_EQ(tail.size(), 23999u);
  EXPECT_EQ(tail.substr(0, 2), "é");
}

TEST_F(LogTailTest, PrefersTheCurrentLogElseTheNewestByModificationTime) {
  write_file(logs() / "vorda_2026-01-01.log", "older, last by name");
  write_file(logs() / "vorda.1.log", "rotated");
  write_file(logs() / "vorda.log", "current");
  write_file(logs() / "notes.txt", "not a log");
  EXPECT_EQ(vorda::runtime::diagnostic_log_tail(), "current");
  fs::remove(logs() / "vorda.log");
  auto now = fs::file_time_type::clock::now();
  // The dated name sorts last but gets the older time, so choosing by name would fail. notes.txt
  // is now the newest file and must still be passed over.
  fs::last_write_time(logs() / "vorda_2026-01-01.log", now - std::chrono::hours(48));
  fs::last_write_time(logs() / "vorda.1.log", now - std::chrono::hours(1));
  EXPECT_EQ(vorda::runtime::diagnostic_log_tail(), "rotated");
}

// The steps build on one another: each adds a file that outranks the choice before it, and the
// earlier files stay in place.
TEST_F(DataDirTest, McpModeChoosesItsFolderWithoutTouchingAnything) {
  // Neither folder: "vorda.db" in the current folder, which is not created.
  EXPECT_EQ(*vorda::runtime::mcp_data_dir(), data());
  EXPECT_EQ(vorda::runtime::mcp_db_path(data()), data() / "vorda.db");
  EXPECT_FALSE(fs::exists(data()));
  // Only "fenlow.db" in the current folder: it is used.
  write_file(data() / "fenlow.db", "");
  EXPECT_EQ(*vorda::runtime::mcp_data_dir(), data());
  EXPECT_EQ(vorda::runtime::mcp_db_path(data()), data() / "fenlow.db");
  // ... unless the older brimcote folder holds "brimcote.db".
  write_file(brimcote() / "brimcote.db", "");
  EXPECT_EQ(*vorda::runtime::mcp_data_dir(), brimcote());
  EXPECT_EQ(vorda::runtime::mcp_db_path(brimcote()), brimcote() / "brimcote.db");
  // "vorda.db" in the current folder wins over everything.
  write_file(data() / "vorda.db", "");
  EXPECT_EQ(*vorda::runtime::mcp_data_dir(), data());
  EXPECT_EQ(vorda::runtime::mcp_db_path(data()), data() / "vorda.db");
  // Choosing a folder in this mode moves nothing: the older database is still where it was.
  EXPECT_TRUE(fs::exists(brimcote() / "brimcote.db"));
}

}  // namespace

// A folder counts as inside itself, and a trailing slash changes nothing. "/a/bc/d" starts with
// the text "/a/b" but lies in another folder, so a plain prefix test would get it wrong.
TEST(LiesInside, ComparesWholeComponentsNotTextPrefixes) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  for (const Case& c : {Case{"/a/b/c.wav", "/a/b", true}, Case{"/a/b", "/a/b", true}, Case{"/a/b/c", "/a/b/", true},
                        Case{"/a/bc/d", "/a/b", false}, Case{"/a", "/a/b", false}, Case{"/x/b/c", "/a/b", false}}) {
    EXPECT_EQ(vorda::platform::lies_inside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}
