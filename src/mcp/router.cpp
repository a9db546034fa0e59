/*
 * Holds the catalog of tools and the table of callable ones, and turns what a handler gives back
 * into a reply. A catalog entry becomes a definition through definition_of, and add stores a
 * definition with its handler; the catalog and the table are separate, so a listed tool can be run
 * by a router only after it was added there. A call looks the name up, runs the handler on the raw
 * arguments, then wraps a tool answer as a result or passes an RpcError through. The same result
 * can also be encoded straight to a line, without building the JSON tree.
 */
#include "mcp/router.h"

#include "mcp/render.h"
#include "util/input_bounds.h"

namespace vorda::mcp {

// The members go out in the order they are set here, because ordered_json keeps insertion order;
// the schema's own keys come over in the order the source value holds them.
ordered_json ToolDefinition::to_json() const {
  ordered_json j = ordered_json::object();
  j["name"] = name;
  j["description"] = description;
  j["inputSchema"] = ordered_json(input_schema);
  return j;
}

// A failure reported inside a tool result, unlike an RpcError, which replaces the result. Extra
// members are kept beside the message: extra {"id":"a"} with message "x" gives
// {"error":"x","id":"a"}. An extra that isn't an object is dropped for an empty one, because
// setting a key on an array or a number would throw, and an "error" member already in extra is
// overwritten.
ToolAnswer ToolAnswer::error(std::string_view message, nlohmann::json extra) {
  nlohmann::json v = extra.is_object() ? std::move(extra) : nlohmann::json::object();
  v["error"] = std::string(message);
  return ToolAnswer{std::move(v), std::nullopt, true};
}

RpcError params_error(const std::string& reader_message) {
  return RpcError{kInvalidParams, "failed to deserialize parameters: " + reader_message};
}

// Nothing returned means no problem was found or there was no string to measure. Missing keys and
// wrong types pass here without complaint, since reporting those belongs to the record reader. A
// broken bound comes back as a failed tool answer, not as an RpcError.
std::optional<ToolAnswer> over_query_bounds(const nlohmann::json& args, std::string_view key, std::string_view what) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  // get_ref reaches the string inside args, where get would first copy a text that may be very
  // long.
  auto problem = bounds::query_problem(it->get_ref<const std::string&>(), what);
  if (!problem) return std::nullopt;
  return ToolAnswer::error(*problem);
}

// A set text takes precedence: the value is then ignored, and is rendered as JSON only when there
// is no text.
ordered_json tool_result(ToolAnswer answer) {
  // A plain text is moved on, never copied: a graph's text runs to tens of MB.
  std::string text = answer.text ? std::move(*answer.text) : render_tool_json(answer.value);
  ordered_json content = ordered_json::object();
  content["type"] = "text";
  // Set after the type, so that when the member vector grows here it copies only the short type
  // entry; the text is moved in afterwards.
  content["text"] = std::move(text);
  ordered_json result = ordered_json::object();
  // Room for both members first: the members are kept in a vector whose growth copies them
  // (their names are const), and a copy of the text is a copy of the whole answer.
  result.get_ref<ordered_json::object_t&>().reserve(2);
  // array() keeps the single block inside a list, and nlohmann's initializer list moves from an
  // rvalue element, so the text is still not copied.
  result["content"] = ordered_json::array({std::move(content)});
  result["isError"] = answer.failed;
  return result;
}

// Must give the same members as tool_result, so a change to one belongs in both. The head stops
// just after the "text" key and the tail begins by closing the block, which leaves the JSON string
// between them to encode_text_result. A text of hi that didn't fail should read
// {"content":[{"type":"text","text":"hi"}],"isError":false}.
AnswerLine encode_tool_answer(const ordered_json& id, ToolAnswer answer) {
  std::string text = answer.text ? std::move(*answer.text) : render_tool_json(answer.value);
  return encode_text_result(id, R"({"content":[{"type":"text","text":)", std::move(text),
                            answer.failed ? R"(}],"isError":true})" : R"(}],"isError":false})");
}

const nlohmann::json& empty_object_schema() {
  static const nlohmann::json schema = {{"type", "object"}, {"properties", nlohmann::json::object()}};
  return schema;
}

