#include "rules/cosine.h"

#include <cmath>

namespace vorda::rules {

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0.0f, na = 0.0f, nb = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  // A NaN norm is not equal to zero and carries on into the result.
  if (na == 0.0f || nb == 0.0f) return 0.0f;
  float denom = std::sqrt(nb) * std::sqrt(na);
  return dot / denom;
}

}  // namespace vorda::rules
