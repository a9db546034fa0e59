#include "rules/vector_cells.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vorda::rules {

namespace {

constexpr std::size_t kDirections = 64;             // cells of one length, when it has many vectors
constexpr std::size_t kFewestForCells = 1024;       // fewer vectors of one length share one open cell
constexpr std::size_t kFittedOn = 64 * kDirections; // vectors the directions are fitted to
constexpr int kFittingRounds = 3;
// A cell holds its members up to kPast radians past the angle kMostInCell percent of them lie within.
constexpr std::size_t kMostInCell = 95;
constexpr double kPast = 0.1;
// Radians added to the reach: the cosines here and the caller's are rounded (by far less).
constexpr double kSlack = 0.01;
// Norms (squared) whose cosines round as little as the slack allows; other vectors go to the
// open cell of their length.
constexpr double kLeastNormSq = 1e-12, kMostNormSq = 1e12;

// The dot products of `a` (d floats) with kDirections unit directions stored dimension by
// dimension (`dirs[k * kDirections + c]` is direction c's value at k), into `out`. The sums
// run across the directions side by side, which the compiler turns into vector instructions.
__attribute__((target_clones("arch=haswell", "default"))) void dot_directions(const float* a, std::size_t d,
                                                                               const float* dirs, float* out) {
  float acc[kDirections] = {};
  for (std::size_t k = 0; k < d; ++k) {
    const float x = a[k];
    const float* row = dirs + k * kDirections;
    for (std::size_t c = 0; c < kDirections; ++c) acc[c] += x * row[c];
  }
  std::copy(acc, acc + kDirections, out);
}

double clamped_angle(double cosine) { return std::acos(std::clamp(cosine, -1.0, 1.0)); }

struct Length {
  std::vector<std::uint32_t> regular;  // vectors whose norm keeps the angles sharp
  std::vector<std::uint32_t> open;     // the rest: reached by every vector of this length
};

}  // namespace

