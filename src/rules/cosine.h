// Cosine similarity of two embedding vectors, in 32-bit floating point with a fixed order of
// operations, so rankings and thresholds give the same answer on every machine.
#pragma once

#include <span>
#include <vector>

namespace vorda::rules {

// 0 when the lengths differ, `a` is empty, or either vector has a zero norm. The sums run in
// index order; the result is dot / (sqrt(nb) * sqrt(na)), every step a float.
float cosine_similarity(std::span<const float> a, std::span<const float> b);
inline float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  return cosine_similarity(std::span<const float>(a), std::span<const float>(b));
}

}  // namespace vorda::rules
