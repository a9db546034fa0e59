// Meeting packs: everything about one note that someone who was not there needs (the note
// as Markdown, the transcript, the calendar event and copies of the recorded audio) with a
// ready-made e-mail subject and body. The manifest describes the pack without touching the
// disk; `write_note_pack` writes it as a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::tasks {

// A WAV of this size or less holds no sound (a bare header); such a file is no recording.
inline constexpr std::uintmax_t kBareWavHeaderBytes = 44;

// Whether a path names a regular file (links followed) longer than a bare WAV header.
bool counts_as_recording(const std::filesystem::path& path);

// The pack of a note: folder "{slug}-{UTC day}" ("-note" when the time does not read),
// note.md, transcript.txt and calendar.json when there is something to put in them, and
// the recordings to copy: the note's own audio file, else its session's clips.
Result<records::NotePackManifest> export_note_pack_manifest(store::Db& db, const std::string& note_id);

// Writes the pack as `export_root`/{folder name}, replacing an older pack of that name.
// With an audio root, a recording is copied only when its real path lies inside it. Not
// atomic: a failure leaves what was written so far.
Result<records::NotePack> write_note_pack(store::Db& db, const std::string& note_id,
                                          const std::filesystem::path& export_root,
                                          const std::optional<std::filesystem::path>& audio_root);

}  // namespace vorda::tasks
