/*
 * Gathers a note's Markdown, transcript, calendar event and recordings into a pack, first as a
 * manifest and then as a folder on disk. write_note_pack builds the manifest itself, clears or
 * creates the folder, writes the text files and copies the recordings last. The manifest fixes the
 * folder name, the file paths and the order of the recordings, and the writer follows it without
 * choosing again.
 */
#include "tasks/note_packs.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/paths.h"
#include "records/calendar_event.h"
#include "store/chunks.h"
#include "store/notes.h"
#include "tasks/note_export.h"
#include "util/text.h"

namespace vorda::tasks {
namespace fs = std::filesystem;
namespace {

Status write_text_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return err(std::strerror(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed before the last test because buffered bytes may reach the disk only now; a full disk
  // can show up here and not at the write. When errno was left at 0, EIO stands in so the message
  // is not "Success".
  out.close();
  if (!out) return err(std::strerror(errno ? errno : EIO));
  return {};
}

// The path for a single part must match the name write_note_pack gives the first copy.
std::string recording_line(std::size_t n) {
  if (n == 0) return "No recording was stored for this meeting.";
  if (n == 1) return "recording/part-001.wav";
  return fmt::format("{} recording parts in recording/", n);
}

}  // namespace

bool counts_as_recording(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // A missing file, a folder or a device is no recording, and neither is a file of exactly 44
  // bytes; one of 45 is.
  if (ec || !fs::is_regular_file(st)) return false;
  const auto size = fs::file_size(path, ec);
  return !ec && size > kBareWavHeaderBytes;
}

Result<records::NotePackManifest> export_note_pack_manifest(store::Db& db, const std::string& note_id) {
  auto note = store::get_note(db, note_id);
  if (!note.ok()) return std::move(note).take_error();
  auto exported = build_note_export(db, note_id, ExportKind::Markdown);
  if (!exported.ok()) return std::move(exported).take_error();

  records::NotePackManifest m;
  m.title = note_display_title(note->title);
  // With the title "Weekly sync" and a time on 5 March 2025 in UTC, this is
  // "weekly-sync-2025-03-05".
  m.folder_name = fmt::format("{}-{}", note_slug(m.title), utc_day_text(note->created_at).value_or("note"));

  const std::string own_audio = text::trim(note->audio_path);
  // The note's own file wins when it is usable. When it is missing or a bare header, the session's
  // clips are tried, so a stale path does not hide them.
  if (!own_audio.empty() && counts_as_recording(own_audio)) {
    m.audio_paths.push_back(own_audio);
  } else if (!text::is_blank(note->session_id)) {
    auto chunks = store::list_session_audio_paths(db, note->session_id);
    if (!chunks.ok()) return std::move(chunks).take_error();
    for (auto& p : *chunks) {
      // Clips without sound are dropped here, before numbering, so the parts have no gaps: of
      // three clips with an empty second one, the first and third become part-001 and part-002.
      if (counts_as_recording(p)) m.audio_paths.push_back(std::move(p));
    }
  }

  m.files.push_back({"note.md", exported->markdown});
  if (std::string t = text::trim(note->transcript); !t.empty()) m.files.push_back({"transcript.txt", t + "\n"});
  if (note->calendar) m.files.push_back({"calendar.json", records::write_calendar_event_pretty(*note->calendar) + "\n"});

  m.email_body = fmt::format(
      "Meeting pack from vorda: {}\n\nIncludes note.md, transcript, and the recording ({}).\n\nAttach the downloaded "
      "folder or zip to this email.\n",
      m.title, recording_line(m.audio_paths.size()));
  m.zip_name = fmt::format("{}.zip", m.folder_name);
  m.subject = fmt::format("vorda meeting: {}", m.title);
  return m;
}

Result<records::NotePack> write_note_pack(store::Db& db, const std::string& note_id, const fs::path& export_root,
                                          const std::optional<fs::path>& audio_root) {
  auto manifest = export_note_pack_manifest(db, note_id);
  if (!manifest.ok()) return std::move(manifest).take_error();
  const records::NotePackManifest& m = *manifest;

  // The folder name is a slug and a date: one plain component of the export root.
  const fs::path pack = export_root / m.folder_name;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link is seen as a link and not as the folder it
  // points to. When nothing is there the clearing is skipped and the folder is simply created.
  const auto st = fs::symlink_status(pack, ec);
  if (!ec && fs::exists(st)) {
    // Only a real folder is cleared; a file or a link in its place is left alone.
    if (!fs::is_directory(st)) return err(fmt::format("Could not clear old pack: {}", std::strerror(ENOTDIR)));
    fs::remove_all(pack, ec);
    if (ec) return err(fmt::format("Could not clear old pack: {}", ec.message()));
  }
  fs::create_directories(pack, ec);
  if (ec) return err(fmt::format("Could not create pack folder: {}", ec.message()));

  records::NotePack out;
  out.title = m.title;
  out.folder_name = m.folder_name;
  out.path = pack.string();
  out.subject = m.subject;
  out.email_body = m.email_body;
  out.audio_count = m.audio_paths.size();

  for (const auto& f : m.files) {
    const fs::path target = pack / f.path;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return err(ec.message());
    // The first failure ends the export, and files already written stay in the folder.
    if (Status s = write_text_file(target, f.text); !s.ok()) return std::move(s).take_error();
    out.files.push_back(f.path);
  }

  if (!m.audio_paths.empty()) {
    fs::create_directories(pack / "recording", ec);
    if (ec) return err(ec.message());
    std::optional<fs::path> root;
    if (audio_root) {
      // Resolved once, to the same real form as each source below; otherwise a root reached
      // through a link would not match the recordings under it. This runs only when there are
      // recordings, so a missing audio folder does not stop a pack of texts.
      root = fs::canonical(*audio_root, ec);
      if (ec) return err(fmt::format("audio root: {}", ec.message()));
    }
    std::size_t n = 0;
    for (const auto& listed : m.audio_paths) {
      ++n;
      fs::path source = listed;
      if (root) {
        // The checked real path is the one copied, so a link changed in between cannot
        // lead the copy elsewhere.
        source = fs::canonical(listed, ec);
        if (ec) return err(fmt::format("recording not found: {}", ec.message()));
        if (!platform::lies_inside(source, *root)) return err("recording path is outside vorda's audio folder");
      }
      // Counted from 1 and padded to three digits, so sorting by name keeps the recording order:
      // part-002 comes before part-010.
      const std::string rel = fmt::format("recording/part-{:03}.wav", n);
      fs::copy_file(source, pack / rel, fs::copy_options::overwrite_existing, ec);
      if (ec) return err(fmt::format("Could not copy recording: {}", ec.message()));
      out.files.push_back(rel);
    }
  }
  return out;
}

}  // namespace vorda::tasks
