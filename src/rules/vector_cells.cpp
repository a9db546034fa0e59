#include "rules/vector_cells.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace vorda::rules {

namespace {

constexpr std::size_t kDirections = 64;             // cells of one length, when it has many vectors
constexpr std::size_t kFewestForCells = 1024;       // fewer vectors of one length share one open cell
constexpr std::size_t kFittedOn = 32 * kDirections; // vectors the directions are fitted to
constexpr int kFittingRounds = 3;
constexpr int kRefits = 8;  // times idle directions move to split wide cells
constexpr double kTwinCosine = 0.8;  // directions this close share one bunch
// A cell holds its members up to kPast radians past the angle kMostInCell percent of them lie within.
constexpr std::size_t kMostInCell = 90;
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

// The dot product of two vectors of d floats, eight sums side by side (the seeds only steer
// where the directions start, so the order of the sums does not matter).
__attribute__((target_clones("arch=haswell", "default"))) float dot_floats(const float* a, const float* b,
                                                                            std::size_t d) {
  float acc[8] = {};
  std::size_t k = 0;
  for (; k + 8 <= d; k += 8) {
    for (std::size_t l = 0; l < 8; ++l) acc[l] += a[k + l] * b[k + l];
  }
  float sum = 0;
  for (; k < d; ++k) sum += a[k] * b[k];
  for (float x : acc) sum += x;
  return sum;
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
  std::vector<std::vector<std::uint32_t>> filed_of(n);  // of the far vectors: their cell and the cells they visit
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
      return dot_floats(values(a), values(b), dims) * inverse_norm[a] * inverse_norm[b];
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
    std::vector<std::uint32_t> nearest_direction(sample.size());
    std::vector<float> nearest_cosine(sample.size());
    auto fit = [&](int rounds) {
      for (int round = 0; round < rounds; ++round) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (std::size_t s = 0; s < sample.size(); ++s) {
          const std::uint32_t i = sample[s];
          dot_directions(values(i), dims, dirs.data(), dots.data());
          const auto c = static_cast<std::size_t>(std::max_element(dots.begin(), dots.end()) - dots.begin());
          nearest_direction[s] = static_cast<std::uint32_t>(c);
          nearest_cosine[s] = static_cast<float>(dots[c] * inverse_norm[i]);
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
    };
    fit(kFittingRounds);
    // A seed on a vector unlike every other (farthest from the rest, so the first to be
    // chosen) draws next to no members, and two bunches left without a seed of their own
    // share a direction between them, a wide cell that every vector then reaches. Such a
    // direction moves to a member halfway out of the widest cell, which splits there, as
    // long as that cell is clearly wider than most.
    for (int refit = 0; refit < kRefits; ++refit) {
      std::vector<std::vector<float>> members(kDirections);  // their cosines with the direction
      for (std::size_t s = 0; s < sample.size(); ++s) members[nearest_direction[s]].push_back(nearest_cosine[s]);
      const std::size_t least = std::max<std::size_t>(2, sample.size() / (8 * kDirections));
      std::vector<std::size_t> idle;
      std::vector<std::pair<float, std::size_t>> halfway;  // a cell's median cosine, the cell
      for (std::size_t c = 0; c < kDirections; ++c) {
        auto& cos = members[c];
        if (cos.size() < 2 * least) {
          idle.push_back(c);
        } else {
          std::nth_element(cos.begin(), cos.begin() + static_cast<std::ptrdiff_t>(cos.size() / 2), cos.end());
          halfway.emplace_back(cos[cos.size() / 2], c);
        }
      }
      // Of two directions that nearly coincide (one bunch split in two), the one with fewer
      // members is idle too: its members go to the other.
      for (std::size_t a = 0; a < kDirections; ++a) {
        for (std::size_t b = a + 1; b < kDirections; ++b) {
          if (members[a].size() < 2 * least || members[b].size() < 2 * least) continue;
          double dot = 0;
          for (std::size_t d = 0; d < dims; ++d) dot += static_cast<double>(dirs[d * kDirections + a]) * dirs[d * kDirections + b];
          if (dot < kTwinCosine) continue;
          const std::size_t fewer = members[a].size() < members[b].size() ? a : b;
          members[fewer].clear();
          idle.push_back(fewer);
        }
      }
      std::erase_if(halfway, [&](const auto& h) { return members[h.second].empty(); });
      if (idle.empty() || halfway.empty()) break;
      std::sort(halfway.begin(), halfway.end());  // widest first
      const double usual = clamped_angle(halfway[halfway.size() / 2].first);
      bool moved = false;
      for (std::size_t k = 0; k < idle.size() && k < halfway.size(); ++k) {
        const auto [median, wide] = halfway[k];
        if (clamped_angle(median) <= usual + kPast) break;
        // The sampled member of the wide cell closest to its median cosine.
        std::size_t pick = sample.size();
        float off = 3.0f;
        for (std::size_t s = 0; s < sample.size(); ++s) {
          if (nearest_direction[s] != wide || std::abs(nearest_cosine[s] - median) >= off) continue;
          off = std::abs(nearest_cosine[s] - median);
          pick = s;
        }
        if (pick == sample.size()) continue;
        // The new direction is the mean of the half of the cell nearest that member: a single
        // vector lies farther from its own bunch than the shared direction does.
        const std::uint32_t chosen = sample[pick];
        std::vector<std::pair<double, std::uint32_t>> near;  // cosine with the chosen member, member
        for (std::size_t s = 0; s < sample.size(); ++s) {
          if (nearest_direction[s] == wide) near.emplace_back(cosine_of(sample[s], chosen), sample[s]);
        }
        std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2), near.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<double> mean(dims, 0.0);
        for (std::size_t h = 0; h <= near.size() / 2 && h < near.size(); ++h) {
          const std::uint32_t i = near[h].second;
          for (std::size_t d = 0; d < dims; ++d) mean[d] += values(i)[d] * inverse_norm[i];
        }
        double sq = 0;
        for (double x : mean) sq += x * x;
        if (!(sq > 0)) continue;
        for (std::size_t d = 0; d < dims; ++d) dirs[d * kDirections + idle[k]] = static_cast<float>(mean[d] / std::sqrt(sq));
        moved = true;
      }
      if (!moved) break;
      fit(1);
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
    // far ones (a vector unlike the rest) would widen it until every vector reached it.
    std::vector<double> widest(kDirections, -1.0);
    for (std::size_t c = 0; c < kDirections; ++c) {
      auto& a = angles[c];
      if (a.empty()) continue;
      const std::size_t at = a.size() * kMostInCell / 100;
      std::nth_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at), a.end());
      widest[c] = a[at] + kPast;
    }
    // The far ones lie in a cell of their own, reached only by each other and by the vectors
    // of bad norms: each is also filed as a guest in every cell it reaches (by the same test as
    // any vector), where that cell's members meet it. A vector that reaches a far one lies at
    // most the reach from it, so the far one lies at most the reach past that vector's cell.
    std::uint32_t far_cell = kNoCell;
    for (std::size_t s = 0; s < m; ++s) {
      const std::uint32_t i = l.regular[s];
      const std::size_t c = cell_[i] - first;
      if (clamped_angle(cosines[s * kDirections + c]) <= widest[c]) continue;
      if (far_cell == kNoCell) far_cell = static_cast<std::uint32_t>(cells_++);
      cell_[i] = far_cell;
    }
    for (std::size_t s = 0; s < m; ++s) {
      const std::uint32_t i = l.regular[s];
      const bool is_far = cell_[i] == far_cell;
      auto& r = reach_of[i];
      if (open_cell != kNoCell) r.push_back(open_cell);
      if (is_far) r.push_back(far_cell);
      for (std::size_t c = 0; c < kDirections; ++c) {
        if (widest[c] >= 0 && clamped_angle(cosines[s * kDirections + c]) - widest[c] <= reach)
          r.push_back(first + static_cast<std::uint32_t>(c));
      }
      std::sort(r.begin(), r.end());
      if (is_far) {
        filed_of[i] = r;
        std::erase(filed_of[i], open_cell);
      }
    }
    for (std::uint32_t i : l.open) {
      auto& r = reach_of[i];
      r.push_back(open_cell);
      if (far_cell != kNoCell) r.push_back(far_cell);
      for (std::size_t c = 0; c < kDirections; ++c) {
        if (widest[c] >= 0) r.push_back(first + static_cast<std::uint32_t>(c));
      }
      std::sort(r.begin(), r.end());
    }
  }
  filed_at_.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    filed_at_[i] = filed_.size();
    if (!filed_of[i].empty()) {
      filed_.insert(filed_.end(), filed_of[i].begin(), filed_of[i].end());
    } else if (cell_[i] != kNoCell) {
      filed_.push_back(cell_[i]);
    }
  }
  filed_at_[n] = filed_.size();
  reachable_at_.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    reachable_at_[i] = reachable_.size();
    reachable_.insert(reachable_.end(), reach_of[i].begin(), reach_of[i].end());
  }
  reachable_at_[n] = reachable_.size();
}

}  // namespace vorda::rules
