/*
 * Turns one stored note into Markdown text, as a plain copy or as a briefing for an AI assistant.
 * build_note_export reads the note and its context from the store and hands both to
 * render_note_export, which works on those values alone. The renderer settles the display title
 * first, because the file name, the subject and the document heading are derived from it. Both
 * document builders share the helpers for the header lines, task lists, mind map outline and
 * related notes, so a change in one of those shows in both kinds.
 */
#include "tasks/note_export.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "store/notes.h"
#include "taskstore/action_edits.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::tasks {
namespace {

constexpr std::size_t kSlugMaxBytes = 60;

// Indexed by tm_mon, which counts from 0. A fixed table keeps the month names English whatever the
// process locale is.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Shared by the two time formatters, so both show the same UTC moment: "2025-03-05T14:07:00+02:00"
// gives the fields of 12:07. Text that does not parse, or a time gmtime_r cannot express, gives
// none.
std::optional<std::tm> utc_fields(std::string_view created_at) {
  auto t = timefmt::parse_rfc3339(created_at);
  if (!t) return std::nullopt;
  // floor rounds towards the past, also before 1970: half a second before the epoch becomes -1,
  // where a plain cast would give 0 and land in the next day.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t->time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  // gmtime_r fills the caller's own struct, so concurrent exports do not share a buffer as they
  // would with gmtime.
  if (!gmtime_r(&tt, &tm)) return std::nullopt;
  return tm;
}

// Each item lands in exactly one of `open` and `done`; `doing` and `open_not_doing` split `open`
// once more. All four keep the note's item order.
struct TaskLists {
  std::vector<std::string> open;   // not done, status not "done"
  std::vector<std::string> done;   // done, or status "done"
  std::vector<std::string> doing;  // open with status "doing"
  std::vector<std::string> open_not_doing;
};

TaskLists task_lists(const std::vector<records::ActionItem>& items) {
  TaskLists out;
  for (const auto& item : items) {
    const std::string status = taskstore::action_status_or_default(item);
    std::string t = text::trim(item.text);
    // The done flag and the status can disagree, and either one is enough to close an item: a set
    // flag with status "doing" goes to `done`, not to `doing`.
    if (!item.done && status != "done") {
      out.open.push_back(t);
      if (status == "doing") {
        out.doing.push_back(t);
      } else {
        out.open_not_doing.push_back(t);
      }
    } else {
      out.done.push_back(t);
    }
  }
  return out;
}

std::string header_lines(const records::NoteDetail& note, const NoteContext& ctx) {
  std::vector<std::string> lines;
  // A time that does not parse is shown as stored rather than dropped.
  lines.push_back(fmt::format("Captured: {}", captured_time_text(note.created_at).value_or(note.created_at)));
  if (ctx.project_name) lines.push_back(fmt::format("Project: {}", *ctx.project_name));
  if (std::string c = text::trim(note.category); !c.empty()) lines.push_back(fmt::format("Category: {}", c));
  if (!note.tags.empty()) lines.push_back(fmt::format("Tags: {}", fmt::join(note.tags, ", ")));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// A blank label still shows when the node has children, since hiding it would hide them too; a
// blank leaf does not show.
bool node_shown(const records::MindMapNode& n) { return !text::is_blank(n.label) || !n.children.empty(); }

// Appends the nodes depth first, two spaces per level, so a grandchild of a top-level node (depth
// 2) is indented by four. Skipped nodes leave no gap, as they have no children to lose.
void outline_into(std::string& out, const std::vector<records::MindMapNode>& nodes, std::size_t depth) {
  for (const auto& n : nodes) {
    if (!node_shown(n)) continue;
    out.append(depth * 2, ' ');
    out += "- ";
    std::string label = text::trim(n.label);
    out += label.empty() ? std::string("(untitled)") : label;
    out += "\n";
    outline_into(out, n.children, depth + 1);
  }
}

// The mind map as an indented list, or none when no top-level node shows.
std::optional<std::string> outline(const std::vector<records::MindMapNode>& mind_map) {
  bool any = false;
  for (const auto& n : mind_map) any = any || node_shown(n);
  if (!any) return std::nullopt;
  std::string out;
  outline_into(out, mind_map, 0);
  return out;
}

std::string related_lines(const std::vector<RelatedNote>& related) {
  std::string out;
  for (const auto& r : related) out += fmt::format("- **{}** ({}) \u2014 {}\n", r.title, r.reason, r.summary);
  return out;
}

// `title` is expected to be the display title already, so the heading is not empty. A section with
// nothing in it is left out together with its heading, and each section ends in a blank line so
// that the next heading starts cleanly.
std::string markdown_document(const records::NoteDetail& note, const NoteContext& ctx, const std::string& title) {
  std::string out = fmt::format("# {}\n\n", title);
  out += header_lines(note, ctx);
  out += "\n\n";
  if (std::string s = text::trim(note.summary); !s.empty()) out += fmt::format("## Summary\n\n{}\n\n", s);
  const TaskLists tasks = task_lists(note.action_items);
  if (!tasks.open.empty() || !tasks.done.empty()) {
    out += "## Tasks\n\n";
    for (const auto& t : tasks.open) out += fmt::format("- [ ] {}\n", t);
    for (const auto& t : tasks.done) out += fmt::format("- [x] {}\n", t);
    out += "\n";
  }
  // The outline already ends its last line, so the newline in the format is what makes the blank
  // line after it.
  if (auto o = outline(note.mind_map)) out += fmt::format("## Mind map\n\n{}\n", *o);
  if (!ctx.related.empty()) out += fmt::format("## Related notes\n\n{}\n", related_lines(ctx.related));
  if (std::string t = text::trim(note.transcript); !t.empty()) out += fmt::format("## Transcript\n\n{}\n", t);
  // The leading newline matters: in Markdown, "---" directly under a line of text would turn that
  // text into a heading instead of drawing a rule.
  out += "\n---\n*Exported from vorda*\n";
  return out;
}

// Differs from the plain copy in more than its wording: finished tasks are left out, tasks in
// progress are marked, the project's other open work is added and a long transcript is cut.
std::string agent_briefing(const records::NoteDetail& note, const NoteContext& ctx, const std::string& title) {
  std::string out = fmt::format("# Agent briefing: {}\n\n", title);
  out +=
      "You are helping plan work from a **voice note** captured in vorda (the user's offline AI note-taker). "
      "Treat everything below as source material from a real conversation.\n\n"
      "**Rules:** Do not invent facts that are not here. If something is missing or unclear, list questions "
      "instead of guessing. Prefer a concrete plan over a generic essay.\n\n";
  out += "## Snapshot\n\n";
  out += header_lines(note, ctx);
  out += "\n\n";
  if (std::string s = text::trim(note.summary); !s.empty()) {
    out += fmt::format("## What this note is about\n\n{}\n\n", s);
  }
  const TaskLists tasks = task_lists(note.action_items);
  if (!tasks.open.empty()) {
    out += "## Tasks from this note\n\n";
    // Work in progress comes before the other open tasks, whatever their order in the note; the
    // two lists together hold exactly what `open` holds.
    for (const auto& t : tasks.doing) out += fmt::format("- [ ] IN PROGRESS: {}\n", t);
    for (const auto& t : tasks.open_not_doing) out += fmt::format("- [ ] {}\n", t);
    out += "\n";
  }
  if (!ctx.open_work.empty()) {
    out += "## Other open work on this project\n\n";
    out +=
        "These are already on the user's board from other notes \u2014 do not duplicate them; fold them into the "
        "plan if they matter.\n\n";
    for (const auto& w : ctx.open_work) out += fmt::format("- [ ] {}\n", w);
    out += "\n";
  }
  if (auto o = outline(note.mind_map)) out += fmt::format("## Mind map (topics they covered)\n\n{}\n", *o);
  if (!ctx.related.empty()) out += fmt::format("## Related notes\n\n{}\n", related_lines(ctx.related));
  if (std::string t = text::trim(note.transcript); !t.empty()) {
    out += "## Transcript (source of truth)\n\n";
    // The limit counts characters, not bytes, so a transcript in a non-Latin script is not cut
    // sooner. 12,000 characters go in whole; 12,001 are cut to 12,000 and followed by the notice,
    // so the assistant knows that text is missing.
    if (text::char_count(t) <= kBriefingTranscriptChars) {
      out += t;
      out += "\n\n";
    } else {
      out += text::cut_chars(t, kBriefingTranscriptChars);
      out += "\n\n_[Transcript truncated. Ask the user for the rest if needed.]_\n\n";
    }
  }
  out +=
      "## What to produce\n\n"
      "1. A one-paragraph restatement of the goal (only from this note).\n"
      "2. An ordered plan (this week vs later) with owners if named, else \"user\".\n"
      "3. Risks / open questions to ask before acting.\n"
      "4. A first draft of anything that needs writing (email, spec, ticket list, or outline).\n"
      "5. If this looks like software work: a suggested file/module split and the first three concrete steps in "
      "the repo.\n";
  return out;
}

}  // namespace

Result<ExportKind> parse_export_kind(std::string_view text) {
  const std::string k = text::ascii_lower(text::trim_view(text));
  if (k.empty() || k == "md" || k == "note" || k == "markdown") return ExportKind::Markdown;
  if (k == "plan" || k == "agent" || k == "brief") return ExportKind::Agent;
  // The message quotes the trimmed, lower-cased word, not the text as given.
  return err(fmt::format("unknown export kind '{}' (use markdown or agent)", k));
}

// Both words are also accepted by parse_export_kind, so a kind written out this way reads back as
// the same kind.
std::string_view export_kind_word(ExportKind kind) { return kind == ExportKind::Agent ? "agent" : "markdown"; }

// "Q3 Plan: Budget!" becomes "q3-plan-budget": the colon and the space after it give one dash, and
// the dash from the "!" is stripped at the end. The result holds nothing but a-z, 0-9 and "-",
// which lets callers use it as a single path component.
std::string note_slug(std::string_view title) {
  std::string out;
  std::size_t i = 0;
  // A round adds at most one byte, so testing the size before each round is enough to keep the
  // limit.
  while (i < title.size() && out.size() < kSlugMaxBytes) {
    bool ok = true;
    // Decoding whole characters makes a multi-byte letter count as one other character: "Café 2"
    // gives "caf-2".
    const char32_t c = text::decode_char(title, i, ok);
    if (c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      out += static_cast<char>(c);
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("fenlow-note") : out;
}

std::string note_display_title(std::string_view title) {
  std::string t = text::trim(title);
  return t.empty() ? std::string("Untitled note") : t;
}

std::optional<std::string> captured_time_text(std::string_view created_at) {
  auto tm = utc_fields(created_at);
  if (!tm) return std::nullopt;
  // The 12-hour clock has no hour 0: 00:05 reads "12:05 AM", 12:05 reads "12:05 PM" and 13:05
  // reads "01:05 PM".
  int hour12 = tm->tm_hour % 12;
  if (hour12 == 0) hour12 = 12;
  return fmt::format("{} {:02}, {} {:02}:{:02} {} UTC", kMonths[tm->tm_mon], tm->tm_mday, tm->tm_year + 1900, hour12,
                     tm->tm_min, tm->tm_hour < 12 ? "AM" : "PM");
}

std::optional<std::string> utc_day_text(std::string_view created_at) {
  auto tm = utc_fields(created_at);
  if (!tm) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday);
}

records::NoteExport render_note_export(const records::NoteDetail& note, const NoteContext& context, ExportKind kind) {
  records::NoteExport out;
  const std::string title = note_display_title(note.title);
  out.kind = std::string(export_kind_word(kind));
  out.title = title;
  // The slug is taken from the display title, so a blank title gives "untitled-note.md"; the
  // slug's own fallback is left for titles without an ASCII letter or digit. The ".agent" part
  // keeps both exports of one note from sharing a file name.
  out.filename = fmt::format("{}{}.md", note_slug(title), kind == ExportKind::Agent ? ".agent" : "");
  out.subject = fmt::format("vorda note: {}", title);
  out.markdown = kind == ExportKind::Agent ? agent_briefing(note, context, title) : markdown_document(note, context, title);
  return out;
}

Result<records::NoteExport> build_note_export(store::Db& db, const std::string& note_id, ExportKind kind) {
  auto note = store::get_note(db, note_id);
  if (!note.ok()) return std::move(note).take_error();
  auto context = collect_note_context(db, *note);
  if (!context.ok()) return std::move(context).take_error();
  return render_note_export(*note, *context, kind);
}

}  // namespace vorda::tasks
