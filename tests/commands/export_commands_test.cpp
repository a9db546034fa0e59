// The export commands and the signals list through the program's dispatcher: the kind
// argument, where packs go, and the answers' JSON forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "commands/tasks_fixture.h"
#include "runtime/data_dir.h"

namespace {

using namespace vorda;
using namespace vorda::testing;
using namespace vorda::testing::taskcmds;
namespace fs = std::filesystem;

// Sets (or with none, unsets) an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied before the change, because setenv may invalidate the pointer that
  // getenv returned. The name is kept as a bare pointer and must outlive the object; the callers
  // pass string literals.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Objects are destroyed in reverse order, so nested uses of the same variable unwind to the
  // value found at the start.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  // Empty when the variable was not set at all, which the destructor restores by unsetting it, not
  // by setting it to "".
  std::optional<std::string> old_;
};

class ExportCommands : public TaskCommandsTest {};

TEST_F(ExportCommands, ExportNoteReadsTheKindFirst) {
  add_note("n1", {task("Open")}, "Weekly sync");
  // The note does not exist either, so getting the kind error shows that the kind is checked
  // before the lookup. The message quotes the kind trimmed and in lower case.
  EXPECT_EQ(failure("export_note", R"({"id":"nope","kind":" PDF "})"),
            "unknown export kind 'pdf' (use markdown or agent)");
  // "md" is accepted as a kind, so the call gets as far as the missing note.
  EXPECT_EQ(failure("export_note", R"({"id":"nope","kind":"md"})"), "Note not found.");
  // "brief" is another name for agent, and the answer reports the kind as agent.
  const std::string brief = success("export_note", R"({"id":"n1","kind":"  BRIEF "})");
  EXPECT_TRUE(brief.starts_with(R"({"kind":"agent","title":"Weekly sync","filename":"weekly-sync.agent.md",)"))
      << brief;
  auto md = nlohmann::json::parse(success("export_note", R"({"id":"n1","kind":""})"));
  EXPECT_EQ(md["kind"], "markdown");
  EXPECT_EQ(md["subject"], "vorda note: Weekly sync");
  EXPECT_NE(md["markdown"].get<std::string>().find("## Tasks\n\n- [ ] Open\n"), std::string::npos);
  // An empty kind means markdown, but leaving the argument out is an error that names it.
  EXPECT_NE(failure("export_note", R"({"id":"n1"})").find("kind"), std::string::npos);

  const std::string manifest = success("export_note_pack_manifest", R"({"id":"n1"})");
  EXPECT_TRUE(manifest.starts_with(R"({"title":"Weekly sync","folder_name":"weekly-sync-2026-01-01",)")) << manifest;
  EXPECT_EQ(failure("export_note_pack_manifest", R"({"id":"nope"})"), "Note not found.");
  EXPECT_TRUE(events->events().empty());
}

TEST_F(ExportCommands, PacksGoToTheVordaFolderOfDownloads) {
  add_note("n1", {}, "Weekly sync");
  const fs::path home = fresh_dir("home");
  // Both variables are redirected, since an inherited XDG_CONFIG_HOME would otherwise bring in the
  // real user-dirs.dirs and the packs would land in the user's own folders.
  EnvVar home_var("HOME", home.string());
  EnvVar config_var("XDG_CONFIG_HOME", (home / ".config").string());

  {
    // The environment variable names a folder that nothing has created yet; the export makes it.
    EnvVar downloads_var("XDG_DOWNLOAD_DIR", (home / "dl").string());
    auto pack = nlohmann::json::parse(success("export_note_pack", R"({"id":"n1"})"));
    EXPECT_EQ(pack["path"], (home / "dl" / "vorda" / "weekly-sync-2026-01-01").string());
    EXPECT_EQ(pack["files"], nlohmann::json::parse(R"(["note.md"])"));
    EXPECT_TRUE(fs::is_regular_file(home / "dl" / "vorda" / "weekly-sync-2026-01-01" / "note.md"));
  }
  // Stays unset to the end of the test, so the steps below go through the fallbacks, each adding
  // the thing that outranks the one before.
  EnvVar downloads_var("XDG_DOWNLOAD_DIR", std::nullopt);
  // No Downloads folder at all: the home folder.
  auto pack = nlohmann::json::parse(success("export_note_pack", R"({"id":"n1"})"));
  EXPECT_EQ(pack["path"], (home / "vorda" / "weekly-sync-2026-01-01").string());
  // ~/Downloads once it exists.
  fs::create_directories(home / "Downloads");
  pack = nlohmann::json::parse(success("export_note_pack", R"({"id":"n1"})"));
  EXPECT_EQ(pack["path"], (home / "Downloads" / "vorda" / "weekly-sync-2026-01-01").string());
  // The user's own choice in user-dirs.dirs.
  write_file(home / ".config" / "user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  pack = nlohmann::json::parse(success("export_note_pack", R"({"id":"n1"})"));
  // ~/Downloads still exists here, so the entry in user-dirs.dirs takes precedence over it.
  EXPECT_EQ(pack["path"], (home / "Fetched" / "vorda" / "weekly-sync-2026-01-01").string());

  // A recording inside the data folder's audio folder is copied.
  auto audio = runtime::audio_dir();
  ASSERT_TRUE(audio.ok()) << audio.error();
  // The content is 64 plain bytes and not real audio; the pack copies the file as it is and only
  // renames it.
  write_file(*audio / "clip.wav", std::string(64, 'x'));
  sql("UPDATE notes SET audio_path=?1 WHERE id='n1'", (*audio / "clip.wav").string());
  pack = nlohmann::json::parse(success("export_note_pack", R"({"id":"n1"})"));
  EXPECT_EQ(pack["audio_count"], 1);
  // The same folder as the previous export, so a repeated export of a note reuses its pack folder.
  EXPECT_EQ(read_file(home / "Fetched" / "vorda" / "weekly-sync-2026-01-01" / "recording" / "part-001.wav"),
            std::string(64, 'x'));
  EXPECT_EQ(failure("export_note_pack", R"({"id":"nope"})"), "Note not found.");
  EXPECT_TRUE(events->events().empty());
}

TEST_F(ExportCommands, ListSignalsAnswersRows) {
  add_note("n1", {task("Pick the vendor", false, "", "decision")}, "Meeting notes");
  const std::string rows = success("list_signals", "{}");
  auto j = nlohmann::json::parse(rows);
  ASSERT_EQ(j.size(), 2u) << rows;  // the weak title (never thin as well), the open decision
  EXPECT_EQ(j[0]["id"], "title::n1");
  // A decision's id is built from the note's id and the task's text, so the text is part of what
  // identifies the signal.
  EXPECT_EQ(j[1]["id"], "decision::n1::Pick the vendor");
  // Checked on the raw text because the parsed form no longer shows the order of the keys.
  EXPECT_TRUE(rows.starts_with(R"([{"id":"title::n1","kind":"weak_title",)")) << rows;
}

}  // namespace
