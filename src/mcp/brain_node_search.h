// The brain-node half of the search tool: stored nodes of the brain graphs, each with its
// optional embedding, scored against an agent's query by name, path and meaning.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "brains/brain_store.h"

namespace vorda::mcp {

inline constexpr float kMinNodeSimilarity = 0.45f;

struct ScoredBrainNode {
  const brains::StoredNode* node;
  float score;
};

// Scores each node, first rule that applies: its label, lower-cased, contains
// `lowered_query` (1.0); its refId, lower-cased, does (1.0); its embedding has the query
// vector's non-zero length and a cosine of at least 0.45 (that cosine); else it is dropped.
// Highest first; equal scores keep the nodes' order. `lowered_query` must not be empty.
std::vector<ScoredBrainNode> score_brain_nodes(const std::vector<brains::StoredNode>& nodes,
                                               const std::string& lowered_query,
                                               const std::optional<std::vector<float>>& query_vector);

// A score to three decimals (halves away from zero), as a 64-bit number: 0.83456 -> 0.835.
double score_to_three_decimals(float score);

}  // namespace vorda::mcp
