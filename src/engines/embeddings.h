// Text to vectors through the local embedding server (nomic-embed-text v1.5, 768 floats),
// started on the first request. A search text is sent as "search_query: {text}", a stored
// text as "search_document: {text}", each cut to its first 1600 characters first.
// Similarity of two vectors: rules::cosine_similarity.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vorda::engines {

inline constexpr std::size_t kEmbeddingDims = 768;
inline constexpr std::size_t kEmbedInputChars = 1600;

Result<std::vector<float>> embed_query(std::string_view text);
Result<std::vector<float>> embed_document(std::string_view text);
// One vector per element of the answer's `data`, in its order.
Result<std::vector<std::vector<float>>> embed_texts(const std::vector<std::string>& texts);

}  // namespace vorda::engines
