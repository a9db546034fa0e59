#include "brains/query_embedder.h"

#include <mutex>

namespace vorda::brains {

namespace {

std::mutex& embedder_mutex() {
  static std::mutex mu;
  return mu;
}

QueryEmbedder& query_slot() {
  static QueryEmbedder slot;
  return slot;
}

QueryEmbedder& document_slot() {
  static QueryEmbedder slot;
  return slot;
}

QueryEmbedder read_slot(QueryEmbedder& slot) {
  std::lock_guard lock(embedder_mutex());
  if (slot) return slot;
  return [](const std::string&) -> Result<std::vector<float>> { return err(kNoQueryEmbedderText); };
}

void write_slot(QueryEmbedder& slot, QueryEmbedder embedder) {
  std::lock_guard lock(embedder_mutex());
  slot = std::move(embedder);
}

}  // namespace

QueryEmbedder query_embedder() { return read_slot(query_slot()); }
void set_query_embedder(QueryEmbedder embedder) { write_slot(query_slot(), std::move(embedder)); }
QueryEmbedder document_embedder() { return read_slot(document_slot()); }
void set_document_embedder(QueryEmbedder embedder) { write_slot(document_slot(), std::move(embedder)); }

}  // namespace vorda::brains
