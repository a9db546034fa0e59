// The stored form of an embedding vector: its floats in order, each as 4 little-endian bytes,
// nothing else. Every embedding column (notes, tags, brain nodes) holds this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorda::rules {

inline constexpr std::size_t kEmbeddingDims = 768;
inline constexpr std::size_t kEmbeddingBlobBytes = kEmbeddingDims * 4;

// Any vector, of any length (the empty vector gives no bytes).
std::vector<std::uint8_t> embedding_to_blob(const std::vector<float>& vector);

// The 768 floats of a 3072-byte blob; none for any other length.
std::optional<std::vector<float>> embedding_from_blob(std::span<const std::uint8_t> blob);
// The same into `out` (its room reused); false, and `out` as it was, for any other length.
bool embedding_from_blob(std::span<const std::uint8_t> blob, std::vector<float>& out);

}  // namespace vorda::rules
