// What writers killed in the middle of an atomic write leave in the data folder goes at the
// next start of the desktop application, once it is older than a minute (a younger one may be
// another process's write in progress); nothing is swept anywhere else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/setup.h"
#include "platform/file_replace.h"
#include "runtime/state.h"
#include "support/killed_writer.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using vorda::testing::set_written_ago;

// A start of the desktop application (whose setup also registers vorda in other AI tools, on a
// thread of its own), or of a headless one (`vorda-dev serve`), which registers nothing.
void start(bool desktop) {
  auto app = vorda::runtime::App::create(nullptr);
  auto st = desktop ? vorda::app::setup_app(*app, {}) : vorda::app::setup_headless(*app);
  ASSERT_TRUE(st.ok()) << st.error();
}

TEST(Leftovers, AStartRemovesWhatAKilledWriterLeftOnceItIsAMinuteOld) {
  const fs::path base = vorda::testing::fresh_dir("appdata");
  const fs::path config = vorda::testing::fresh_dir("config");
  setenv("APPDATA", base.c_str(), 1);
  setenv("XDG_STATE_HOME", vorda::testing::fresh_dir("state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const fs::path data = base / "app.vorda";
  const fs::path dictionary = data / "listening-dictionary.json";
  const std::string stored = R"({"vocabulary":["Ottoline"],"replacements":[],"phrases":[],"shipped_cleared":true})";
  vorda::testing::write_file(dictionary, stored);

  const fs::path leftover = vorda::testing::leftover_of_killed_writer(dictionary);
  ASSERT_FALSE(leftover.empty());
  EXPECT_EQ(fs::file_size(leftover), 0u);
  EXPECT_EQ(vorda::testing::read_file(dictionary), stored);

  // Files that only look like leftovers, or lie where vorda sweeps nothing: other programs'
  // folders (vorda writes other tools' MCP configuration there with the same writer; beside
  // the data folder when APPDATA is set) and a sub-folder of the data folder. Each is old.
  const fs::path kept[] = {
      base / "Claude" / ".claude_desktop_config.json.tmp-Ab12Cd",
      config / "Code" / "User" / ".mcp.json.tmp-Ef56Gh",
      fs::path(getenv("HOME")) / ".cursor" / ".mcp.json.tmp-Cd34Ef",
      data / "audio" / ".clip.wav.tmp-Zz99Yy",
      data / ".notes.tmp-12345",   // five characters after the mark
      data / "notes.tmp-abcdef",   // no leading dot
      data / ".notes.tmp-abc!ef",  // a character mkostemp never writes
      data / ".tmp-abcdef",        // no name
  };
  for (const fs::path& p : kept) {
    vorda::testing::write_file(p, "{}");
    set_written_ago(p, 1h);
  }
  const fs::path folder = data / ".folder.tmp-AAAAAA";  // a folder, not a file
  fs::create_directories(folder);
  set_written_ago(folder, 1h);
  const fs::path link = data / ".link.tmp-BBBBBB";  // a link, not a file
  fs::create_symlink(kept[0], link);

  // Just written: it may be another process's write in progress, and stays.
  start(false);
  EXPECT_TRUE(fs::exists(leftover));
  set_written_ago(leftover, 50s);
  start(false);
  EXPECT_TRUE(fs::exists(leftover));

  // A minute on, it goes at the next start; nothing else does.
  set_written_ago(leftover, 61s);
  start(true);
  EXPECT_FALSE(fs::exists(leftover));
  for (const fs::path& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_symlink(link));
  // The dictionary the killed writer was replacing is as it was.
  EXPECT_EQ(vorda::testing::read_file(dictionary), stored);
}

TEST(Leftovers, TheNamesOfTemporaryFiles) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".listening-dictionary.json.tmp-a1B2c3", true},
      {".llama-server.key.tmp-ZZZZZZ", true},
      {".x.tmp-000000", true},
      {".tmp-abcdef", false},
      {"x.tmp-abcdef", false},
      {".x.tmp-abcde", false},
      {".x.tmp-abcdefg", false},
      {".x.tmp-abc.ef", false},
      {".x.tmp_abcdef", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vorda::platform::is_replace_temporary_name(c.name), c.temporary) << c.name;
}

}  // namespace
