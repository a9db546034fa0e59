#include "brains/query_embedder.h"

#include <mutex>

#include "util/log.h"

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

// While the embedding engine stays away every search's vector fails the same way: the failure
// is written once, and closed with its count when a vector comes again.
log::RepeatedWarning& query_failures() {
  static log::RepeatedWarning failures("brains");
  return failures;
}

}  // namespace

QueryEmbedder query_embedder() {
  return [embed = read_slot(query_slot())](const std::string& text) {
    auto v = embed(text);
    if (v.ok()) {
      query_failures().clear();
    } else {
      query_failures().warn("no query embedding, searches go on by their words alone: " + v.error());
    }
    return v;
  };
}

void set_query_embedder(QueryEmbedder embedder) { write_slot(query_slot(), std::move(embedder)); }
QueryEmbedder document_embedder() { return read_slot(document_slot()); }
void set_document_embedder(QueryEmbedder embedder) { write_slot(document_slot(), std::move(embedder)); }

}  // namespace vorda::brains
