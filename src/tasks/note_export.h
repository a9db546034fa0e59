// Note export: one stored note as a single Markdown document, either a plain copy for
// people or an agent briefing that wraps the same material in instructions for another AI
// assistant, with its file name and e-mail subject. Nothing is written to disk here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "records/note.h"
#include "records/views.h"
#include "store/db.h"
#include "tasks/work_orders.h"
#include "util/result.h"

namespace vorda::tasks {

enum class ExportKind { Markdown, Agent };

// Trimmed and ASCII lower-cased: empty, "md", "note", "markdown" are Markdown; "plan",
// "agent", "brief" the agent briefing; anything else "unknown export kind '{}' (use
// markdown or agent)".
Result<ExportKind> parse_export_kind(std::string_view text);
std::string_view export_kind_word(ExportKind kind);

// The file-name slug of a title: ASCII letters lower-cased and digits, one "-" for any run
// of other characters (none at the start or end), at most 60 bytes; "fenlow-note" when
// nothing is left.
std::string note_slug(std::string_view title);

// The title trimmed, or "Untitled note".
std::string note_display_title(std::string_view title);

// A stored RFC 3339 time (any offset) in UTC: "Mar 05, 2025 12:07 PM UTC"; none when the
// text does not read as one.
std::optional<std::string> captured_time_text(std::string_view created_at);
// The UTC day "2025-03-05" of a stored time; none when it does not read.
std::optional<std::string> utc_day_text(std::string_view created_at);

// The agent briefing carries at most this many characters of the transcript.
inline constexpr std::size_t kBriefingTranscriptChars = 12'000;

// The export of a note already read, with its context.
records::NoteExport render_note_export(const records::NoteDetail& note, const NoteContext& context, ExportKind kind);

// Reads the note and its context, then renders it. The note lookup's and the context's
// errors are answered unchanged.
Result<records::NoteExport> build_note_export(store::Db& db, const std::string& note_id, ExportKind kind);

}  // namespace vorda::tasks