const std::vector<CatalogEntry>& tool_catalog() {
  // Built on the first call and never changed afterwards, so pointers to entries stay good. A null
  // spec marks a tool without arguments. Some specs serve two tools, such as vorda_reindex_brain
  // and vorda_remove_brain, so editing one alters both schemas. Defaults and limits named in the
  // descriptions are only text here; nothing in this table applies them.
  static const std::vector<CatalogEntry> catalog = {
      {"vorda_search", &search_params_spec(),
       "Read-only. Search the user's vorda brains. Default brain \"notes\" = voice notes (hybrid keyword + semantic); repo brains (ids like \"repo::my-app\") search indexed files by name/path + semantic content; omit brain to search ALL brains. Results are tagged with the brain id."},
      {"vorda_get_note", &get_note_params_spec(),
       "Read-only. Fetch one vorda note in full: summary, transcript, mind map, action items, tags, and its links to other notes."},
      {"vorda_get_audio", &get_audio_params_spec(),
       "Read-only. Fetch one WAV part from a vorda note as base64, only when the account owner enabled raw audio for agents. Use sparingly; transcripts are cheaper."},
      {"vorda_export_note", &export_note_params_spec(),
       "Read-only. Export one vorda note as Markdown. format=markdown is a readable note (email/docs). format=agent (default) is a planning brief meant to paste into another AI. Returns the full text."},
      {"vorda_draft_action_prompt", &draft_action_prompt_params_spec(),
       "Read-only. Work order for one action: the job, done-when, quotes, note id for vorda_get_note, and out of scope siblings. Same as vorda_task_pack."},
      {"vorda_task_pack", &draft_action_prompt_params_spec(),
       "Read-only. Work order for one vorda action. Quotes, done-when, project, vorda_get_note id, linked repo, likely files. Use vorda_get_note or vorda_search on the repo brain for more. Same payload as vorda_draft_action_prompt."},
      {"vorda_recent", &recent_params_spec(),
       "Read-only. The newest ready vorda notes plus active/recent recording sessions with their rolling summaries."},
      {"vorda_live_context", &live_context_params_spec(),
       "Read-only. What the user said OUT LOUD in the last N minutes (default 10, max 720). Includes Voice-on standby captions kept for up to an hour (“fenlow the last hour”), plus live-session Whisper chunks when those captions are empty, and the live session's title and rolling summary."},
      {"vorda_open_actions", &open_actions_params_spec(),
       "Read-only. Open action items from vorda's Tasks board (same source as the UI). Always returns total_open (full count) and counts_by_project. The open_actions array is capped by limit (default 50) so you can page with project filters — never invent a smaller total from a truncated list. Tasks can be checked off with vorda_complete_action."},
      {"vorda_complete_action", &complete_action_params_spec(),
       "WRITE tool — marks one action item as done (checked off) in the user's vorda notes. Use only when the user says a task is finished. Pass the note_id and action text exactly as returned by vorda_open_actions."},
      {"vorda_graph", &graph_params_spec(),
       "Read-only. A brain's graph. Default brain \"notes\": typed links between notes (continues, depends on, related, ...) — filter with note_id or query. Repo brains (\"repo::my-app\"): file/dir nodes with contains + imports links for navigating the codebase."},
      {"vorda_brains", nullptr,
       "Read-only. List the user's connected brains: the built-in \"notes\" brain plus any repo brains, with id, name, kind, status (ready/indexing/error), and node_count."},
      {"vorda_connect_brain", &connect_brain_params_spec(),
       "WRITE tool — connects a code repo/folder as a new vorda brain and starts indexing it (files, folders, import graph) in the background. Use only when the user asks to connect/index a repo. Poll vorda_brains until status is \"ready\"."},
      {"vorda_reindex_brain", &remove_brain_params_spec(),
       "WRITE tool — rebuilds an existing repo brain from disk (files, folders, import graph). Repo brains index once and go stale; call this after rules or files change. Pass the brain id from vorda_brains (repo::…). Poll vorda_brains until status is \"ready\"."},
      {"vorda_projects", nullptr,
       "Read-only. List the user's projects (named apps/businesses like \"KelpWise\"): id, name, aliases, color, linked repo brain, and how many notes are filed under each."},
      {"vorda_save_note", &save_note_params_spec(),
       "WRITE tool — creates a new note in the user's vorda library (category 'From AI'). Use only when the user asks to save something. Optionally file it under a project (id, name, or alias). Returns the new note id."},
      {"vorda_ask", &ask_params_spec(),
       "Read-only. Ask a natural-language question against the user's notes. Retrieves relevant notes and answers using the local LLM when it is running; if the thinking brain is asleep, returns a straight pull from the matching notes instead of failing."},
      {"vorda_update_note_tags", &update_note_tags_params_spec(),
       "WRITE tool — replaces the tag list on one note. Use only when the user asks to retag a note. Pass tags as lowercase strings; [] clears tags."},
      {"vorda_set_note_pinned", &set_note_pinned_params_spec(),
       "WRITE tool — pins or unpins a note. Use only when the user asks."},
      {"vorda_trash_note", &trash_note_params_spec(),
       "WRITE tool — soft-trashes a note (trashed=true) or restores it (trashed=false). Does not permanently delete. Use only when the user asks."},
      {"vorda_set_action_status", &action_status_params_spec(),
       "WRITE tool — moves one action to a board column (todo, doing, done, or a custom stage id). Prefer vorda_complete_action when simply checking something off. Use only when the user asks."},
      {"vorda_dismiss_action", &dismiss_action_params_spec(),
       "WRITE tool — permanently dismisses an action so it cannot come back. Use only when the user explicitly wants a task gone forever (not merely done)."},
      {"vorda_add_project", &add_project_params_spec(),
       "WRITE tool — creates a new project (named app/business). Use only when the user asks to add a project. Optional aliases let agents file notes under name variants."},
      {"vorda_update_project", &update_project_params_spec(),
       "WRITE tool — updates a project's name, aliases, and optional linked repo brain_id. Use only when the user asks."},
      {"vorda_remove_project", &remove_project_params_spec(),
       "WRITE tool — deletes a project (notes survive with project stamp cleared). Use only when the user explicitly asks to remove a project."},
      {"vorda_remove_brain", &remove_brain_params_spec(),
       "WRITE tool — disconnects a repo brain (not the built-in notes brain). Use only when the user asks to remove/disconnect a brain."},
  };
  return catalog;
}

