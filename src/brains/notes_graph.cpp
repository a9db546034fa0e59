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

using text::non_empty;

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

namespace {

// What the knowledge graph shows of a ready note of the note list.
struct GraphNoteRow {
  std::string id, title, summary;
  std::vector<std::string> tags;
  std::int64_t confidence;
  std::string mind_map_json;
};

}  // namespace

Result<GraphNode> get_knowledge_graph(store::Db& db) {
  // The ready notes of the note list, in its order, read in one query.
  auto rows = db.run([&](Conn& c) -> Result<std::vector<GraphNoteRow>> {
    return c.query_all(
        "SELECT id, title, summary, tags_json, mind_map_confidence, mind_map_json\n"
        "FROM notes\n"
        "WHERE status='ready' AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "ORDER BY pinned DESC, created_at DESC, rowid",
        [](const Row& r) {
          return GraphNoteRow{r.text(0), r.text(1), r.text(2), store::text_list_column(r, 3), r.int64(4), r.text(5)};
        });
  });
  if (!rows.ok()) return std::move(rows).take_error();
  GraphNode root;
  root.id = "root";
  root.label = "vorda";
  root.kind = "root";
  root.summary = "Your organized ideas";
  for (auto& row : *rows) {
    records::MindMap mind_map;
    if (auto m = records::parse_mind_map_json(row.mind_map_json); m.ok()) mind_map = std::move(m).value();
    GraphNode n;
    n.id = fmt::format("note::{}", row.id);
    n.label = row.title.empty() ? std::string("Untitled note") : row.title;
    n.kind = "note";
    n.note_id = row.id;
    n.confidence = row.confidence;
    // As the note list shows it: a ready note without a summary reads "Processing…".
    n.summary = row.summary.empty() ? std::string("Processing\u2026") : text::cut_chars(row.summary, store::kPreviewChars);
    n.tags = row.tags;
    for (std::size_t i = 0; i < mind_map.size(); ++i)
      n.children.push_back(mind_map_to_graph_node(mind_map[i], fmt::format("{}::mm{}", row.id, i), row.id));
    if (mind_map.empty() && !text::is_blank(row.summary)) {
      GraphNode s;
      s.id = fmt::format("{}::summary", row.id);
      s.label = text::cut_chars(row.summary, 80);
      s.kind = "idea";
      s.note_id = row.id;
      s.confidence = row.confidence;
      s.summary = std::move(row.summary);
      s.tags = std::move(row.tags);
      n.children.push_back(std::move(s));
    }
    root.children.push_back(std::move(n));
  }
  return root;
}

}  // namespace vorda::brains
