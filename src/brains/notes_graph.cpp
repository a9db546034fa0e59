/*
 * Builds two views of the ready notes. notes_brain_graph gives a flat list of nodes and links:
 * each note, the ideas of its mind map below it, then the stored links between notes. The
 * knowledge graph is a tree under one root, where graph_note_node turns a row into a note with its
 * ideas as children. get_knowledge_graph collects that tree in memory, while knowledge_graph_text
 * writes each note as JSON while the rows are read, so the whole tree is never held.
 */
#include "brains/notes_graph.h"

#include <fmt/format.h>

#include <functional>

#include "brains/note_links.h"
#include "json/record.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::brains {

using records::BrainNode;
using records::GraphNode;
using store::Conn;
using store::Row;

namespace {

using text::non_empty;

// Filled by position from the columns of the query in notes_brain_graph; swapping two of the text
// fields would still compile and mix up their values.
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
    // The path holds the child positions from the top: the first child of the second top idea of
    // note n1 gets the id "idea::n1::1.0". It depends on order alone, so reordering a mind map
    // changes its ids.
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
    // Board notes are kept here, unlike in kGraphNotesSql, and pinned notes get no precedence.
    return c.query_listed(
        "SELECT id, title, category, summary, tags_json, mind_map_json, mind_map_confidence\n"
        "FROM notes\n"
        "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'\n"
        "ORDER BY created_at DESC",
        0,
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
    // A mind map that does not parse costs the note only its ideas; its own node is already in the
    // graph.
    if (map.ok()) add_idea_nodes(g.nodes, g.links, note_node, row.id, row.category, "", *map);
  }
  auto links = get_note_links(db);
  if (!links.ok()) return std::move(links).take_error();
  // Both ends get the "note::" prefix that the note nodes carry, since stored links hold bare note
  // ids.
  for (const auto& l : *links)
    g.links.push_back(records::NoteLink{fmt::format("note::{}", l.src), fmt::format("note::{}", l.dst), l.label,
                                        l.strength});
  return g;
}

Result<std::int64_t> count_ready_notes(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::int64_t> {
    // The same conditions as the query of notes_brain_graph, so that both take the same notes;
    // change them together.
    return c.query_int(
        "SELECT COUNT(*) FROM notes\n"
        "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'");
  });
}

// Child ids extend the parent's: the third child of "n1::mm0" is "n1::mm0.2". The note id goes
// down unchanged, so an idea at any depth still names its note.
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

// The ready notes of the note list, in its order, with what the knowledge graph shows of them.
constexpr const char* kGraphNotesSql =
    "SELECT id, title, summary, tags_json, mind_map_confidence, mind_map_json\n"
    "FROM notes\n"
    "WHERE status='ready' AND trashed=0\n"
    "AND id NOT LIKE '%::live-digest'\n"
    "AND id NOT LIKE 'board::%'\n"
    "ORDER BY pinned DESC, created_at DESC, rowid";

GraphNode knowledge_graph_root() {
  GraphNode root;
  root.id = "root";
  root.label = "vorda";
  root.kind = "root";
  root.summary = "Your organized ideas";
  return root;
}

// The node of one note of kGraphNotesSql, with its mind map or its summary below it.
GraphNode graph_note_node(const Row& r) {
  const std::string id = r.text(0);
  std::string title = r.text(1);
  std::string summary = r.text(2);
  std::vector<std::string> tags = store::text_list_column(r, 3);
  const std::int64_t confidence = r.int64(4);
  records::MindMap mind_map;
  // On a failed parse the map stays empty, which leads to the summary child below, as for a note
  // without ideas.
  if (auto m = records::parse_mind_map_json(r.text_view(5)); m.ok()) mind_map = std::move(m).value();
  GraphNode n;
  n.id = fmt::format("note::{}", id);
  n.label = title.empty() ? std::string("Untitled note") : std::move(title);
  n.kind = "note";
  n.note_id = id;
  n.confidence = confidence;
  // As the note list shows it: a ready note without a summary reads "Processing…".
  n.summary = summary.empty() ? std::string("Processing\u2026") : text::cut_chars(summary, store::kPreviewChars);
  // Copied, not moved, because the summary child may still need the tags.
  n.tags = tags;
  for (std::size_t i = 0; i < mind_map.size(); ++i)
    n.children.push_back(mind_map_to_graph_node(mind_map[i], fmt::format("{}::mm{}", id, i), id));
  // Tested for blank, not just empty: a summary of spaces alone gives no child. The child's label
  // is cut to 80 characters, while its summary keeps the full text.
  if (mind_map.empty() && !text::is_blank(summary)) {
    GraphNode s;
    s.id = fmt::format("{}::summary", id);
    s.label = text::cut_chars(summary, 80);
    s.kind = "idea";
    s.note_id = id;
    s.confidence = confidence;
    s.summary = std::move(summary);
    s.tags = std::move(tags);
    n.children.push_back(std::move(s));
  }
  return n;
}

// Calls `each` with the node of each ready note of the note list, in its order, as it is read.
Status each_graph_note(store::Db& db, const std::function<void(GraphNode&&)>& each) {
  return db.run([&](Conn& c) -> Status {
    c.each_listed(kGraphNotesSql, 0, [&each](const Row& r) { each(graph_note_node(r)); });
    return {};
  });
}

}  // namespace

Result<GraphNode> get_knowledge_graph(store::Db& db) {
  GraphNode root = knowledge_graph_root();
  Status read = each_graph_note(db, [&](GraphNode&& n) { root.children.push_back(std::move(n)); });
  if (!read.ok()) return std::move(read).take_error();
  return root;
}

Result<std::string> knowledge_graph_text(store::Db& db) {
  // The text is written in parts of a few MB and put together once its size is known: one
  // text grown by doubling would copy itself again and again and leave every smaller buffer
  // behind (on 100,000 notes an answer of 82 MB held 209 MB that way).
  constexpr std::size_t kPartBytes = 4u << 20;
  std::vector<std::string> parts;
  std::string part;
  auto next_part = [&] {
    parts.push_back(std::move(part));
    part = std::string();
    // A part is closed only after a whole node has taken it past 4 MiB; the extra sixteenth (256
    // KiB) holds that last node, if it fits, without a regrowth.
    part.reserve(kPartBytes + kPartBytes / 16);
  };
  // The root with no children ends in "[]}": its notes go between the brackets.
  part = json::to_text(knowledge_graph_root());
  // Relies on the children being written last in a node; a field written after them would make
  // this cut the wrong two characters.
  part.resize(part.size() - 2);
  // Puts the short root text in a part of its own, so that the notes start in a reserved buffer.
  next_part();
  bool first = true;
  Status read = each_graph_note(db, [&](GraphNode&& n) {
    if (!first) part += ',';
    first = false;
    json::write(part, n);
    if (part.size() >= kPartBytes) next_part();
  });
  if (!read.ok()) return std::move(read).take_error();
  // With no notes this restores exactly the two characters cut above, giving the childless root.
  part += "]}";
  parts.push_back(std::move(part));
  std::size_t size = 0;
  for (const std::string& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (std::string& p : parts) {
    out += p;
    // Swapping with an empty string gives the part's buffer back at once, where clear() would
    // normally keep it, so the copied parts do not stay in memory beside `out`.
    std::string().swap(p);
  }
  return out;
}

}  // namespace vorda::brains
