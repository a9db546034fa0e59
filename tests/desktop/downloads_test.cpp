// Downloads of the page: the file names they get, and, end to end in the real window under a
// private X server, a note's Markdown saved twice from the share modal into the Downloads folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "desktop/downloads.h"
#include "desktop/shell.h"
#include "runtime/data_dir.h"
#include "runtime/state.h"
#include "store/db.h"
#include "store/organizer_writes.h"
#include "support/test_env.h"
#include "support/x_display.h"
#include "util/text.h"

#include "window_child.h"

namespace vorda::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

// Each pair holds a suggested name and the file name it must become. Folder parts go at either
// kind of slash, so "a/b\c.zip" gives "c.zip". Control characters and outer spaces are removed, an
// invalid byte becomes the replacement character, and a name that is empty or only dots turns into
// "download".
TEST(DownloadName, IsOnePlainFileName) {
  const std::string long_stem(300, 'x');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Roof plan.md", "Roof plan.md"},
      {"../../.bashrc", ".bashrc"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"a/b\\c.zip", "c.zip"},
      {"line\nbreak\t.md", "linebreak.md"},
      {"  spaced.md  ", "spaced.md"},
      {"caf\xC3\xA9.md", "caf\xC3\xA9.md"},
      {"bad\xFF.md", "bad\xEF\xBF\xBD.md"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plain_download_name(in), out) << in;
  // The name is 303 bytes long and is cut to 200: the stem loses 103 bytes so that the extension
  // survives.
  const std::string cut = plain_download_name(long_stem + ".md");
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".md"));
  // a cut never splits a character
  // (the 197-byte cut falls inside the fourth "é": that one goes whole)
  const std::string wide = plain_download_name(std::string(150, 'a') + std::string(40, 'b') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(20, 'c') + ".md");
  // The stem has 190 plain bytes before the first "é", and 197 are left for it beside ".md". Three
  // of these two-byte characters reach 196 and a fourth would need 198, so the result is 199 bytes
  // long.
  EXPECT_EQ(wide, std::string(150, 'a') + std::string(40, 'b') + "\xC3\xA9\xC3\xA9\xC3\xA9.md");
  EXPECT_TRUE(text::is_valid_utf8(wide));
}

// Claiming must skip every name already in the folder, whatever kind of entry holds it, and must
// reserve the name it returns.
TEST(DownloadName, ClaimsAFreshFileAndNeverOneThatIsThere) {
  const fs::path dir = fresh_dir("downloads");
  write_file(dir / "Roof.md", "kept");
  // A folder takes number 1 and a symlink number 2. Neither is a regular file of the folder, yet
  // both count as taken, so the first free number is 3.
  fs::create_directory(dir / "Roof (1).md");
  ::symlink("/etc/passwd", (dir / "Roof (2).md").c_str());
  auto first = claim_download_path(dir, "Roof.md");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->filename(), "Roof (3).md");
  // The first claim has already created its file, so the same name now gets 4. The "../" is
  // dropped and the file stays in the folder.
  auto second = claim_download_path(dir, "../Roof.md");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->filename(), "Roof (4).md");
  EXPECT_EQ(read_file(dir / "Roof.md"), "kept");
  auto bare = claim_download_path(dir, "notes");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->filename(), "notes");
  // With no extension the number goes at the very end.
  EXPECT_EQ(claim_download_path(dir, "notes")->filename(), "notes (1)");
  // A missing folder is reported as a failure.
  auto missing = claim_download_path(dir / "no" / "such", "a.md");
  EXPECT_FALSE(missing.ok());
}

TEST(DownloadName, OnlyBlobsOfThePagesOwnOriginAreDownloads) {
  EXPECT_TRUE(is_page_blob("blob:vorda://localhost/8c1d", "vorda://localhost"));
  // This origin starts with the same text as the page's own, so the comparison must not stop at
  // "localhost".
  EXPECT_FALSE(is_page_blob("blob:vorda://localhost.evil/8c1d", "vorda://localhost"));
  EXPECT_FALSE(is_page_blob("blob:https://example.com/8c1d", "vorda://localhost"));
  EXPECT_FALSE(is_page_blob("vorda://localhost/index.html", "vorda://localhost"));
}

