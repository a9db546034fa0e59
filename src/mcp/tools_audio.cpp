// vorda_get_audio: one recording part of a note as Base64, when the account owner allows it
// and only from inside vorda's audio folder.
#include <filesystem>
#include <string>
#include <vector>

#include "mcp/server.h"
#include "mcp/tools.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "store/chunks.h"
#include "store/notes.h"
#include "store/settings.h"
#include "util/base64.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kAudioAccessKey = "mcp_audio_access";
constexpr std::size_t kMaxAudioPartBytes = 2097152;
constexpr const char* kOutsideAudioStore = "audio path is outside vorda's audio store";
constexpr const char* kPartTooLarge = "audio part exceeds the 2 MB agent limit";

// The note's recording parts: its session's microphone files by sequence, or its one
// audio path; blank entries dropped.
std::vector<std::string> recording_parts(store::Db& db, const records::NoteDetail& note) {
  std::vector<std::string> paths;
  if (!text::is_blank(note.session_id)) {
    if (auto listed = store::list_session_audio_paths(db, note.session_id); listed.ok()) paths = std::move(*listed);
  } else {
    paths.push_back(note.audio_path);
  }
  std::vector<std::string> kept;
  for (auto& p : paths)
    if (!text::is_blank(p)) kept.push_back(std::move(p));
  return kept;
}

}  // namespace

ToolOutcome tool_get_audio(const McpServer& server, const json& args) {
  auto params = get_audio_params_from_args(args);
  if (!params.ok()) return params_error(params.error());

  auto access = store::get_setting(*server.db, kAudioAccessKey);
  if (!access.ok() || !access.value() || *access.value() != "on")
    return ToolAnswer::error("Raw audio access is off. The account owner can enable it under Me \u2192 MCP.");

  auto note = store::get_note(*server.db, params->id);
  if (!note.ok()) return ToolAnswer::error("note not found: " + note.error());

  const std::vector<std::string> parts = recording_parts(*server.db, *note);
  const std::uint64_t part = params->part.value_or(0);
  if (part >= parts.size()) return ToolAnswer::error("audio part not found", {{"parts", parts.size()}});

  std::error_code ec;
  const fs::path folder = fs::canonical(server.audio_folder, ec);
  if (ec) return ToolAnswer::error("audio store unavailable: " + ec.message());
  const fs::path file = fs::canonical(fs::path(parts[part]), ec);
  if (ec || !platform::lies_inside(file, folder)) return ToolAnswer::error(kOutsideAudioStore);

  // Only a regular file is read (a named pipe there would block the call for ever), and never
  // more of it than one byte beyond the limit.
  auto opened = platform::RegularFile::open(file);
  if (!opened.ok()) return ToolAnswer::error("audio read failed: " + opened.error());
  if (opened->size() > kMaxAudioPartBytes) return ToolAnswer::error(kPartTooLarge);
  auto bytes = opened->read_text(kMaxAudioPartBytes + 1);
  if (!bytes.ok()) return ToolAnswer::error("audio read failed: " + bytes.error());
  if (bytes->size() > kMaxAudioPartBytes) return ToolAnswer::error(kPartTooLarge);

  return ToolAnswer::json({{"base64", encode_base64(*bytes)},
                           {"mime_type", "audio/wav"},
                           {"note_id", params->id},
                           {"part", part},
                           {"parts", parts.size()}});
}

}  // namespace vorda::mcp
