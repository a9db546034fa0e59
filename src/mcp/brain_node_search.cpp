/*
 * Ranks stored nodes against a query in one pass, trying the text match first and the cosine
 * similarity only when that fails, then sorts what was kept by score.
 */
#include "mcp/brain_node_search.h"

#include <algorithm>
#include <cmath>

#include "rules/cosine.h"
#include "util/text.h"

namespace vorda::mcp {

std::vector<ScoredBrainNode> score_brain_nodes(const std::vector<brains::StoredNode>& nodes,
                                               const std::string& lowered_query,
                                               const std::optional<std::vector<float>>& query_vector) {
  std::vector<ScoredBrainNode> kept;
  for (const auto& n : nodes) {
    if (text::to_lower(n.node.label).find(lowered_query) != std::string::npos ||
        (n.node.refId && text::to_lower(*n.node.refId).find(lowered_query) != std::string::npos)) {
      // The entry points into `nodes`, so the caller's vector must outlive the result and stay
      // unmodified.
      kept.push_back({&n, 1.0f});
      continue;
    }
    if (!query_vector || !n.embedding || query_vector->empty() || n.embedding->size() != query_vector->size())
      continue;
    // Zero norms give 0, which stays below the threshold; NaN fails the comparison.
    const float score = rules::cosine_similarity(*query_vector, *n.embedding);
    if (score >= kMinNodeSimilarity) kept.push_back({&n, score});
  }
  // No NaN score was kept, so this comparison is a valid ordering.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ScoredBrainNode& a, const ScoredBrainNode& b) { return a.score > b.score; });
  return kept;
}

double score_to_three_decimals(float score) {
  // Dividing as a double matters: 835 / 1000.0 gives the double nearest 0.835, not a widened
  // float's stray digits.
  return static_cast<double>(std::round(score * 1000.0f)) / 1000.0;
}

}  // namespace vorda::mcp
