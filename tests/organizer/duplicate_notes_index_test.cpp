// The duplicate grouping looks pairs up by their words instead of comparing every pair; its
// groups must be exactly those of the plain walk over every pair, checked here on random
// lists built to sit on the thresholds: word families that share only a four-byte start,
// short words, plurals, stop words, non-ASCII words, missing vectors, and vectors whose
// similarities spread across 0.85 to 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rules/cosine.h"
#include "rules/similarity.h"
#include "rules/vector_cells.h"

namespace {

using namespace vorda::rules;
using Groups = std::vector<std::vector<std::size_t>>;

bool prefix_of_either(const std::string& a, const std::string& b) {
  if (a.size() < 4 || b.size() < 4) return false;
  return a.size() <= b.size() ? b.compare(0, a.size(), a) == 0 : a.compare(0, b.size(), b) == 0;
}

// Every word of the smaller list has a partner in the larger (equal, or a long prefix).
bool covered(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  if (small.size() < 2) return false;
  for (const auto& s : small) {
    bool found = false;
    for (const auto& l : large) found = found || l == s || (s.size() >= 4 && prefix_of_either(s, l));
    if (!found) return false;
  }
  return true;
}

// The joins other than by equal topic keys.
bool joins(const DuplicateCandidate& a, const DuplicateCandidate& b) {
  if (!a.embedding || !b.embedding) return false;
  const float c = vorda::rules::cosine_similarity(*a.embedding, *b.embedding);
  if (c < 0.85f) return false;
  const float o = word_overlap(a.text, b.text);
  if ((c >= 0.95f && o >= 0.25f) || (c >= 0.88f && o >= 0.5f)) return true;
  return c >= 0.85f && covered(content_words(a.text), content_words(b.text));
}

Groups every_pair(const std::vector<DuplicateCandidate>& list) {
  std::vector<std::string> keys;
  for (const auto& c : list) keys.push_back(topic_key(c.text));
  std::vector<std::size_t> parent(list.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t j = i + 1; j < list.size(); ++j)
      if ((!keys[i].empty() && keys[i] == keys[j]) || joins(list[i], list[j])) {
        std::size_t a = root(i), b = root(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
  Groups by_root(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) by_root[root(i)].push_back(i);
  Groups out;
  for (auto& g : by_root)
    if (g.size() >= 2) out.push_back(std::move(g));
  return out;
}

TEST(DuplicateNotesIndex, GroupsEqualThoseOfComparingEveryPair) {
  const std::vector<std::string> words = {
      "roof",  "roofs",   "roofing", "roofer", "rook",    "budget", "budgets", "budgeting", "ai",   "ux",
      "q3",    "the",     "notes",   "meeting", "café",   "cafés",  "vendor",  "vendors",   "plan", "plans",
      "pricing", "price", "prices",  "hire",   "hiring",  "hires",  "zeta",    "zetas",     "ops",  "opsx"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::vector<float>> bases(4, std::vector<float>(16));
    for (auto& b : bases)
      for (auto& x : b) x = unit(rng);
    std::vector<DuplicateCandidate> list;
    for (int i = 0; i < 160; ++i) {
      DuplicateCandidate c;
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int w = 0; w < n; ++w) {
        if (!c.text.empty()) c.text += rng() % 5 ? " " : " - ";
        c.text += words[rng() % words.size()];
      }
      if (rng() % 6 != 0) {
        const auto& base = bases[rng() % bases.size()];
        const float spread = static_cast<float>(rng() % 100) / 160.0f;
        std::vector<float> v(base.size());
        for (std::size_t d = 0; d < v.size(); ++d) v[d] = base[d] + spread * unit(rng);
        c.embedding = std::move(v);
      }
      list.push_back(std::move(c));
    }
    EXPECT_EQ(find_duplicate_notes(list), every_pair(list)) << "seed " << seed;
  }
}

// A vector near `base` (unit vectors, `dims` long) at an angle whose cosine is `cosine`, scaled.
std::vector<float> at_cosine(const std::vector<float>& base, float cosine, float scale, std::mt19937& rng) {
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> u(base.size());
  float along = 0, sq = 0;
  for (auto& x : u) x = unit(rng);
  for (std::size_t d = 0; d < u.size(); ++d) along += u[d] * base[d];
  for (std::size_t d = 0; d < u.size(); ++d) u[d] -= along * base[d];
  for (float x : u) sq += x * x;
  const float sine = std::sqrt(std::max(0.0f, 1.0f - cosine * cosine));
  std::vector<float> v(base.size());
  for (std::size_t d = 0; d < v.size(); ++d) v[d] = scale * (cosine * base[d] + sine * u[d] / std::sqrt(sq));
  return v;
}

std::vector<std::vector<float>> unit_bases(std::size_t count, std::size_t dims, std::mt19937& rng) {
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::vector<float>> bases(count, std::vector<float>(dims));
  for (auto& b : bases) {
    float sq = 0;
    for (auto& x : b) sq += (x = unit(rng)) * x;
    for (auto& x : b) x /= std::sqrt(sq);
  }
  return bases;
}

// Many vectors of one length around a few directions, each at a cosine with its direction
// spread over 0.5 to 1 (so pairs sit on both sides of every threshold), with norms from 0.01
// to 100, and one in `scattered` anywhere at all; then vectors of odd norms (zero, tiny, huge,
// not finite), empty, absent and of another length.
std::vector<std::optional<std::vector<float>>> clustered_vectors(std::mt19937& rng, std::size_t count, std::size_t dims,
                                                                 std::size_t scattered = 0) {
  const auto bases = unit_bases(12, dims, rng);
  std::vector<std::optional<std::vector<float>>> out;
  for (std::size_t i = 0; i < count; ++i) {
    if (scattered && i % scattered == 0) {
      out.push_back(unit_bases(1, dims, rng)[0]);
      continue;
    }
    const float cosine = 0.5f + 0.5f * static_cast<float>(rng() % 1001) / 1000.0f;
    const float scale = std::pow(10.0f, static_cast<float>(rng() % 9) / 2.0f - 2.0f);
    out.push_back(at_cosine(bases[rng() % bases.size()], cosine, scale, rng));
  }
  // Pairs right at the lowest cosine that joins.
  for (std::size_t k = 0; k + 1 < out.size() && k < 40; k += 2) {
    std::vector<float> unit_of = *out[k];
    float sq = 0;
    for (float x : unit_of) sq += x * x;
    for (auto& x : unit_of) x /= std::sqrt(sq);
    out[k + 1] = at_cosine(unit_of, std::nextafter(0.85f, k % 4 ? 1.0f : 0.0f), 3.0f, rng);
  }
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<float> zero(dims, 0.0f), tiny = *out[0], huge = *out[1], with_nan = *out[2], with_inf = *out[3];
  for (auto& x : tiny) x *= 1e-9f;
  for (auto& x : huge) x *= 1e9f;
  with_nan[0] = nan;
  with_inf[1] = inf;
  for (auto& v : {zero, tiny, huge, with_nan, with_inf}) out.push_back(v);
  out.push_back(std::vector<float>{});
  out.push_back(std::nullopt);
  for (int k = 0; k < 30; ++k) out.push_back(at_cosine(unit_bases(1, dims / 2, rng)[0], 0.99f, 1.0f, rng));
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

// The spread bunches of clustered_vectors, then tight bunches with one vector in twelve
// anywhere at all (each far from every bunch).
TEST(VectorCells, EveryPairAtTheCosineReachesTheOthersCell) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    std::vector<std::optional<std::vector<float>>> list;
    if (seed > 3) {
      const auto bases = unit_bases(40, 48, rng);
      for (std::size_t i = 0; i < 2400; ++i) {
        list.push_back(i % 12 == 0 ? unit_bases(1, 48, rng)[0] : at_cosine(bases[rng() % bases.size()], 0.9f, 1.0f, rng));
      }
    } else {
      list = clustered_vectors(rng, 1600, 32);
    }
    std::vector<const std::vector<float>*> vectors;
    for (const auto& v : list) vectors.push_back(v ? &*v : nullptr);
    const VectorCells cells(vectors, 0.85f);
    std::size_t reached = 0, joined = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i] || list[i]->empty()) {
        EXPECT_EQ(cells.cell(i), VectorCells::kNoCell);
        EXPECT_TRUE(cells.reachable(i).empty());
        continue;
      }
      ASSERT_NE(cells.cell(i), VectorCells::kNoCell);
      const auto reach = cells.reachable(i);
      reached += reach.size();
      for (std::size_t j = 0; j < list.size(); ++j) {
        if (j == i || !list[j] || cosine_similarity(*list[i], *list[j]) < 0.85f) continue;
        ++joined;
        const auto filed = cells.filed_in(j);
        EXPECT_TRUE(std::any_of(filed.begin(), filed.end(),
                                [&](std::uint32_t c) { return std::binary_search(reach.begin(), reach.end(), c); }))
            << "seed " << seed << ": " << i << " and " << j;
      }
    }
    EXPECT_GT(joined, list.size());
    // The cells narrow the search: a vector reaches fewer than half of them.
    EXPECT_LT(reached, list.size() * cells.cell_count() / 2) << "seed " << seed;
  }
}

