#include "rules/cosine_sketch.h"

#include <algorithm>
#include <cmath>

namespace vorda::rules {

namespace {

// How far cosine_similarity's float sums can stray from the true cosine of two vectors of
// regular norms, with room to spare: each of its three sums of kDims products in float errs by
// at most about kDims * 2^-24 of its size (5e-5 here), the square roots and the division by
// less. A pair whose bound lies this far below the threshold cannot reach it in floats.
constexpr double kMargin = 1e-3 + 4e-7 * static_cast<double>(CosineSketches::kDims);
// Squared norms (in double) whose float sums round as little as the margin allows.
constexpr double kLeastSketchedNormSq = 1e-20, kMostSketchedNormSq = 1e20;
constexpr int kLevels = 127;

// The dot product of two sketches' numbers (at most 768 * 127 * 127 in size: no overflow).
__attribute__((target_clones("arch=x86-64-v4", "arch=haswell", "default"))) std::int32_t dot_codes(
    const std::int8_t* a, const std::int8_t* b) {
  std::int32_t sum = 0;
  for (std::size_t k = 0; k < CosineSketches::kDims; ++k) sum += static_cast<std::int32_t>(a[k]) * b[k];
  return sum;
}

}  // namespace

void CosineSketches::grow(std::size_t i) {
  if (i < kind_.size()) return;
  kind_.resize(i + 1, Kind::None);
  scale_.resize(i + 1);
  codes_.resize((i + 1) * kDims, 0);
}

void CosineSketches::clear(std::size_t i) {
  grow(i);
  kind_[i] = Kind::None;
}

void CosineSketches::set(std::size_t i, std::span<const float> v) {
  grow(i);
  std::int8_t* q = codes_.data() + i * kDims;
  std::fill(q, q + kDims, std::int8_t{0});
  // The squared norm as cosine_similarity sums it: zero or not finite, no cosine reaches anything.
  float norm_sq = 0.0f;
  double total = 0, largest = 0;
  for (float x : v) {
    norm_sq += x * x;
    total += static_cast<double>(x) * x;
    largest = std::max(largest, std::abs(static_cast<double>(x)));
  }
  if (v.size() != kDims || norm_sq == 0.0f || !std::isfinite(norm_sq)) {
    kind_[i] = Kind::Never;
    return;
  }
  if (!std::isfinite(total) || total < kLeastSketchedNormSq || total > kMostSketchedNormSq) {
    kind_[i] = Kind::Loose;
    return;
  }
  const double s = largest / kLevels;
  double codes_sq = 0, rest_sq = 0;
  for (std::size_t k = 0; k < kDims; ++k) {
    const double c = std::clamp(std::nearbyint(v[k] / s), -static_cast<double>(kLevels), static_cast<double>(kLevels));
    q[k] = static_cast<std::int8_t>(c);
    codes_sq += c * c;
    const double left = v[k] - s * c;
    rest_sq += left * left;
  }
  const double norm = std::sqrt(total);
  // The rounding of these sums in double lies many orders below the margin; the rest's norm
  // is still taken a little large.
  scale_[i] = Scale{s / norm, s * std::sqrt(codes_sq) / norm, std::sqrt(rest_sq) * (1 + 1e-9) / norm};
  kind_[i] = Kind::Bounded;
}

double CosineSketches::bound(std::size_t i, std::size_t j) const {
  const Scale& a = scale_[i];
  const Scale& b = scale_[j];
  const auto q = static_cast<double>(dot_codes(codes_.data() + i * kDims, codes_.data() + j * kDims));
  return a.alpha * b.alpha * q + a.beta * b.rho + a.rho * b.beta + a.rho * b.rho;
}

bool CosineSketches::may_reach(std::size_t i, std::size_t j, float least) const {
  if (!can_join(i) || !can_join(j)) return false;
  if (kind_[i] == Kind::Loose || kind_[j] == Kind::Loose) return true;
  return bound(i, j) >= static_cast<double>(least) - kMargin;
}

void CosineSketches::reaching(std::size_t i, std::span<const std::uint32_t> js, float least,
                              std::vector<std::uint32_t>& out) const {
  if (!can_join(i)) return;
  const double need = static_cast<double>(least) - kMargin;
  const bool loose = kind_[i] == Kind::Loose;
  for (const std::uint32_t j : js) {
    const Kind k = kind_[j];
    if (k == Kind::Bounded && !loose) {
      if (bound(i, j) >= need) out.push_back(j);
    } else if (k == Kind::Loose || (k == Kind::Bounded && loose)) {
      out.push_back(j);
    }
  }
}

}  // namespace vorda::rules
