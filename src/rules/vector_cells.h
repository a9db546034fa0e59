// Cells of vectors around a few directions, for finding the pairs whose cosine can reach a
// threshold without comparing every pair. A vector lies in the cell whose direction is
// nearest it, and a cell knows the widest angle between its direction and a member. Two
// vectors at an angle of at most t lie at most t apart on the sphere, so by the triangle
// inequality a vector at angle g from a cell's direction can only reach members of that cell
// when g - (the cell's widest angle) <= t. A member far past most of its cell's (a vector
// unlike the rest) goes to a far cell instead and is filed, besides, in every cell it can
// reach. The cells narrow where to look and never decide a pair: the caller files each
// vector in its cells (filed_in), looks each up in the cells it can reach, and still compares
// the pairs that the cells leave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorda::rules {

class VectorCells {
 public:
  static constexpr std::uint32_t kNoCell = 0xffffffffu;

  // `vectors[i]` is vector i or null when it has none. Vectors of different lengths never
  // reach each other (their cosine is 0); an absent or empty vector reaches nothing. A vector
  // whose norm is zero, not finite or far from 1 (where rounding could blur the angles) lies
  // in a cell of its length that every vector of that length reaches, as do the vectors of a
  // length too few vectors share to be worth cells. `min_cosine` is the lowest cosine the
  // caller counts, between 0 and 1.
  VectorCells(const std::vector<const std::vector<float>*>& vectors, float min_cosine);

  // The cell of vector i; kNoCell when it reaches nothing.
  std::uint32_t cell(std::size_t i) const { return cell_[i]; }
  // The cells (ascending) whose members vector i can reach; none for kNoCell.
  std::span<const std::uint32_t> reachable(std::size_t i) const {
    return {reachable_.data() + reachable_at_[i], reachable_.data() + reachable_at_[i + 1]};
  }
  // The cells (ascending) vector i is filed in: its own, and for a far vector the cells it
  // can reach; none for kNoCell. Two vectors at the cosine or above always meet: one is filed
  // in a cell the other reaches.
  std::span<const std::uint32_t> filed_in(std::size_t i) const {
    return {filed_.data() + filed_at_[i], filed_.data() + filed_at_[i + 1]};
  }
  std::size_t cell_count() const { return cells_; }

 private:
  std::vector<std::uint32_t> cell_;
  std::vector<std::uint32_t> reachable_;
  std::vector<std::size_t> reachable_at_;
  std::vector<std::uint32_t> filed_;
  std::vector<std::size_t> filed_at_;
  std::size_t cells_ = 0;
};

}  // namespace vorda::rules
