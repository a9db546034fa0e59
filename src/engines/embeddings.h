// Text to vectors through the local embedding server (nomic-embed-text v1.5, 768 floats),
// started on the first request. A search text is sent as "search_query: {text}", a stored
// text as "search_document: {text}", each cut to its first 1600 characters first.
// Similarity of two vectors: rules::cosine_similarity.
//
// An input must fit the server's window (kEmbedContext tokens with the model's own special
// tokens), or the server refuses it. Characters say little about tokens (a Chinese
// character is one token or several, by tokenizer), so a long input is counted by the
// server's own tokenizer (POST /tokenize) and cut at its end until it fits.
#pragma once

#include <cstdint>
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

// Inputs of at most this many bytes are sent without counting their tokens: no tokenizer at
// hand makes more tokens than bytes, and this leaves room for the special tokens.
inline constexpr std::size_t kEmbedUncountedBytes = 1024;

// `text` cut at its end until the embedding server at `port` counts at most `window` tokens
// in it (special tokens included). A text that fits comes back whole; a server that cannot
// count (no /tokenize) leaves the text as it is. The error is a failed count request.
Result<std::string> fit_embed_input(std::uint16_t port, const std::string& key, const std::string& text,
                                    int window);

}  // namespace vorda::engines
