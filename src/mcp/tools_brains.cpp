// vorda_brains, vorda_graph, vorda_connect_brain, vorda_reindex_brain, vorda_remove_brain.
#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "brains/brain_ops.h"
#include "brains/note_links.h"
#include "brains/note_search.h"
#include "json/writer.h"
#include "mcp/embed.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

constexpr const char* kIndexHint = "indexing runs in the background; poll vorda_brains until status is ready";
constexpr const char* kNotesBrainId = "notes";

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json brain_object(const records::BrainRow& b) {
  return {{"id", b.id},         {"kind", b.kind},     {"name", b.name},
          {"node_count", b.node_count}, {"source", b.source}, {"status", b.status}};
}

// The graph of the notes: the links between ready notes, narrowed to one note and to the
// notes a query finds, with the notes they touch. A failed read of the links or of the query's
// notes fails it (an empty graph would claim there are no links); titles are a best effort.
// The answer is written as text straight away, as the JSON value {"edges": [{"dst", "label",
// "src", "strength"}…], "nodes": [{"id", "title"}…]} renders (render_tool_json): a library's
// graph has hundreds of thousands of members, each of which would be a tree of its own as a
// JSON value.
Result<std::string> notes_graph(store::Db& db, const GraphParams& p) {
  auto read = brains::get_linked_notes(db);
  if (!read.ok()) return std::move(read).take_error();
  brains::LinkedNotes& all = *read;

  auto src = [&](std::size_t k) -> const std::string& { return all.ids[all.ends[k][0]]; };
  auto dst = [&](std::size_t k) -> const std::string& { return all.ids[all.ends[k][1]]; };
  std::vector<std::size_t> kept(all.ends.size());
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  if (p.note_id) {
    const std::string& id = *p.note_id;
    std::erase_if(kept, [&](std::size_t k) { return src(k) != id && dst(k) != id; });
  }
  if (p.query && !text::trim(*p.query).empty()) {
    auto found = brains::fts_search_notes(db, *p.query);
    if (!found.ok()) return std::move(found).take_error();
    std::unordered_set<std::string> hits;
    for (const auto& n : *found) hits.insert(n.id);
    std::erase_if(kept, [&](std::size_t k) {
      return !hits.contains(src(k)) && !hits.contains(dst(k));
    });
  }

  // The notes the links touch, each once, in byte order: the reader's list of notes is in
  // that order already, so marking the places the links name sorts them.
  std::vector<bool> touched(all.ids.size(), false);
  for (const std::size_t k : kept) {
    touched[all.ends[k][0]] = true;
    touched[all.ends[k][1]] = true;
  }
  const auto node_count = static_cast<std::size_t>(std::count(touched.begin(), touched.end(), true));

  // The pretty form (render_tool_json's) written directly: two spaces per level.
  using namespace std::string_view_literals;
  std::string out;
  out.reserve(kept.size() * 160 + node_count * 80 + 64);
  out += "{\n  \"edges\": ["sv;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::size_t k = kept[i];
    out += i ? ",\n    {\n      \"dst\": "sv : "\n    {\n      \"dst\": "sv;
    vorda::json::write_string(out, dst(k));
    out += ",\n      \"label\": "sv;
    vorda::json::write_string(out, all.labels[k]);
    out += ",\n      \"src\": "sv;
    vorda::json::write_string(out, src(k));
    out += ",\n      \"strength\": "sv;
    vorda::json::write_f64(out, all.strengths[k]);
    out += "\n    }"sv;
  }
  out += kept.empty() ? "],\n  \"nodes\": ["sv : "\n  ],\n  \"nodes\": ["sv;
  bool first = true;
  for (std::size_t at = 0; at < all.ids.size(); ++at) {
    if (!touched[at]) continue;
    out += first ? "\n    {\n      \"id\": "sv : ",\n    {\n      \"id\": "sv;
    first = false;
    vorda::json::write_string(out, all.ids[at]);
    out += ",\n      \"title\": "sv;
    vorda::json::write_string(out, all.titles[at]);
    out += "\n    }"sv;
  }
  out += node_count == 0 ? "]\n}"sv : "\n  ]\n}"sv;
  return out;
}

ToolAnswer stored_graph(store::Db& db, const std::string& brain) {
  auto graph = brains::get_brain_graph(db, brain);
  if (!graph.ok()) return ToolAnswer::error(graph.error());
  json nodes = json::array();
  for (const auto& n : graph->nodes)
    nodes.push_back({{"group", text_or_null(n.group)},
                     {"id", n.id},
                     {"kind", n.kind},
                     {"label", n.label},
                     {"refId", text_or_null(n.refId)}});
  json links = json::array();
  for (const auto& l : graph->links) links.push_back({{"dst", l.dst}, {"label", l.label}, {"src", l.src}});
  return ToolAnswer::json({{"brain", brain}, {"links", std::move(links)}, {"nodes", std::move(nodes)}});
}

brains::DocumentEmbedder mcp_document_embedder() {
  return [](const std::string& text) { return mcp_embed_document(text); };
}

}  // namespace

ToolOutcome tool_brains(const McpServer& server, const json&) {
  auto rows = brains::list_brains(*server.db);
  if (!rows.ok()) return ToolAnswer::error(rows.error());
  json list = json::array();
  for (const auto& b : *rows) list.push_back(brain_object(b));
  return ToolAnswer::json({{"brains", std::move(list)}});
}

ToolOutcome tool_graph(const McpServer& server, const json& args) {
  if (auto over = over_query_bounds(args, "query", "query")) return std::move(*over);
  auto params = graph_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  std::string brain = params->brain ? text::trim(*params->brain) : std::string();
  if (brain.empty()) brain = kNotesBrainId;
  if (brain == kNotesBrainId) {
    auto graph = notes_graph(*server.db, *params);
    if (!graph.ok()) return ToolAnswer::error(graph.error());
    return ToolAnswer::plain_text(std::move(*graph));
  }
  return stored_graph(*server.db, brain);
}

ToolOutcome tool_connect_brain(const McpServer& server, const json& args) {
  auto params = connect_brain_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  auto row = brains::connect_repo_brain(server.db, params->name, params->path, mcp_document_embedder());
  if (!row.ok()) return ToolAnswer::error(row.error());
  return ToolAnswer::json(
      {{"connected", true}, {"hint", kIndexHint}, {"id", row->id}, {"name", row->name}, {"status", row->status}});
}

ToolOutcome tool_reindex_brain(const McpServer& server, const json& args) {
  auto params = remove_brain_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  auto row = brains::reindex_repo_brain(server.db, params->id, mcp_document_embedder());
  if (!row.ok()) return ToolAnswer::error(row.error());
  return ToolAnswer::json(
      {{"hint", kIndexHint}, {"id", row->id}, {"name", row->name}, {"reindexed", true}, {"status", row->status}});
}

ToolOutcome tool_remove_brain(const McpServer& server, const json& args) {
  auto params = remove_brain_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  auto done = brains::remove_brain(*server.db, params->id);
  if (!done.ok()) return ToolAnswer::error(done.error());
  return ToolAnswer::json({{"id", params->id}, {"removed", true}});
}

}  // namespace vorda::mcp
