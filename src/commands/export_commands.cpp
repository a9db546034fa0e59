// The export commands and the signals list: a note as Markdown or as an agent briefing,
// the plan of its meeting pack, the meeting pack written into the Downloads folder, and
// the current signals. None sends an event.
#include <fmt/format.h>

#include <filesystem>

#include "commands/areas.h"
#include "commands/common_args.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/paths.h"
#include "records/views.h"
#include "runtime/data_dir.h"
#include "store/db.h"
#include "tasks/note_export.h"
#include "tasks/note_packs.h"
#include "tasks/signals_list.h"

namespace vorda::commands {
namespace {

// Packs go to this folder inside the Downloads folder.
constexpr const char* kExportFolder = "vorda";

struct ExportNoteArgs {
  std::string id;
  std::string kind;
};
const json::Record<ExportNoteArgs>& json_record(const ExportNoteArgs*) {
  using R = ExportNoteArgs;
  static const json::Record<R> r{"ExportNoteArgs", {json::field("id", &R::id), json::field("kind", &R::kind)}};
  return r;
}

Answer invoke_export_note(Call&, runtime::AppState& state, const ExportNoteArgs& args) {
  auto kind = tasks::parse_export_kind(args.kind);
  if (!kind) return Answer::fail(kind.error());
  return Answer::from(tasks::build_note_export(*state.db, args.id, *kind),
                      [](const records::NoteExport& e) { return json::to_text(e); });
}

Answer invoke_export_note_pack_manifest(Call&, runtime::AppState& state, const IdArgs& args) {
  return Answer::from(tasks::export_note_pack_manifest(*state.db, args.id),
                      [](const records::NotePackManifest& m) { return json::to_text(m); });
}

Answer invoke_export_note_pack(Call&, runtime::AppState& state, const IdArgs& args) {
  auto downloads = platform::downloads_dir();
  if (!downloads) return Answer::fail(fmt::format("Could not find Downloads: {}", downloads.error()));
  const std::filesystem::path export_root = *downloads / kExportFolder;
  std::error_code ec;
  std::filesystem::create_directories(export_root, ec);
  if (ec) return Answer::fail(fmt::format("Could not create vorda export folder: {}", ec.message()));
  auto audio = runtime::audio_dir();
  if (!audio) return Answer::fail(audio.error());
  return Answer::from(tasks::write_note_pack(*state.db, args.id, export_root, *audio),
                      [](const records::NotePack& p) { return json::to_text(p); });
}

// Where the window saves what the page downloads: {"path", "isDownloads"}. Without a
// Downloads folder that is the home folder, and `isDownloads` is false, so the page names the
// folder in its message instead of sending the person to look in Downloads.
Answer invoke_downloads_folder(Call&) {
  auto downloads = platform::downloads_dir();
  if (!downloads) return Answer::fail(fmt::format("Could not find Downloads: {}", downloads.error()));
  auto home = platform::home_dir();
  std::error_code ec;
  const bool is_home = home && std::filesystem::equivalent(*downloads, *home, ec);
  return Answer::success(json::dump(nlohmann::json{{"path", downloads->string()}, {"isDownloads", !is_home}}));
}

Answer invoke_list_signals(Call&, runtime::AppState& state) {
  return Answer::from(tasks::list_signals(*state.db),
                      [](const std::vector<records::SignalRow>& rows) { return json::to_text(rows); });
}

constexpr CommandEntry kExportCommands[] = {
    {"downloads_folder", invoke_downloads_folder},
    {"export_note", run<invoke_export_note>},
    {"export_note_pack", run<invoke_export_note_pack>},
    {"export_note_pack_manifest", run<invoke_export_note_pack_manifest>},
    {"list_signals", run<invoke_list_signals>},
};

}  // namespace

CommandTable export_commands() { return kExportCommands; }

}  // namespace vorda::commands
