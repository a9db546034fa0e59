/*
 * Moves float vectors to bytes and back by shifting each float's 32-bit pattern, so the byte order
 * comes out the same on any machine.
 */
#include "rules/embedding_blob.h"

#include <bit>
#include <cstring>

namespace vorda::rules {

std::vector<std::uint8_t> embedding_to_blob(const std::vector<float>& vector) {
  std::vector<std::uint8_t> out;
  out.reserve(vector.size() * 4);
  for (float f : vector) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return out;
}

std::optional<std::vector<float>> embedding_from_blob(std::span<const std::uint8_t> blob) {
  std::vector<float> out;
  if (!embedding_from_blob(blob, out)) return std::nullopt;
  return out;
}

bool embedding_from_blob(std::span<const std::uint8_t> blob, std::vector<float>& out) {
  if (blob.size() != kEmbeddingBlobBytes) return false;
  out.resize(kEmbeddingDims);
  for (std::size_t i = 0; i < kEmbeddingDims; ++i) {
    std::uint32_t bits = 0;
    // The byte is widened before the shift: left alone it would promote to int, where 0x80 shifted
    // by 24 does not fit.
    for (int k = 0; k < 4; ++k) bits |= static_cast<std::uint32_t>(blob[i * 4 + k]) << (8 * k);
    out[i] = std::bit_cast<float>(bits);
  }
  return true;
}

}  // namespace vorda::rules
