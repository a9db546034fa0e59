// Downloads of the page: the file names they get, and, end to end in the real window under a
// private X server, a note's Markdown saved twice from the share modal into the Downloads folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "app/data_dir.h"
#include "app/dispatch.h"
#include "app/setup.h"
#include "app/state.h"
#include "platform/desktop/app_config.h"
#include "platform/desktop/downloads.h"
#include "platform/desktop/embedded_assets.h"
#include "platform/desktop/shell.h"
#include "store/db.h"
#include "store/organizer_writes.h"
#include "support/test_env.h"
#include "support/x_display.h"

namespace vorda::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorda::testing::fresh_dir;
using vorda::testing::read_file;
using vorda::testing::write_file;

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
  const std::string cut = plain_download_name(long_stem + ".md");
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".md"));
  // a cut never splits a character
  const std::string wide = plain_download_name(std::string(150, 'a') + std::string(40, 'b') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(20, 'c') + ".md");
  EXPECT_LE(wide.size(), 200u);
  EXPECT_TRUE(wide.ends_with(".md"));
}

TEST(DownloadName, ClaimsAFreshFileAndNeverOneThatIsThere) {
  const fs::path dir = fresh_dir("downloads");
  write_file(dir / "Roof.md", "kept");
  fs::create_directory(dir / "Roof (1).md");
  ::symlink("/etc/passwd", (dir / "Roof (2).md").c_str());
  auto first = claim_download_path(dir, "Roof.md");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->filename(), "Roof (3).md");
  auto second = claim_download_path(dir, "../Roof.md");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->filename(), "Roof (4).md");
  EXPECT_EQ(read_file(dir / "Roof.md"), "kept");
  auto bare = claim_download_path(dir, "notes");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(claim_download_path(dir, "notes")->filename(), "notes (1)");
  auto missing = claim_download_path(dir / "no" / "such", "a.md");
  EXPECT_FALSE(missing.ok());
}

TEST(DownloadName, OnlyBlobsOfThePagesOwnOriginAreDownloads) {
  EXPECT_TRUE(is_page_blob("blob:vorda://localhost/8c1d", "vorda://localhost"));
  EXPECT_FALSE(is_page_blob("blob:vorda://localhost.evil/8c1d", "vorda://localhost"));
  EXPECT_FALSE(is_page_blob("blob:https://example.com/8c1d", "vorda://localhost"));
  EXPECT_FALSE(is_page_blob("vorda://localhost/index.html", "vorda://localhost"));
}

// In the window: open the note from the search box, open Share, press "Save .md file" twice.
constexpr const char* kSaveTwice = R"JS(
(async () => {
  const report = (args) => window.webkit.messageHandlers.vorda.postMessage({cmd: 'report', args});
  let step = 'start';
  const until = async (find) => {
    for (let i = 0; i < 600; i++) {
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
      await new Promise((r) => setTimeout(r, 300));
    }
    report({ok: true, messages});
  } catch (e) {
    report({ok: false, error: String(e), html: (document.querySelector('.omni-stage') ?? document.querySelector('.main-area'))?.outerHTML?.slice(0, 1500)});
  }
})();
)JS";

WebKitWebView* main_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* l = tops; l && !view; l = l->next) {
    GtkWidget* child = GTK_IS_BIN(l->data) ? gtk_bin_get_child(GTK_BIN(l->data)) : nullptr;
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

[[noreturn]] void run_download_shell(const std::string& display, const fs::path& dir, const fs::path& downloads) {
  vorda::testing::detach_from_test();
  FILE* log = std::freopen((dir / "shell.err").c_str(), "w", stderr);
  (void)log;
  ::setenv("DISPLAY", display.c_str(), 1);
  ::setenv("XDG_DOWNLOAD_DIR", downloads.c_str(), 1);
  auto app = app::App::create(nullptr);
  if (auto ok = app::setup_headless(*app); !ok.ok()) {
    std::fprintf(stderr, "setup failed: %s\n", ok.error().c_str());
    ::_exit(3);
  }
  const auto report = dir / "report.json";
  ShellHooks hooks;
  hooks.setup = [](ShellHandle&) -> Result<void> {
    WebKitWebView* view = main_view();
    if (!view) return vorda::err("no web view in the window");
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       webkit_web_view_evaluate_javascript(v, kSaveTwice, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                     }),
                     nullptr);
    return {};
  };
  hooks.dispatch = [app, report](const std::string& name, json args, CommandReply reply) {
    if (name == "report") {
      write_file(report.string() + ".tmp", args.dump());
      fs::rename(report.string() + ".tmp", report);
      reply(CommandAnswer{});
      return;
    }
    app::handle_call(app, name, app::Payload(std::move(args)),
                     [reply](app::Answer a) { reply(CommandAnswer{a.ok, a.json, a.error}); });
  };
  hooks.website_data_dir = (dir / "webdata").string();
  ::_exit(run_shell(build_app_context(embedded_page_files()), std::move(hooks), {"vorda"}));
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.file_size() > 0) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PageDownloads, SavingTheMarkdownTwiceLeavesTwoFilesInDownloads) {
  {
    auto path = app::db_path();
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
  write_file(downloads / "roof-shingles.md", "an older file of the same name");
  pid_t pid = ::fork();
  if (pid == 0) run_download_shell(x.name(), dir, downloads);
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{pid};

  const auto report = dir / "report.json";
  for (int i = 0; i < 1200 && !fs::exists(report); ++i) {
    ASSERT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the shell ended early:\n" << read_file(dir / "shell.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(report)) << "no answer from the page\n" << read_file(dir / "shell.err");
  const json r = json::parse(read_file(report));
  ASSERT_EQ(r["ok"], true) << r.dump() << "\n" << read_file(dir / "shell.err");

  std::vector<fs::path> files;
  for (int i = 0; i < 200; ++i) {
    files = files_in(downloads);
    if (files.size() >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(files.size(), 3u) << r.dump() << "\n" << read_file(dir / "shell.err");
  EXPECT_EQ(files[0].filename(), "roof-shingles (1).md");
  EXPECT_EQ(files[1].filename(), "roof-shingles (2).md");
  EXPECT_EQ(read_file(files[2]), "an older file of the same name");
  EXPECT_EQ(read_file(files[0]), read_file(files[1]));
  EXPECT_NE(read_file(files[0]).find("Roof shingles"), std::string::npos);
  EXPECT_EQ(r["messages"][0], "Saved roof-shingles.md (check your Downloads folder).");
}

}  // namespace
}  // namespace vorda::desktop
