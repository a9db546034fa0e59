// The embedder of search texts: a search text in, its embedding vector out (or the error
// text of the embedding engine). Searches take it as an argument; the process keeps the one
// the commands use, which the program's start sets to the engines' query embedder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vorda::brains {

using QueryEmbedder = std::function<Result<std::vector<float>>(const std::string& text)>;

inline constexpr const char* kNoQueryEmbedderText = "No embedding engine is set up for searches.";

// The process's query embedder; until one is set, every call fails with kNoQueryEmbedderText
// (searches then go on with their word hits alone).
QueryEmbedder query_embedder();
void set_query_embedder(QueryEmbedder embedder);

}  // namespace vorda::brains
