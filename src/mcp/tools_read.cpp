// vorda_get_note: one note in full, with its links to other notes.
#include "brains/note_links.h"
#include "json/record.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "records/graph.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

constexpr std::size_t kNoteTranscriptChars = 8000;

// The links that start or end at the note, in the store's order; none when they cannot be read.
json links_of(store::Db& db, const std::string& id) {
  json out = json::array();
  auto links = brains::get_note_links_of(db, id);
  if (!links.ok()) return out;
  for (const auto& l : *links) out.push_back(vorda::json::to_value(l));
  return out;
}

}  // namespace

ToolOutcome tool_get_note(const McpServer& server, const json& args) {
  auto params = get_note_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  auto found = store::get_note(*server.db, params->id);
  if (!found.ok()) return ToolAnswer::error("note not found: " + found.error());
  const records::NoteDetail& note = *found;

  return ToolAnswer::json({{"action_items", vorda::json::to_value(note.action_items)},
                           {"calendar", note.calendar ? vorda::json::to_value(*note.calendar) : json(nullptr)},
                           {"category", note.category},
                           {"created_at", note.created_at},
                           {"id", note.id},
                           {"kelpwise_note_id", note.kelpwise_note_id},
                           {"links", links_of(*server.db, params->id)},
                           {"mind_map", vorda::json::to_value(note.mind_map)},
                           {"mind_map_confidence", note.mind_map_confidence},
                           {"status", note.status},
                           {"summary", note.summary},
                           {"tags", note.tags},
                           {"title", note.title},
                           {"transcript", text::cut_chars(note.transcript, kNoteTranscriptChars)}});
}

}  // namespace vorda::mcp
