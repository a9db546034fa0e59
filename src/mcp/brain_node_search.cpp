#include "mcp/brain_node_search.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "brains/cosine.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

std::mutex loader_mu;

BrainNodeLoader& current_loader() {
  static BrainNodeLoader loader;
  return loader;
}

}  // namespace

BrainNodeLoader brain_node_loader() {
  std::lock_guard lock(loader_mu);
  if (current_loader()) return current_loader();
  return [](store::Db&, const std::optional<std::string>&) -> Result<std::vector<StoredBrainNode>> {
    return err("The brain store's node list is not available.");
  };
}

void set_brain_node_loader(BrainNodeLoader loader) {
  std::lock_guard lock(loader_mu);
  current_loader() = std::move(loader);
}

std::vector<ScoredBrainNode> score_brain_nodes(const std::vector<StoredBrainNode>& nodes,
                                               const std::string& lowered_query,
                                               const std::optional<std::vector<float>>& query_vector) {
  std::vector<ScoredBrainNode> kept;
  for (const auto& n : nodes) {
    if (text::to_lower(n.node.label).find(lowered_query) != std::string::npos ||
        (n.node.refId && text::to_lower(*n.node.refId).find(lowered_query) != std::string::npos)) {
      kept.push_back({&n, 1.0f});
      continue;
    }
    if (!query_vector || !n.embedding || query_vector->empty() || n.embedding->size() != query_vector->size())
      continue;
    // Zero norms give 0, which stays below the threshold; NaN fails the comparison.
    const float score = brains::cosine_similarity(*query_vector, *n.embedding);
    if (score >= kMinNodeSimilarity) kept.push_back({&n, score});
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ScoredBrainNode& a, const ScoredBrainNode& b) { return a.score > b.score; });
  return kept;
}

double score_to_three_decimals(float score) {
  return static_cast<double>(std::round(score * 1000.0f)) / 1000.0;
}

}  // namespace vorda::mcp
