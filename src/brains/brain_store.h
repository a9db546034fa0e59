// Stored brains: the indexed folders ("repo::…"), the Google Drive brain ("drive::google")
// and imported GitHub repositories ("github::…"), each a row of `brains` with its graph in
// `brain_nodes` and `brain_links`. The notes brain is built from the notes and never stored.
//
// Writes of many rows (a graph's nodes, its links) are all or nothing; so are the removal of
// a brain and the clearing of its graph. The forms on `store::Conn` run inside the caller's
// transaction (as savepoints) for callers that write a whole graph at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/graph.h"
#include "store/db.h"

namespace vorda::brains {

using NodeWithVector = std::pair<records::BrainNode, std::optional<std::vector<float>>>;

struct StoredNode {
  std::string brain_id;
  records::BrainNode node;
  std::optional<std::vector<float>> embedding;  // only a whole 768-float vector
};

// Oldest first.
Result<std::vector<records::BrainRow>> list_brain_rows(store::Db& db);
Result<std::optional<records::BrainRow>> get_brain_row(store::Db& db, const std::string& id);
// Fails with the database's text when the id exists (the stored row stays).
Status insert_brain(store::Db& db, const std::string& id, const std::string& name, const std::string& kind,
                    const std::string& source, const std::string& status);
// The brain's links, nodes and row, in one transaction.
Status delete_brain(store::Db& db, const std::string& id);
void delete_brain_on(store::Conn& c, const std::string& id);
Status set_brain_status(store::Db& db, const std::string& id, const std::string& status, const std::string& message);
void set_brain_status_on(store::Conn& c, const std::string& id, const std::string& status, const std::string& message);
Status set_brain_node_count(store::Db& db, const std::string& id, std::int64_t count);
void set_brain_node_count_on(store::Conn& c, const std::string& id, std::int64_t count);
// Removes the graph and resets the count and the status message (the status stays); one
// transaction.
Status clear_brain_graph(store::Db& db, const std::string& id);
void clear_brain_graph_on(store::Conn& c, const std::string& id);
// Writes the nodes in order (a stored node with the same id is replaced, so the later of
// two wins); all or nothing.
Status insert_brain_nodes(store::Db& db, const std::string& brain_id, const std::vector<NodeWithVector>& nodes);
void insert_brain_nodes_on(store::Conn& c, const std::string& brain_id, const std::vector<NodeWithVector>& nodes);
// Writes the links in order (a stored equal link stays, so the first of two wins); all or
// nothing. Strengths are stored as given.
Status insert_brain_links(store::Db& db, const std::string& brain_id, const std::vector<records::NoteLink>& links);
void insert_brain_links_on(store::Conn& c, const std::string& brain_id, const std::vector<records::NoteLink>& links);
// The two reads below read nodes and links as lists read their rows (store/db.h): a field
// that does not read as its type counts as absent (a label that is not UTF-8 holds U+FFFD, a
// confidence that is not a number is none, a vector that is not a BLOB is none), and only a
// node or link whose id does not read is left out.
//
// Nodes sorted by id (byte order), then links in the database's order.
Result<records::BrainGraph> load_brain_graph(store::Db& db, const std::string& brain_id);
// The nodes of one brain, or of every brain when no id is given, with their vectors.
Result<std::vector<StoredNode>> load_brain_nodes_with_embeddings(store::Db& db,
                                                                 const std::optional<std::string>& brain_id);

}  // namespace vorda::brains