// As many bunches as there are directions, each of vectors far apart from one another (like
// the notes of one broad topic), and one vector in twenty anywhere at all: the few scattered
// ones must not leave two bunches sharing one wide cell that every vector reaches.
TEST(VectorCells, ScatteredVectorsLeaveEachBunchACellOfItsOwn) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed);
    const auto bases = unit_bases(64, 256, rng);
    std::vector<std::vector<float>> list;
    for (std::size_t i = 0; i < 64 * 40; ++i) {
      list.push_back(i % 20 == 0 ? unit_bases(1, 256, rng)[0] : at_cosine(bases[rng() % bases.size()], 0.77f, 1.0f, rng));
    }
    std::vector<const std::vector<float>*> vectors;
    for (const auto& v : list) vectors.push_back(&v);
    const VectorCells cells(vectors, 0.85f);
    std::size_t reached = 0;
    for (std::size_t i = 0; i < list.size(); ++i) reached += cells.reachable(i).size();
    // Of 65 cells, a vector reaches fewer than 9 on average (two bunches in one cell, or one
    // bunch split among several, make it 11 to 15).
    EXPECT_LT(reached, list.size() * 9) << "seed " << seed << ", of " << cells.cell_count() << " cells";
  }
}

TEST(DuplicateNotesIndex, GroupsOfALongListEqualThoseOfComparingEveryPair) {
  const std::vector<std::string> words = {"roof",  "roofs",  "roofing", "budget", "budgets", "ai",     "q3",
                                          "the",   "notes",  "meeting", "café",   "vendor",  "vendors", "plan",
                                          "plans", "pricing", "price",  "hire",   "hiring",  "zeta",    "ops"};
  for (unsigned seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(seed);
    const auto vectors = clustered_vectors(rng, 1300, 24);
    std::vector<DuplicateCandidate> list;
    for (const auto& v : vectors) {
      DuplicateCandidate c;
      // One to three words, a few of them in most titles, so that many pairs share a word.
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int w = 0; w < n; ++w) {
        if (!c.text.empty()) c.text += ' ';
        c.text += words[std::min<std::size_t>(rng() % words.size(), rng() % words.size())];
      }
      c.embedding = v;
      list.push_back(std::move(c));
    }
    EXPECT_EQ(find_duplicate_notes(list), every_pair(list)) << "seed " << seed;
  }
}

}  // namespace

