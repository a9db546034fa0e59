// The notes as graphs, computed on demand and never stored:
//  - the notes brain ("notes"): a flat graph of the ready notes ("note::{id}"), the ideas of
//    their mind maps ("idea::{id}::{path}", the path the positions joined with "."), a link
//    "idea" 0.3 from each idea to its parent, and the note links between ready notes;
//  - the knowledge graph: a tree under the root "vorda", one child per ready note of the note
//    list and below it the note's mind map ("{id}::mm{i}", then ".{j}" per level), or one
//    "{id}::summary" node for a note with a summary and no mind map.
// Trashed, unfinished and digest notes are in neither. The notes are read as the note list reads
// its rows (store/db.h): a field that does not read counts as absent, the rest stays whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/graph.h"
#include "records/nested.h"
#include "store/db.h"

namespace vorda::brains {

inline constexpr const char* kNotesBrainId = "notes";

Result<records::BrainGraph> notes_brain_graph(store::Db& db);
// Ready, untrashed notes, digests left out (board notes count).
Result<std::int64_t> count_ready_notes(store::Db& db);
Result<records::GraphNode> get_knowledge_graph(store::Db& db);
// The same graph as its JSON text (json::to_text of the root), written a note at a time as the
// notes are read: neither the notes' rows nor the tree of nodes are held (on 100,000 notes the
// text is some 200 MB, the rows and the tree were several times that).
Result<std::string> knowledge_graph_text(store::Db& db);

// One mind-map node and everything below it as knowledge-graph nodes.
records::GraphNode mind_map_to_graph_node(const records::MindMapNode& node, const std::string& id,
                                          const std::string& note_id);
// Appends one level of a mind map (and, depth first, everything below it) to the notes brain.
void add_idea_nodes(std::vector<records::BrainNode>& nodes, std::vector<records::NoteLink>& links,
                    const std::string& parent_id, const std::string& note_id, const std::string& group,
                    const std::string& path, const std::vector<records::MindMapNode>& ideas);

}  // namespace vorda::brains
