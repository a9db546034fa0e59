#include "rules/cosine_sketch.h"

#include <immintrin.h>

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

// Every vector's first kHead numbers are compared first: for two vectors far apart what
// their rest could add (Cauchy-Schwarz, from the rest's norms) rarely reaches the threshold.
constexpr std::size_t kHead = 256;

// The dot product of n numbers of two sketches (at most 768 * 127 * 127 in size: no overflow).
std::int32_t dot_plain(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  std::int32_t sum = 0;
  for (std::size_t k = 0; k < n; ++k) sum += static_cast<std::int32_t>(a[k]) * b[k];
  return sum;
}

// The same, 32 numbers at a time (n a multiple of 32): |a| as unsigned bytes times b with a's
// sign, two products at most 127 * 127 each summed into 16 bits without saturating, then into 32.
__attribute__((target("avx2"))) std::int32_t dot_avx2(const std::int8_t* a, const std::int8_t* b, std::size_t n) {
  __m256i sum = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi16(1);
  for (std::size_t k = 0; k < n; k += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const __m256i pairs = _mm256_maddubs_epi16(_mm256_abs_epi8(x), _mm256_sign_epi8(y, x));
    sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pairs, ones));
  }
  const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  const __m128i quarter = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
  return _mm_cvtsi128_si32(_mm_add_epi32(quarter, _mm_shuffle_epi32(quarter, 0xb1)));
}

using DotCodes = std::int32_t (*)(const std::int8_t*, const std::int8_t*, std::size_t);
DotCodes dot_codes() {
  static const DotCodes chosen = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? dot_avx2 : dot_plain;
  }();
  return chosen;
}

}  // namespace

void CosineSketches::grow(std::size_t i) {
  if (i < kind_.size()) return;
  kind_.resize(i + 1, Kind::None);
  scale_.resize(i + 1);
  while (blocks_.size() * kPerBlock <= i) blocks_.push_back(std::make_unique_for_overwrite<std::int8_t[]>(kPerBlock * kDims));
}

void CosineSketches::clear(std::size_t i) {
  grow(i);
  kind_[i] = Kind::None;
}

void CosineSketches::set(std::size_t i, std::span<const float> v) {
  grow(i);
  std::int8_t* q = codes(i);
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
  const double s = largest / kLevels, per_step = kLevels / largest;
  double codes_sq = 0, tail_sq = 0, rest_sq = 0;
  for (std::size_t k = 0; k < kDims; ++k) {
    // Any rounding serves: what it leaves over is measured below.
    const double x = v[k] * per_step;
    const int c = std::clamp(static_cast<int>(x < 0 ? x - 0.5 : x + 0.5), -kLevels, kLevels);
    q[k] = static_cast<std::int8_t>(c);
    codes_sq += static_cast<double>(c) * c;
    if (k >= kHead) tail_sq += static_cast<double>(c) * c;
    const double left = v[k] - s * c;
    rest_sq += left * left;
  }
  const double norm = std::sqrt(total);
  // The rounding of these sums in double lies many orders below the margin; the norms that
  // bound what is not summed are still taken a little large.
  scale_[i] = Scale{s / norm, s * std::sqrt(codes_sq) / norm, std::sqrt(rest_sq) * (1 + 1e-9) / norm,
                    s * std::sqrt(tail_sq) * (1 + 1e-9) / norm};
  kind_[i] = Kind::Bounded;
}

bool CosineSketches::reaches(std::size_t i, std::size_t j, double need) const {
  const Scale& a = scale_[i];
  const Scale& b = scale_[j];
  const std::int8_t* qa = codes(i);
  const std::int8_t* qb = codes(j);
  const DotCodes dot = dot_codes();
  const double rounding = a.beta * b.rho + a.rho * b.beta + a.rho * b.rho;
  const double both = a.alpha * b.alpha;
  const double head = both * dot(qa, qb, kHead);
  if (head + a.tail * b.tail + rounding < need) return false;
  return head + both * dot(qa + kHead, qb + kHead, kDims - kHead) + rounding >= need;
}

bool CosineSketches::may_reach(std::size_t i, std::size_t j, float least) const {
  if (!can_join(i) || !can_join(j)) return false;
  if (kind_[i] == Kind::Loose || kind_[j] == Kind::Loose) return true;
  return reaches(i, j, static_cast<double>(least) - kMargin);
}

void CosineSketches::reaching(std::size_t i, std::span<const std::uint32_t> js, float least,
                              std::vector<std::uint32_t>& out) const {
  if (!can_join(i)) return;
  const double need = static_cast<double>(least) - kMargin;
  const bool loose = kind_[i] == Kind::Loose;
  for (const std::uint32_t j : js) {
    const Kind k = kind_[j];
    if (k == Kind::Bounded && !loose) {
      if (reaches(i, j, need)) out.push_back(j);
    } else if (k == Kind::Loose || (k == Kind::Bounded && loose)) {
      out.push_back(j);
    }
  }
}

}  // namespace vorda::rules