// Vectors of several blocks of values whose cosines sit right on each threshold, with the
// word overlap that threshold needs (words of each pair its own), of lengths whose blocks lie
// all, partly or mostly past the first blocks every pair is looked at in: first all their
// values in the first block (what is left after it is nothing, so the bound there is the
// cosine itself), then spread over every value; among many pairs that share words but stay
// far below every threshold.
TEST(DuplicateNotesIndex, PairsOnEachThresholdOfLongVectorsEqualThoseOfComparingEveryPair) {
  struct Pair {
    const char* a;  // the pair's words, from letters a to e
    const char* b;
    float cosine;
  };
  const Pair pairs[] = {
      {"a b c", "a d e", 0.95f},  // one word in three
      {"a b c", "a b d", 0.88f},  // two in three
      {"a b", "a b c", 0.85f},    // every word of the shorter
  };
  const std::vector<std::string> words = {"roof", "budget", "ai", "the", "notes", "meeting", "vendor", "plan", "hire"};
  for (const std::size_t dims : {100u, 200u, 768u}) {
    for (const bool first_block_only : {true, false}) {
      std::mt19937 rng(static_cast<unsigned>(dims) + first_block_only);
      const std::size_t used = first_block_only ? 64 : dims;
      std::vector<DuplicateCandidate> list;
      for (const auto& v : clustered_vectors(rng, 1100, used)) {
        DuplicateCandidate c;
        for (int w = 0, n = 1 + static_cast<int>(rng() % 3); w < n; ++w) {
          if (!c.text.empty()) c.text += ' ';
          c.text += words[std::min<std::size_t>(rng() % words.size(), rng() % words.size())];
        }
        c.embedding = v;
        list.push_back(std::move(c));
      }
      int made = 0;
      for (const Pair& p : pairs) {
        for (int k = -8; k <= 8; ++k) {
          // "q017a": the letters of the pair made words of this pair alone.
          auto own = [&](std::string_view letters) {
            std::string text;
            for (char l : letters) text += l == ' ' ? std::string(" ") : "q" + std::to_string(100 + made) + l;
            return text;
          };
          const auto base = unit_bases(1, used, rng)[0];
          list.push_back(DuplicateCandidate{own(p.a), base});
          list.push_back(DuplicateCandidate{own(p.b), at_cosine(base, p.cosine + static_cast<float>(k) * 2e-7f, 7.0f, rng)});
          ++made;
        }
      }
      for (auto& c : list) {
        if (c.embedding && c.embedding->size() == used) c.embedding->resize(dims, 0.0f);
      }
      std::shuffle(list.begin(), list.end(), rng);
      EXPECT_EQ(find_duplicate_notes(list), every_pair(list)) << dims << " values, first block only " << first_block_only;
    }
  }
}