VectorCells::VectorCells(const std::vector<const std::vector<float>*>& vectors, float min_cosine) {
  const std::size_t n = vectors.size();
  cell_.assign(n, kNoCell);
  std::vector<double> inverse_norm(n, 0.0);
  std::map<std::size_t, Length> lengths;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<float>* v = vectors[i];
    if (!v || v->empty()) continue;
    double sq = 0;
    for (float x : *v) sq += static_cast<double>(x) * x;
    Length& l = lengths[v->size()];
    if (std::isfinite(sq) && sq >= kLeastNormSq && sq <= kMostNormSq) {
      inverse_norm[i] = 1.0 / std::sqrt(sq);
      l.regular.push_back(static_cast<std::uint32_t>(i));
    } else {
      l.open.push_back(static_cast<std::uint32_t>(i));
    }
  }
  const double reach = std::acos(std::clamp(static_cast<double>(min_cosine), -1.0, 1.0)) + kSlack;

  std::vector<std::vector<std::uint32_t>> reach_of(n);
  for (auto& [dims, l] : lengths) {
    if (l.regular.size() < kFewestForCells) {
      l.open.insert(l.open.end(), l.regular.begin(), l.regular.end());
      l.regular.clear();
    }
    std::uint32_t open_cell = kNoCell;
    if (!l.open.empty()) {
      open_cell = static_cast<std::uint32_t>(cells_++);
      for (std::uint32_t i : l.open) cell_[i] = open_cell;
    }
    if (l.regular.empty()) {
      for (std::uint32_t i : l.open) reach_of[i] = {open_cell};
      continue;
    }
    const auto first = static_cast<std::uint32_t>(cells_);
    cells_ += kDirections;
    const std::size_t m = l.regular.size();
    auto values = [&](std::uint32_t i) { return vectors[i]->data(); };

    // The directions: members of a sample chosen each farthest from those chosen before (so
    // that every bunch of vectors gets one), then a few rounds of moving each to the mean
    // direction of the sampled members nearest it.
    const std::size_t step = std::max<std::size_t>(1, m / kFittedOn);
    std::vector<std::uint32_t> sample;
    for (std::size_t s = 0; s < m; s += step) sample.push_back(l.regular[s]);
    auto cosine_of = [&](std::uint32_t a, std::uint32_t b) {
      double dot = 0;
      for (std::size_t k = 0; k < dims; ++k) dot += static_cast<double>(values(a)[k]) * values(b)[k];
      return dot * inverse_norm[a] * inverse_norm[b];
    };
    std::vector<float> dirs(dims * kDirections);
    std::vector<double> nearest(sample.size(), -2.0);  // each sampled member's best cosine with a seed
    std::size_t seed = 0;
    for (std::size_t c = 0; c < kDirections; ++c) {
      const std::uint32_t chosen = sample[seed];
      for (std::size_t k = 0; k < dims; ++k)
        dirs[k * kDirections + c] = static_cast<float>(values(chosen)[k] * inverse_norm[chosen]);
      for (std::size_t s = 0; s < sample.size(); ++s) nearest[s] = std::max(nearest[s], cosine_of(sample[s], chosen));
      seed = static_cast<std::size_t>(std::min_element(nearest.begin(), nearest.end()) - nearest.begin());
    }
    std::vector<float> dots(kDirections);
    std::vector<double> sums(dims * kDirections);
    for (int round = 0; round < kFittingRounds; ++round) {
      std::fill(sums.begin(), sums.end(), 0.0);
      for (const std::uint32_t i : sample) {
        dot_directions(values(i), dims, dirs.data(), dots.data());
        const auto c = static_cast<std::size_t>(std::max_element(dots.begin(), dots.end()) - dots.begin());
        for (std::size_t k = 0; k < dims; ++k) sums[k * kDirections + c] += values(i)[k] * inverse_norm[i];
      }
      for (std::size_t c = 0; c < kDirections; ++c) {
        double sq = 0;
        for (std::size_t k = 0; k < dims; ++k) sq += sums[k * kDirections + c] * sums[k * kDirections + c];
        if (!(sq > 0)) continue;  // no member came: the direction stays
        const double inv = 1.0 / std::sqrt(sq);
        for (std::size_t k = 0; k < dims; ++k) dirs[k * kDirections + c] = static_cast<float>(sums[k * kDirections + c] * inv);
      }
    }

    // Every member's cosine with every direction and its cell (the nearest).
    std::vector<float> cosines(m * kDirections);
    std::vector<std::vector<double>> angles(kDirections);
    for (std::size_t s = 0; s < m; ++s) {
      const std::uint32_t i = l.regular[s];
      float* mine = cosines.data() + s * kDirections;
      dot_directions(values(i), dims, dirs.data(), mine);
      for (std::size_t c = 0; c < kDirections; ++c) mine[c] = static_cast<float>(mine[c] * inverse_norm[i]);
      const auto c = static_cast<std::size_t>(std::max_element(mine, mine + kDirections) - mine);
      cell_[i] = first + static_cast<std::uint32_t>(c);
      angles[c].push_back(clamped_angle(mine[c]));
    }
    // A cell keeps the members up to a little past the angle most of them lie within: a few
    // far ones (a vector unlike the rest) would widen it until every vector reached it. Those
    // go to the open cell of their length instead.
    std::vector<double> widest(kDirections, -1.0);
    for (std::size_t c = 0; c < kDirections; ++c) {
      auto& a = angles[c];
      if (a.empty()) continue;
      const std::size_t at = a.size() * kMostInCell / 100;
      std::nth_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at), a.end());
      widest[c] = a[at] + kPast;
    }
    std::vector<std::uint32_t> far;
    for (std::size_t s = 0; s < m; ++s) {
      const std::uint32_t i = l.regular[s];
      const std::size_t c = cell_[i] - first;
      if (clamped_angle(cosines[s * kDirections + c]) <= widest[c]) continue;
      if (open_cell == kNoCell) open_cell = static_cast<std::uint32_t>(cells_++);
      cell_[i] = open_cell;
      far.push_back(i);
    }
    for (std::size_t s = 0; s < m; ++s) {
      const std::uint32_t i = l.regular[s];
      if (cell_[i] == open_cell) continue;
      auto& r = reach_of[i];
      if (open_cell != kNoCell) r.push_back(open_cell);
      for (std::size_t c = 0; c < kDirections; ++c) {
        if (widest[c] >= 0 && clamped_angle(cosines[s * kDirections + c]) - widest[c] <= reach)
          r.push_back(first + static_cast<std::uint32_t>(c));
      }
      std::sort(r.begin(), r.end());
    }
    l.open.insert(l.open.end(), far.begin(), far.end());
    for (std::uint32_t i : l.open) {
      auto& r = reach_of[i];
      r.push_back(open_cell);
      for (std::size_t c = 0; c < kDirections; ++c) {
        if (widest[c] >= 0) r.push_back(first + static_cast<std::uint32_t>(c));
      }
      std::sort(r.begin(), r.end());
    }
  }
  reachable_at_.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    reachable_at_[i] = reachable_.size();
    reachable_.insert(reachable_.end(), reach_of[i].begin(), reach_of[i].end());
  }
  reachable_at_[n] = reachable_.size();
}

}  // namespace vorda::rules
