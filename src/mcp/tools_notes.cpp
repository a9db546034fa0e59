// vorda_save_note, vorda_trash_note, vorda_set_note_pinned, vorda_update_note_tags: an agent
// files a note of its own and changes one note's trash flag, pin and tags.
#include <fmt/format.h>

#include <functional>

#include "mcp/embed.h"
#include "mcp/project_filter.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "rules/similarity.h"
#include "store/note_embeddings.h"
#include "store/note_updates.h"
#include "store/organizer_writes.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

constexpr std::size_t kSavedNoteTags = 16;
constexpr std::size_t kEditedNoteTags = 32;
constexpr std::int64_t kSavedNoteConfidence = 30;
constexpr const char* kSavedNoteCategory = "From AI";

// The slug of a saved note's id: empty when the title has no ASCII letter or digit
// (the organizer's slug falls back to a placeholder word there, which an agent's id must not get).
std::string agent_note_slug(const std::string& title) {
  std::string lowered = text::to_lower(title);
  bool any = false;
  for (unsigned char c : lowered)
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) any = true;
  return any ? rules::slugify(title) : std::string();
}

// "note not found: Note not found." for an edit that matched no note; the store's text otherwise.
Status edit_note(store::Db& db, const std::function<std::int64_t(store::Conn&)>& edit) {
  return db.transact([&](store::Conn& c) -> Status {
    if (edit(c) == 0) return err("note not found: " + store::not_found_text(store::kNoRowsText, "Note"));
    return {};
  });
}

// Each tag trimmed and lower-cased, blanks dropped (they use up no room), at most `limit` kept.
std::vector<std::string> normalize_agent_tags(const std::vector<std::string>& tags, std::size_t limit) {
  std::vector<std::string> out;
  for (const auto& t : tags) {
    if (out.size() >= limit) break;
    std::string v = text::to_lower(text::trim_view(t));
    if (!v.empty()) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

ToolOutcome tool_save_note(const McpServer& server, const json& args) {
  auto params = save_note_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  const std::string title = text::trim(params->title);
  const std::string summary = text::trim(params->summary);
  if (title.empty() && summary.empty()) return ToolAnswer::error("title and summary are both empty");

  auto project = resolve_project(*server.db, params->project);
  if (!project.ok()) return ToolAnswer::error(project.error());
  const std::string project_id = project.value() ? *project.value() : std::string();

  const std::string id = fmt::format("mcp::{}-{}", agent_note_slug(title), uuid_v4().substr(0, 8));
  const std::vector<std::string> tags =
      normalize_agent_tags(params->tags.value_or(std::vector<std::string>{}), kSavedNoteTags);
  const records::MindMap map{records::MindMapNode{title.empty() ? "Saved note" : title, {}}};
  const std::string created_at = timefmt::rfc3339(timefmt::now());

  // The note and its project land together or not at all.
  Status saved = server.db->transact([&](store::Conn& c) -> Status {
    Status s = store::upsert_ready_note(c, id, "", created_at, title, kSavedNoteCategory, summary, summary, {}, map,
                                        tags, kSavedNoteConfidence);
    if (!s.ok()) return s;
    if (!project_id.empty()) store::set_note_project(c, id, project_id);
    return {};
  });
  if (!saved.ok()) return ToolAnswer::error("failed to save note: " + saved.error());

  // Best effort: a note without a vector is still found by its words.
  std::string joined_tags;
  for (const auto& t : tags) joined_tags += (joined_tags.empty() ? "" : " ") + t;
  if (auto vector = mcp_embed_document(fmt::format("{}\n{}\n{}\n{}", title, kSavedNoteCategory, joined_tags, summary));
      vector.ok())
    (void)store::set_note_embedding(*server.db, id, *vector);

  return ToolAnswer::json({{"id", id}, {"project_id", project_id}, {"saved", true}, {"title", title}});
}

ToolOutcome tool_trash_note(const McpServer& server, const json& args) {
  auto params = trash_note_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  Status s = edit_note(*server.db, [&](store::Conn& c) { return store::set_note_trashed(c, params->id, params->trashed); });
  if (!s.ok()) return ToolAnswer::error(s.error());
  return ToolAnswer::json({{"id", params->id}, {"trashed", params->trashed}, {"updated", true}});
}

ToolOutcome tool_set_note_pinned(const McpServer& server, const json& args) {
  auto params = set_note_pinned_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  Status s = edit_note(*server.db, [&](store::Conn& c) { return store::store_note_pinned(c, params->id, params->pinned); });
  if (!s.ok()) return ToolAnswer::error(s.error());
  return ToolAnswer::json({{"id", params->id}, {"pinned", params->pinned}, {"updated", true}});
}

ToolOutcome tool_update_note_tags(const McpServer& server, const json& args) {
  auto params = update_note_tags_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  // The answer names the tags the note now holds: the store keeps at most 16.
  std::vector<std::string> tags = normalize_agent_tags(params->tags, kEditedNoteTags);
  if (tags.size() > store::kMaxNoteTags) tags.resize(store::kMaxNoteTags);
  Status s = edit_note(*server.db, [&](store::Conn& c) { return store::store_note_tags(c, params->id, tags); });
  if (!s.ok()) return ToolAnswer::error(s.error());
  return ToolAnswer::json({{"id", params->id}, {"tags", tags}, {"updated", true}});
}

}  // namespace vorda::mcp
