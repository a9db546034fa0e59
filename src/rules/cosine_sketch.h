// Vectors of kEmbeddingDims floats kept as 8-bit whole numbers beside what bounds the rounding,
// so that the pairs of a long list whose cosine cannot reach a threshold are ruled out from a
// quarter of the bytes, with whole-number products: a vector v is s * q + e, q the 8-bit numbers
// (|q| <= 127, s the largest |v| over 127) and e what rounding left, and by Cauchy-Schwarz
//   a . b <= sa sb (qa . qb) + |sa qa| |eb| + |ea| |sb qb| + |ea| |eb|.
// The bound only ever rules pairs out: whether a pair reaches a threshold is decided by
// cosine_similarity alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rules/embedding_blob.h"

namespace vorda::rules {

class CosineSketches {
 public:
  static constexpr std::size_t kDims = kEmbeddingDims;

  // Slot i (the slots grow to hold it) holds the sketch of `v`, which has kDims floats.
  void set(std::size_t i, std::span<const float> v);
  // Slot i (the slots grow to hold it) holds no vector.
  void clear(std::size_t i);
  std::size_t size() const { return kind_.size(); }

  // Whether the vector of slot i can join any other at a positive cosine: false for a slot
  // without a vector and for a vector whose squared norm, summed as cosine_similarity sums it,
  // is zero or not finite (its cosine with any vector is 0 or NaN).
  bool can_join(std::size_t i) const { return i < kind_.size() && kind_[i] >= Kind::Loose; }

  // Whether cosine_similarity of the vectors of slots i and j may be at least `least` (at
  // least 0.5): false only when it surely is not. Vectors of norms so small or large that the
  // float sums could stray (squared norms outside 1e-20 .. 1e20) are never ruled out.
  bool may_reach(std::size_t i, std::size_t j, float least) const;

  // The slots of `js` that may reach `least` with slot i (may_reach), appended to `out` in order.
  void reaching(std::size_t i, std::span<const std::uint32_t> js, float least, std::vector<std::uint32_t>& out) const;

 private:
  enum class Kind : std::uint8_t { None, Never, Loose, Bounded };
  // Over the vector's norm: s (alpha), the norm of s q (beta), of e (rho) and of s q past the
  // first numbers compared (tail).
  struct Scale {
    double alpha = 0, beta = 0, rho = 0, tail = 0;
  };
  static constexpr std::size_t kPerBlock = 256;
  void grow(std::size_t i);
  std::int8_t* codes(std::size_t i) const { return blocks_[i / kPerBlock].get() + i % kPerBlock * kDims; }
  // Whether the bound on the cosine of two bounded slots reaches `need`.
  bool reaches(std::size_t i, std::size_t j, double need) const;

  // kDims numbers per slot, kPerBlock slots per block: blocks never move as slots are added.
  std::vector<std::unique_ptr<std::int8_t[]>> blocks_;
  std::vector<Kind> kind_;
  std::vector<Scale> scale_;
};

}  // namespace vorda::rules
