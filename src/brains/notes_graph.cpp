#include "brains/notes_graph.h"

#include <fmt/format.h>

#include "brains/note_links.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::brains {

using records::BrainNode;
using records::GraphNode;
using store::Conn;
using store::Row;

namespace {

std::optional<std::string> non_empty(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

struct NoteRow {
  std::string id, title, category, summary;
  std::vector<std::string> tags;
  std::string mind_map_json;
  std::int64_t confidence;
};

}  // namespace

void add_idea_nodes(std::vector<BrainNode>& nodes, std::vector<records::NoteLink>& links, const std::string& parent_id,
                    const std::string& note_id, const std::string& group, const std::string& path,
                    const std::vector<records::MindMapNode>& ideas) {
  for (std::size_t i = 0; i < ideas.size(); ++i) {
    const std::string own_path = path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
    const std::string id = fmt::format("idea::{}::{}", note_id, own_path);
    BrainNode n;
    n.id = id;
    n.label = ideas[i].label;
    n.kind = "idea";
    n.group = non_empty(group);
    nodes.push_back(std::move(n));
    links.push_back(records::NoteLink{parent_id, id, "idea", 0.3});
    add_idea_nodes(nodes, links, id, note_id, group, own_path, ideas[i].children);
  }
}

Result<records::BrainGraph> notes_brain_graph(store::Db& db) {
  auto rows = db.run([&](Conn& c) -> Result<std::vector<NoteRow>> {
    return c.query_all(
        "SELECT id, title, category, summary, tags_json, mind_map_json, mind_map_confidence\n"
        "FROM notes\n"
        "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'\n"
        "ORDER BY created_at DESC",
        [](const Row& r) {
          return NoteRow{r.text(0), r.text(1), r.text(2), r.text(3), store::text_list_column(r, 4), r.text(5),
                         r.int64(6)};
        });
  });
  if (!rows.ok()) return std::move(rows).take_error();
  records::BrainGraph g;
  for (const auto& row : *rows) {
    BrainNode n;
    n.id = fmt::format("note::{}", row.id);
    n.label = row.title;
    n.kind = "note";
    n.refId = row.id;
    n.summary = non_empty(text::cut_chars(row.summary, store::kPreviewChars));
    n.tags = row.tags;
    n.group = non_empty(row.category);
    n.confidence = row.confidence;
    const std::string note_node = n.id;
    g.nodes.push_back(std::move(n));
    auto map = records::parse_mind_map_json(row.mind_map_json);
    if (map.ok()) add_idea_nodes(g.nodes, g.links, note_node, row.id, row.category, "", *map);
  }
  auto links = get_note_links(db);
  if (!links.ok()) return std::move(links).take_error();
  for (const auto& l : *links)
    g.links.push_back(records::NoteLink{fmt::format("note::{}", l.src), fmt::format("note::{}", l.dst), l.label,
                                        l.strength});
  return g;
}

Result<std::int64_t> count_ready_notes(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::int64_t> {
    return c.query_int(
        "SELECT COUNT(*) FROM notes\n"
        "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'");
  });
}

GraphNode mind_map_to_graph_node(const records::MindMapNode& node, const std::string& id, const std::string& note_id) {
  GraphNode g;
  g.id = id;
  g.label = text::is_blank(node.label) ? std::string("Idea") : node.label;
  g.kind = "idea";
  g.note_id = note_id;
  for (std::size_t j = 0; j < node.children.size(); ++j)
    g.children.push_back(mind_map_to_graph_node(node.children[j], id + "." + std::to_string(j), note_id));
  return g;
}

Result<GraphNode> get_knowledge_graph(store::Db& db) {
  auto list = store::list_notes(db, false);
  if (!list.ok()) return std::move(list).take_error();
  GraphNode root;
  root.id = "root";
  root.label = "vorda";
  root.kind = "root";
  root.summary = "Your organized ideas";
  for (const auto& item : *list) {
    if (item.status != "ready") continue;
    auto note = store::get_note(db, item.id);
    if (!note.ok()) return std::move(note).take_error();
    GraphNode n;
    n.id = fmt::format("note::{}", item.id);
    n.label = item.title.empty() ? std::string("Untitled note") : item.title;
    n.kind = "note";
    n.note_id = item.id;
    n.confidence = item.mind_map_confidence;
    n.summary = item.summary_preview;
    n.tags = item.tags;
    for (std::size_t i = 0; i < note->mind_map.size(); ++i)
      n.children.push_back(mind_map_to_graph_node(note->mind_map[i], fmt::format("{}::mm{}", item.id, i), item.id));
    if (note->mind_map.empty() && !text::is_blank(note->summary)) {
      GraphNode s;
      s.id = fmt::format("{}::summary", item.id);
      s.label = text::cut_chars(note->summary, 80);
      s.kind = "idea";
      s.note_id = item.id;
      s.confidence = note->mind_map_confidence;
      s.summary = note->summary;
      s.tags = note->tags;
      n.children.push_back(std::move(s));
    }
    root.children.push_back(std::move(n));
  }
  return root;
}

}  // namespace vorda::brains
