// vorda_get_audio: one recording part of a note as Base64, when the account owner allows it
// and only from inside vorda's audio folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mcp/server.h"
#include "mcp/tools.h"
#include "platform/paths.h"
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

struct ReadOutcome {
  std::vector<unsigned char> bytes;
  std::string error;     // the system's text of a failed read
  bool too_big = false;  // more than the limit; nothing beyond limit + 1 bytes was read
};

// Reads at most limit + 1 bytes, looking at the size first.
ReadOutcome read_limited(const fs::path& path, std::size_t limit) {
  ReadOutcome out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = std::strerror(errno);
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out.error = std::strerror(errno);
    ::close(fd);
    return out;
  }
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > limit) {
    out.too_big = true;
    ::close(fd);
    return out;
  }
  out.bytes.resize(limit + 1);
  std::size_t got = 0;
  while (got < out.bytes.size()) {
    ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = std::strerror(errno);
      ::close(fd);
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.bytes.resize(got);
  if (got > limit) {
    out.too_big = true;
    out.bytes.clear();
  }
  return out;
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

  ReadOutcome read = read_limited(file, kMaxAudioPartBytes);
  if (!read.error.empty()) return ToolAnswer::error("audio read failed: " + read.error);
  if (read.too_big) return ToolAnswer::error("audio part exceeds the 2 MB agent limit");

  const std::string_view bytes(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  return ToolAnswer::json({{"base64", encode_base64(bytes)},
                           {"mime_type", "audio/wav"},
                           {"note_id", params->id},
                           {"part", part},
                           {"parts", parts.size()}});
}

}  // namespace vorda::mcp
