#include "brains/query_embedder.h"

#include <mutex>

namespace vorda::brains {

namespace {

std::mutex& embedder_mutex() {
  static std::mutex mu;
  return mu;
}

QueryEmbedder& embedder_slot() {
  static QueryEmbedder slot;
  return slot;
}

}  // namespace

QueryEmbedder query_embedder() {
  std::lock_guard lock(embedder_mutex());
  if (embedder_slot()) return embedder_slot();
  return [](const std::string&) -> Result<std::vector<float>> { return err(kNoQueryEmbedderText); };
}

void set_query_embedder(QueryEmbedder embedder) {
  std::lock_guard lock(embedder_mutex());
  embedder_slot() = std::move(embedder);
}

}  // namespace vorda::brains
