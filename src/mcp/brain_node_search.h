// The brain-node half of the search tool: stored nodes of the brain graphs, each with its
// optional embedding, scored against an agent's query by name, path and meaning.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/graph.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::mcp {

// One stored node of a brain as the search reads it.
struct StoredBrainNode {
  std::string brain_id;
  records::BrainNode node;
  std::optional<std::vector<float>> embedding;
};

// Loads every stored node of one brain (or of every brain for none), in the store's order.
using BrainNodeLoader =
    std::function<Result<std::vector<StoredBrainNode>>(store::Db& db, const std::optional<std::string>& brain_id)>;

// The loader the search tool uses (process-wide). Until the brain store's node list is
// set here, the loader fails and the search lists no brain nodes.
BrainNodeLoader brain_node_loader();
void set_brain_node_loader(BrainNodeLoader loader);

inline constexpr float kMinNodeSimilarity = 0.45f;

struct ScoredBrainNode {
  const StoredBrainNode* node;
  float score;
};

// Scores each node, first rule that applies: its label, lower-cased, contains
// `lowered_query` (1.0); its refId, lower-cased, does (1.0); its embedding has the query
// vector's non-zero length and a cosine of at least 0.45 (that cosine); else it is dropped.
// Highest first; equal scores keep the nodes' order. `lowered_query` must not be empty.
std::vector<ScoredBrainNode> score_brain_nodes(const std::vector<StoredBrainNode>& nodes,
                                               const std::string& lowered_query,
                                               const std::optional<std::vector<float>>& query_vector);

// A score to three decimals (halves away from zero), as a 64-bit number: 0.83456 -> 0.835.
double score_to_three_decimals(float score);

}  // namespace vorda::mcp
