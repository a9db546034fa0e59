// The embedders of the process: a search text (or a document's text) in, its embedding vector
// out, or the error text of the embedding engine. Searches and the folder indexer take an
// embedder as an argument; the process keeps the ones the commands pass, which the program's
// start sets to the engines' query and document embedders.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorda::brains {

using QueryEmbedder = std::function<Result<std::vector<float>>(const std::string& text)>;

inline constexpr const char* kNoQueryEmbedderText = "No embedding engine is set up.";

// The process's query embedder; until one is set, every call fails with kNoQueryEmbedderText
// (searches then go on with their word hits alone). A failure is logged once while it lasts
// (folded as log::RepeatedWarning folds), and the state closed when a vector comes again.
QueryEmbedder query_embedder();
void set_query_embedder(QueryEmbedder embedder);

// The same for documents (folder-brain files); until set, calls fail with kNoQueryEmbedderText.
QueryEmbedder document_embedder();
void set_document_embedder(QueryEmbedder embedder);

}  // namespace vorda::brains