// In the window: open the note from the search box, open Share, press "Save .md file" twice.
constexpr const char* kSaveTwice = R"JS(
(async () => {
  const report = (args) => window.webkit.messageHandlers.vorda.postMessage({cmd: 'report', args});
  let step = 'start';
  // Up to 180 s of the page's own clock each (a loaded machine answers late).
  const until = async (find) => {
    for (const end = performance.now() + 180000; performance.now() < end; ) {
      const found = find();
      if (found) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error('timed out at ' + step);
  };
  const button = (scope, text) => [...document.querySelectorAll(scope + ' button')].find((b) => b.textContent === text);
  try {
    await until(() => document.querySelector('.frame'));
    document.querySelector('.titlebar .search-btn').click();
    step = 'box';
    const input = await until(() => document.querySelector('.omni-input'));
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, 'shingles');
    input.dispatchEvent(new Event('input', {bubbles: true}));
    step = 'search';
    (await until(() => document.querySelector('.omni-row.is-note'))).click();
    step = 'note';
    (await until(() => button('.note-toolbar', 'Share'))).click();
    step = 'share';
    const messages = [];
    for (let i = 0; i < 2; i++) {
      const save = await until(() => button('.share-modal', 'Save .md file'));
      await until(() => !save.disabled);
      save.click();
      step = 'saved ' + i;
      const line = await until(() => document.querySelector('.share-message'));
      messages.push(line.textContent);
      await until(() => !document.querySelector('.share-preparing'));
    }
    report({ok: true, messages});
  } catch (e) {
    report({ok: false, error: String(e), html: (document.querySelector('.omni-stage') ?? document.querySelector('.main-area'))?.outerHTML?.slice(0, 1500)});
  }
})();
)JS";

// Runs in the child process and must not return, or the child would carry on with the test run.
[[noreturn]] void run_download_shell(const std::string& display, const fs::path& dir, const fs::path& downloads) {
  vorda::testing::enter_window_child(display, dir);
  ::setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
  auto app = vorda::testing::set_up_child_app();
  // The script is handed over from the setup hook, to run once the page has loaded.
  vorda::testing::run_window_child(app, dir, [](ShellHandle&) {
    return vorda::testing::evaluate_when_loaded(kSaveTwice);
  });
}

// Lists the finished downloads in a fixed order. Claiming a name creates the file before its
// content is written, so empty files are left out as still in progress. A folder that can't be
// opened gives an empty list.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.file_size() > 0) out.push_back(e.path());
  // Directory order is unspecified, and the test below picks files by index.
  std::sort(out.begin(), out.end());
  return out;
}

// The parent puts a note into the store, then a child process opens the real window and its page
// saves that note twice. The page reports what it showed, and the parent checks the files on disk.
// The inner block closes the database first, because an SQLite connection must not be carried
// across a fork.
TEST(PageDownloads, SavingTheMarkdownTwiceLeavesTwoFilesInDownloads) {
  {
    auto path = runtime::db_path();
    ASSERT_TRUE(path.ok()) << path.error();
    auto db = store::open_db(*path);
    ASSERT_TRUE(db.ok()) << db.error();
    auto s = store::upsert_ready_note(**db, "n-roof", "", "2026-03-02T10:00:00+00:00", "Roof shingles", "work",
                                      "New shingles for the porch roof.", "[You] the shingles came loose", {}, {}, {}, 50);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  vorda::testing::PrivateDisplay x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  const auto dir = fresh_dir("window");
  const auto downloads = fresh_dir("Downloads");
  // The plain name is already in use, so both saves have to take numbers and leave this file as it
  // is.
  write_file(downloads / "roof-shingles.md", "an older file of the same name");
  vorda::testing::WindowChild child(dir, [&] { run_download_shell(x.name(), dir, downloads); });
  ASSERT_GT(child.pid(), 0);

  // A fatal failure inside a helper only ends the helper, so the macro is needed to stop the test
  // before it reads a report that never came.
  ASSERT_NO_FATAL_FAILURE(child.await_report());
  const json r = child.report();
  ASSERT_EQ(r["ok"], true) << r.dump() << "\n" << read_file(dir / "shell.err");

  std::vector<fs::path> files;
  // The page's message does not prove that the files are written, so this waits for three with
  // content. The result is ignored because the count check below fails with more detail.
  vorda::testing::wait_until([&] { return (files = files_in(downloads)).size() >= 3; });
  ASSERT_EQ(files.size(), 3u) << r.dump() << "\n" << read_file(dir / "shell.err");
  // A space sorts before a dot, so "roof-shingles (1).md" and "(2)" come ahead of
  // "roof-shingles.md", which ends up at index 2.
  EXPECT_EQ(files[0].filename(), "roof-shingles (1).md");
  EXPECT_EQ(files[1].filename(), "roof-shingles (2).md");
  EXPECT_EQ(read_file(files[2]), "an older file of the same name");
  EXPECT_EQ(read_file(files[0]), read_file(files[1]));
  EXPECT_NE(read_file(files[0]).find("Roof shingles"), std::string::npos);
  // The message shows the name the page asked for, while the file on disk carries a number.
  EXPECT_EQ(r["messages"][0], "Saved roof-shingles.md (check your Downloads folder).");
}

}  // namespace
}  // namespace vorda::desktop