// A linear scan that gives null for an unknown name; the pointer refers into the shared catalog
// and isn't the caller's to free.
const CatalogEntry* find_catalog_entry(std::string_view name) {
  for (const auto& e : tool_catalog())
    if (e.name == name) return &e;
  return nullptr;
}

// Entries with a null spec, such as vorda_brains, get the empty object schema, so each definition
// carries a schema either way.
ToolDefinition definition_of(const CatalogEntry& entry) {
  return ToolDefinition{std::string(entry.name), std::string(entry.description),
                        entry.params ? record_schema(*entry.params) : empty_object_schema()};
}

void ToolRouter::add(ToolDefinition definition, ToolHandler handler) {
  // The key is copied out first, because the definition is moved into the table in the next
  // statement.
  std::string name = definition.name;
  // Adding a name again replaces both its definition and its handler.
  tools_.insert_or_assign(std::move(name), std::make_pair(std::move(definition), std::move(handler)));
}

// The pointer is borrowed from the router. Adding other names leaves it valid, since map nodes
// don't move, but adding the same name again changes the definition behind it.
const ToolDefinition* ToolRouter::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : &it->second.first;
}

// The catalog's order is not kept: vorda_search heads the catalog, yet vorda_save_note comes
// before it here.
std::vector<const ToolDefinition*> ToolRouter::list() const {
  std::vector<const ToolDefinition*> out;
  out.reserve(tools_.size());
  for (const auto& [name, entry] : tools_) out.push_back(&entry.first);  // std::map: byte order
  return out;
}

// The arguments reach the handler unchecked, so reading and validating them is the handler's work.
// An unknown name is an RpcError, not a failed answer, and an exception from a handler isn't
// caught here.
ToolOutcome ToolRouter::run(std::string_view name, const nlohmann::json& arguments) const {
  auto it = tools_.find(name);
  if (it == tools_.end()) return RpcError{kInvalidParams, "tool not found"};
  return it->second.second(arguments);
}

// Only an RpcError leaves as a protocol error; an answer with failed set is still a result, marked
// by isError.
RpcAnswer ToolRouter::call(std::string_view name, const nlohmann::json& arguments) const {
  ToolOutcome outcome = run(name, arguments);
  if (auto* e = std::get_if<RpcError>(&outcome)) return std::move(*e);  // its message may quote a long value
  // Moving the outcome makes std::get yield an rvalue, so a large text travels into tool_result
  // without a copy.
  return tool_result(std::get<ToolAnswer>(std::move(outcome)));
}

}  // namespace vorda::mcp
