// vorda_get_note: one note in full, with its links to other notes.
#include "brains/note_links.h"
#include "json/record.h"
#include "json/writer.h"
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
  // Read to be shown: a field that does not read counts as absent (store::view_note).
  auto found = store::view_note(*server.db, params->id);
  if (!found.ok()) return ToolAnswer::error("note not found: " + found.error());
  const records::NoteDetail& note = *found;

  // The answer's text written as it is read (the pretty form, members in byte order): only the
  // note's nested records are made into values on the way.
  vorda::json::PrettyWriter out;
  out.begin_object().key("action_items").value(vorda::json::to_value(note.action_items)).key("calendar");
  if (note.calendar)
    out.value(vorda::json::to_value(*note.calendar));
  else
    out.null();
  out.key("category").string(note.category)
      .key("created_at").string(note.created_at)
      .key("id").string(note.id)
      .key("kelpwise_note_id").string(note.kelpwise_note_id)
      .key("links").value(links_of(*server.db, params->id))
      .key("mind_map").value(vorda::json::to_value(note.mind_map))
      .key("mind_map_confidence").integer(note.mind_map_confidence)
      .key("status").string(note.status)
      .key("summary").string(note.summary)
      .key("tags").strings(note.tags)
      .key("title").string(note.title)
      .key("transcript").string(text::cut_chars(note.transcript, kNoteTranscriptChars))
      .end_object();
  return ToolAnswer::plain_text(out.take());
}

}  // namespace vorda::mcp
