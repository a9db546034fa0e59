// The duplicate grouping looks pairs up by their words instead of comparing every pair; its
// groups must be exactly those of the plain walk over every pair, checked here on random
// lists built to sit on the thresholds: word families that share only a four-byte start,
// short words, plurals, stop words, non-ASCII words, missing vectors, and vectors whose
// similarities spread across 0.85 to 1, in tight bunches or anywhere at all. The signals
// list's groups, from the pairs kept in the store between calls, must be those of the plain
// walk over the notes it lists after every kind of change, by this process or another.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/process.h"
#include "rules/cosine.h"
#include "rules/cosine_sketch.h"
#include "rules/embedding_blob.h"
#include "rules/similarity.h"
#include "rules/vector_cells.h"
#include "store/db.h"
#include "store/duplicate_pairs.h"
#include "store/note_embeddings.h"
#include "store/notes.h"
#include "support/test_env.h"
#include "tasks/duplicate_groups.h"
#include "tasks/signals_list.h"

namespace {

using namespace vorda::rules;
using Groups = std::vector<std::vector<std::size_t>>;

// Pairs of titles with the word overlap each threshold of the cosine needs.
struct ThresholdPair {
  const char* a;  // the pair's words, from letters a to e
  const char* b;
  float cosine;
};
constexpr ThresholdPair kThresholdPairs[] = {
    {"a b c", "a d e", 0.95f},  // one word in three
    {"a b c", "a b d", 0.88f},  // two in three
    {"a b", "a b c", 0.85f},    // every word of the shorter
};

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
    for (auto& x : b) {
      x = unit(rng);
      sq += x * x;
    }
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
  const auto& pairs = kThresholdPairs;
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
      for (const ThresholdPair& p : pairs) {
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

namespace {

namespace fs = std::filesystem;
using vorda::store::Db;

constexpr std::size_t kDims = vorda::rules::kEmbeddingDims;

struct NoteSpec {
  std::string id;
  std::string title;
  std::optional<std::vector<float>> vector;
};

// The same vector at another length (scale) and direction (cosine with `base`).
std::vector<float> unit_near(const std::vector<float>& base, float cosine, float scale, std::mt19937& rng) {
  std::vector<float> unit = base;
  float sq = 0;
  for (float x : unit) sq += x * x;
  for (auto& x : unit) x /= std::sqrt(sq);
  return at_cosine(unit, cosine, scale, rng);
}

// Notes as a library of overlapping topics holds them: every vector anywhere at all (no
// bunches), a third of the titles with one common word ("weekly"), the others of one to three
// words of families that share four-byte starts, one note in fifteen without a vector; then
// pairs planted on each threshold with the word overlap it needs (words of each pair its own),
// pairs whose word tests differ by which of the two comes first, chains of three (the middle
// one joins both ends, the ends not each other), and titles with equal topic keys.
std::vector<NoteSpec> unclustered_notes(std::mt19937& rng, std::size_t count, std::size_t dims) {
  const std::vector<std::string> words = {"roof",  "roofs",   "roofing", "budget", "budgets", "ai",    "q3",
                                          "notes", "meeting", "café",    "vendor", "vendors", "plan",  "plans",
                                          "price", "pricing", "hire",    "hiring", "zeta",    "ops",   "week"};
  std::normal_distribution<float> unit(0.0f, 1.0f);
  std::vector<NoteSpec> out;
  auto add = [&](std::string title, std::optional<std::vector<float>> v) {
    out.push_back(NoteSpec{fmt::format("n{:04}", out.size()), std::move(title), std::move(v)});
  };
  for (std::size_t i = 0; i < count; ++i) {
    std::string title = rng() % 3 == 0 ? "weekly" : "";
    for (int w = 0, n = 1 + static_cast<int>(rng() % 3); w < n; ++w) {
      if (!title.empty()) title += ' ';
      title += words[rng() % words.size()];
    }
    if (rng() % 15 == 0) {
      add(std::move(title), std::nullopt);
    } else {
      const float scale = std::pow(10.0f, static_cast<float>(rng() % 5) - 2.0f);
      add(std::move(title), unit_near(unit_bases(1, dims, rng)[0], 1.0f, scale, rng));
    }
  }
  int made = 0;
  // "q0103a": the letters made words of one pair alone; with "weekly" besides in every other pair.
  auto own = [&](std::string_view letters) {
    std::string text = made % 2 ? "weekly" : "";
    for (char l : letters) {
      if (l == ' ') continue;
      if (!text.empty()) text += ' ';
      text += fmt::format("q{:04}{}", made, l);
    }
    return text;
  };
  for (const ThresholdPair& p : kThresholdPairs) {
    for (int k = -3; k <= 3; ++k, ++made) {
      const auto base = unit_bases(1, dims, rng)[0];
      add(own(p.a), base);
      add(own(p.b), at_cosine(base, p.cosine + static_cast<float>(k) * 2e-7f, 3.0f, rng));
    }
  }
  // With the first of the two first, every word of its title has a partner in the other's
  // (0.85 joins them); with the second first, one word of two does (0.88 is needed).
  for (int k = 0; k < 4; ++k, ++made) {
    const auto base = unit_bases(1, dims, rng)[0];
    add(fmt::format("z{0:04} z{0:04}x", made), base);
    add(fmt::format("u{0:04} z{0:04}xy", made), at_cosine(base, 0.86f, 1.0f, rng));
  }
  for (int k = 0; k < 3; ++k, ++made) {
    const auto base = unit_bases(1, dims, rng)[0];
    add(fmt::format("c{0:04}a c{0:04}b", made), at_cosine(base, 0.975f, 1.0f, rng));
    add(fmt::format("c{0:04}a c{0:04}b weekly", made), base);
    add(fmt::format("c{0:04}b c{0:04}a", made), at_cosine(base, 0.975f, 2.0f, rng));
  }
  for (int k = 0; k < 3; ++k) add("Weekly sync with the vendors", std::nullopt);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

TEST(DuplicateNotesIndex, GroupsOfUnclusteredVectorsWithACommonWordEqualThoseOfComparingEveryPair) {
  for (unsigned seed = 1; seed <= 2; ++seed) {
    std::mt19937 rng(seed);
    std::vector<DuplicateCandidate> list;
    for (auto& n : unclustered_notes(rng, 1200, 64)) list.push_back(DuplicateCandidate{n.title, n.vector});
    const Groups expected = every_pair(list);
    EXPECT_GE(expected.size(), 20u);
    EXPECT_EQ(find_duplicate_notes(list), expected) << "seed " << seed;
  }
}

// The sketches never rule out a pair whose cosine (as cosine_similarity works it out in
// floats) reaches the threshold asked about, also where the bound is at its tightest: vectors
// of whole multiples of one step (nothing left over from the rounding to 8 bits) whose cosines
// lie a hair from 1; then vectors anywhere, one dominant value, norms too small or large to
// bound, and vectors that reach nothing (zero, not finite, another length). Of vectors
// anywhere, nearly every pair is ruled out at 0.85.
TEST(CosineSketches, NoPairIsRuledOutThatReachesItsCosine) {
  std::mt19937 rng(5);
  std::vector<std::vector<float>> list;
  for (int bunch = 0; bunch < 6; ++bunch) {
    std::vector<float> steps(kDims);
    for (auto& x : steps) x = static_cast<float>(static_cast<int>(rng() % 255) - 127) * 0.25f;
    steps[rng() % kDims] = 127 * 0.25f;
    for (int k = 0; k < 12; ++k) {
      auto v = steps;
      for (int n = 0; n < k; ++n) v[rng() % kDims] += (rng() % 2 ? 0.25f : -0.25f);
      list.push_back(v);
    }
  }
  // Bunches whose values lie only in the first numbers compared, or only past them.
  for (const auto& [from, to] : {std::pair{std::size_t{0}, kDims / 3}, std::pair{kDims / 3, kDims}}) {
    std::vector<float> base(kDims, 0.0f);
    for (std::size_t d = from; d < to; ++d) base[d] = static_cast<float>(rng() % 200) - 100.0f;
    for (int k = 0; k < 6; ++k) {
      auto v = base;
      for (int n = 0; n < 4 * k; ++n) v[from + rng() % (to - from)] *= 0.8f;
      list.push_back(v);
    }
  }
  for (int k = 0; k < 40; ++k) list.push_back(unit_near(unit_bases(1, kDims, rng)[0], 1.0f, 1.0f + k, rng));
  for (int k = 0; k < 20; ++k) list.push_back(unit_near(list[list.size() - 1 - k], 0.9f + 0.005f * k, 2.0f, rng));
  auto peaked = list.back();
  peaked[3] = 1e4f;
  list.push_back(peaked);
  peaked[7] = 1e4f;
  list.push_back(peaked);
  list.push_back(std::vector<float>(kDims, 3e-12f));
  list.push_back(std::vector<float>(kDims, 4e-12f));
  list.push_back(std::vector<float>(kDims, 0.0f));
  auto broken = list[0];
  broken[1] = std::numeric_limits<float>::infinity();
  list.push_back(broken);
  broken[1] = std::numeric_limits<float>::quiet_NaN();
  list.push_back(broken);
  CosineSketches sketches;
  for (std::size_t i = 0; i < list.size(); ++i) sketches.set(i, list[i]);
  sketches.set(list.size(), std::vector<float>(kDims / 2, 1.0f));
  sketches.clear(list.size() + 1);
  for (std::size_t i : {list.size() - 3, list.size() - 2, list.size() - 1, list.size(), list.size() + 1})
    EXPECT_FALSE(sketches.can_join(i)) << i;

  std::size_t reaching = 0, checked = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::vector<std::uint32_t> js, at_085;
    for (std::size_t j = i + 1; j < list.size(); ++j) js.push_back(static_cast<std::uint32_t>(j));
    sketches.reaching(i, js, 0.85f, at_085);
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      const float c = cosine_similarity(list[i], list[j]);
      const bool listed = std::binary_search(at_085.begin(), at_085.end(), static_cast<std::uint32_t>(j));
      EXPECT_EQ(listed, sketches.may_reach(i, j, 0.85f)) << i << " " << j;
      if (!(c >= 0.5f)) continue;
      ++checked;
      EXPECT_TRUE(sketches.may_reach(i, j, c)) << i << " " << j << " at " << c;
      EXPECT_TRUE(c < 0.85f || listed) << i << " " << j << " at " << c;
    }
    if (i >= 84 && i < 124) reaching += at_085.size();
  }
  EXPECT_GT(checked, 400u);
  // The 40 vectors anywhere reach, at 0.85, their own near ones and hardly anything else.
  EXPECT_LT(reaching, 200u);
}

// A note list's order: the first note listed first.
std::string created_at(std::size_t n) {
  return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00+00:00", 12 - n / 40000 % 12, 28 - n / 1440 % 28, 23 - n / 60 % 24,
                     59 - n % 60);
}

// The signals list's groups from the kept pairs against the plain walk over every pair of the
// notes it lists, both read from a real database file through several handles (each its own
// connection, as another process has): the groups of the first pass, then after every kind of
// change.
class KeptDuplicatePairs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vorda::testing::fresh_dir("kept");
    fs::create_directories(dir / "app.vorda");
    db = open();
  }
  std::shared_ptr<Db> open() {
    auto r = vorda::store::open_db(dir / "app.vorda" / "vorda.db");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : nullptr;
  }
  template <class... A>
  void sql(Db& on, const std::string& text, const A&... args) {
    auto r = on.run([&](vorda::store::Conn& c) -> vorda::Status {
      c.execute(text, args...);
      return {};
    });
    ASSERT_TRUE(r.ok()) << r.error() << " in " << text;
  }
  void put(Db& on, const NoteSpec& n) {
    sql(on, "INSERT INTO notes (id, title, created_at, status, embedding) VALUES (?1, ?2, ?3, 'ready', ?4)", n.id,
        n.title, created_at(std::stoul(n.id.substr(1))),
        n.vector ? std::optional(embedding_to_blob(*n.vector)) : std::nullopt);
  }
  void set_vector(Db& on, const std::string& id, const std::optional<std::vector<float>>& v) {
    sql(on, "UPDATE notes SET embedding=?2 WHERE id=?1", id, v ? std::optional(embedding_to_blob(*v)) : std::nullopt);
  }
  std::vector<float> vector_of(const std::string& id) {
    for (const auto& n : notes)
      if (n.id == id && n.vector) return *n.vector;
    return unit_bases(1, kDims, rng)[0];
  }

  // The ready notes of the note list, as the signals list takes them.
  std::vector<vorda::records::NoteListItem> ready(Db& on) {
    auto listed = vorda::store::list_notes(on, false);
    EXPECT_TRUE(listed.ok()) << listed.error();
    std::vector<vorda::records::NoteListItem> out;
    for (auto& n : listed.value_or({}))
      if (n.status == "ready") out.push_back(std::move(n));
    return out;
  }
  // Every pair of the listed notes compared, with their stored vectors.
  Groups every_pair_of(Db& on) {
    auto vectors = vorda::store::load_note_embeddings(on);
    EXPECT_TRUE(vectors.ok()) << vectors.error();
    std::vector<DuplicateCandidate> list;
    for (const auto& n : ready(on)) {
      DuplicateCandidate c{n.title, std::nullopt};
      for (const auto& v : vectors.value_or({}))
        if (v.id == n.id) c.embedding = v.embedding;
      list.push_back(std::move(c));
    }
    return every_pair(list);
  }
  Groups kept_groups(Db& on) {
    const auto listed = ready(on);
    std::vector<vorda::tasks::ListedNote> list;
    for (const auto& n : listed) list.push_back({n.id, n.title});
    auto groups = vorda::tasks::duplicate_groups(on, list);
    EXPECT_TRUE(groups.ok()) << groups.error();
    return groups.value_or(Groups{{0}});
  }
  // The groups of `on` are those of every pair; answers them.
  Groups expect_every_pair(Db& on, const std::string& step) {
    const Groups expected = every_pair_of(on);
    EXPECT_EQ(kept_groups(on), expected) << step;
    return expected;
  }
  // A note of the library at random, of those still there.
  std::string any_note() { return notes[rng() % notes.size()].id; }

  fs::path dir;
  std::shared_ptr<Db> db;
  std::mt19937 rng{7};
  std::vector<NoteSpec> notes;
};

TEST_F(KeptDuplicatePairs, GroupsStayThoseOfComparingEveryPairThroughEveryChange) {
  notes = unclustered_notes(rng, 300, kDims);
  for (const auto& n : notes) put(*db, n);
  EXPECT_GE(expect_every_pair(*db, "first pass").size(), 20u);

  // New notes, some next to notes there: their vectors near, their titles alike.
  for (int k = 0; k < 12; ++k) {
    const std::string near = any_note();
    NoteSpec n{fmt::format("n{:04}", 900 + k), "", std::nullopt};
    for (const auto& o : notes)
      if (o.id == near) n.title = o.title + (k % 2 ? " weekly" : "");
    if (k % 3) n.vector = unit_near(vector_of(near), k % 2 ? 0.96f : 0.89f, 2.0f, rng);
    put(*db, n);
    notes.push_back(n);
  }
  expect_every_pair(*db, "notes added");

  // Titles: another note's title (often joining it), a fresh one, none at all.
  for (int k = 0; k < 12; ++k) {
    const std::string title = k % 3 == 0 ? "" : k % 3 == 1 ? notes[rng() % notes.size()].title : fmt::format("fresh title {}", k);
    sql(*db, "UPDATE notes SET title=?2 WHERE id=?1", any_note(), title);
  }
  expect_every_pair(*db, "titles changed");

  // Vectors: near another note's, anywhere, none, of another length, not finite, zero.
  for (int k = 0; k < 12; ++k) {
    std::optional<std::vector<float>> v = unit_near(vector_of(any_note()), 0.97f, 1.0f, rng);
    if (k == 1) v = std::nullopt;
    if (k == 2) v->resize(kDims / 2);
    if (k == 3) (*v)[5] = std::numeric_limits<float>::quiet_NaN();
    if (k == 4) v->assign(kDims, 0.0f);
    if (k == 5) v = unit_bases(1, kDims, rng)[0];
    set_vector(*db, any_note(), v);
  }
  expect_every_pair(*db, "vectors changed");

  // To the trash and back, out of the list (another status, deleted), and first in the list.
  std::vector<std::string> trashed;
  for (int k = 0; k < 10; ++k) trashed.push_back(any_note());
  for (const auto& id : trashed) sql(*db, "UPDATE notes SET trashed=1 WHERE id=?1", id);
  expect_every_pair(*db, "notes trashed");
  for (std::size_t k = 0; k < trashed.size(); k += 2) sql(*db, "UPDATE notes SET trashed=0 WHERE id=?1", trashed[k]);
  expect_every_pair(*db, "notes restored");
  for (int k = 0; k < 6; ++k) sql(*db, "UPDATE notes SET status='error' WHERE id=?1", any_note());
  for (int k = 0; k < 6; ++k) sql(*db, "DELETE FROM notes WHERE id=?1", any_note());
  expect_every_pair(*db, "notes out of the list");
  const Groups before_pins = every_pair_of(*db);
  sql(*db, "UPDATE notes SET pinned=1 WHERE title LIKE 'u%'");
  EXPECT_NE(expect_every_pair(*db, "notes pinned"), before_pins) << "the pins change no pair's order of words";

  // Another connection (as another process) changes notes; this one lists them, and so does a
  // third that reads the kept pairs afresh.
  auto other = open();
  ASSERT_TRUE(other);
  for (int k = 0; k < 6; ++k) {
    sql(*other, "UPDATE notes SET title=?2 WHERE id=?1", any_note(), notes[rng() % notes.size()].title);
    set_vector(*other, any_note(), unit_near(vector_of(any_note()), 0.9f, 1.0f, rng));
  }
  sql(*other, "UPDATE notes SET id='renamed' WHERE id=?1", any_note());
  expect_every_pair(*db, "changed by another connection");
  expect_every_pair(*open(), "read afresh");
  // The other connection lists too, then this one again after more changes: each takes in
  // what the other kept.
  sql(*db, "UPDATE notes SET title=?2 WHERE id=?1", any_note(), notes[rng() % notes.size()].title);
  expect_every_pair(*other, "listed by the other connection");
  set_vector(*other, any_note(), unit_near(vector_of(any_note()), 0.99f, 1.0f, rng));
  expect_every_pair(*db, "listed here after the other");
}

TEST_F(KeptDuplicatePairs, AKeptSetOfOtherRulesOrAResetLogIsFoundAfresh) {
  notes = unclustered_notes(rng, 200, kDims);
  for (const auto& n : notes) put(*db, n);
  const Groups first = expect_every_pair(*db, "first pass");
  // Pairs kept by other rules, or wrong ones under an old epoch: neither is taken in.
  sql(*db, "UPDATE note_duplicate_state SET rules='older rules'");
  sql(*db, "INSERT OR REPLACE INTO note_duplicate_pairs (first, second, joins) VALUES (?1, ?2, 3)", notes[0].id,
      notes[1].id);
  EXPECT_EQ(kept_groups(*open()), first);
  // The notes table laid out again (its triggers go with it): the next open starts afresh.
  const auto epoch = vorda::store::read_duplicate_pair_state(*db);
  ASSERT_TRUE(epoch.ok());
  sql(*db, "DROP TRIGGER note_duplicate_update");
  sql(*db, "UPDATE notes SET title='reset' WHERE id=?1", notes[2].id);
  auto reopened = open();
  const auto after = vorda::store::read_duplicate_pair_state(*reopened);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->epoch, epoch->epoch + 1);
  expect_every_pair(*reopened, "after a reset");
  expect_every_pair(*db, "the first handle after a reset");
}

// Another process in the middle of a write: the pairs are not kept meanwhile, the groups are
// still right, and the store handle goes on waiting for writers as long as before.
TEST_F(KeptDuplicatePairs, AWriteOfAnotherProcessLeavesTheGroupsRight) {
  notes = unclustered_notes(rng, 200, kDims);
  for (const auto& n : notes) put(*db, n);
  expect_every_pair(*db, "first pass");
  auto other = open();
  ASSERT_TRUE(other);
  for (int k = 0; k < 4; ++k) set_vector(*db, any_note(), unit_near(vector_of(any_note()), 0.97f, 1.0f, rng));
  sql(*other, "BEGIN IMMEDIATE");
  expect_every_pair(*db, "while another process writes");
  auto waits = db->run([](vorda::store::Conn& c) -> vorda::Result<std::int64_t> { return c.lock_wait(); });
  EXPECT_EQ(waits.value_or(-1), vorda::store::kBusyTimeoutMs);
  sql(*other, "COMMIT");
  sql(*db, "UPDATE notes SET title=?2 WHERE id=?1", any_note(), notes[rng() % notes.size()].title);
  expect_every_pair(*db, "after the write");
  expect_every_pair(*open(), "read afresh");
}

TEST_F(KeptDuplicatePairs, ASignalsListThatComesDuringThePassWaitsForIt) {
  notes = unclustered_notes(rng, 400, kDims);
  for (const auto& n : notes) put(*db, n);
  vorda::tasks::start_duplicate_pairs(db);
  expect_every_pair(*db, "while the pass runs");
}

// `vorda-dev invoke list_signals` as a child process on the same file: the groups of its
// signals are those of this process, each taking in what the other changed and kept.
TEST_F(KeptDuplicatePairs, AnotherProcessListsTheSameDuplicates) {
  notes = unclustered_notes(rng, 150, kDims);
  for (const auto& n : notes) put(*db, n);
  auto duplicates_of = [](const std::vector<vorda::records::SignalRow>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows)
      if (r.kind == "duplicates") ids.push_back(r.id);
    return ids;
  };
  auto child = [&] {
    vorda::platform::ProcessOptions o;
    o.lower_priority = false;
    o.env = {{"APPDATA", dir.string()}};
    auto r = vorda::platform::run_process(
        {(vorda::testing::binary_dir() / "vorda-dev").string(), "invoke", "list_signals", "{}"},
        std::chrono::seconds(120), o);
    EXPECT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value_or({}).exit_code, 0) << r.value_or({}).out;
    const std::string out = r.value_or({}).out;
    const auto rows = nlohmann::json::parse(out.substr(0, out.find('\n')), nullptr, false);
    EXPECT_TRUE(rows.is_array()) << out;
    std::vector<std::string> ids;
    for (const auto& row : rows.is_array() ? rows : nlohmann::json::array())
      if (row.value("kind", "") == "duplicates") ids.push_back(row.value("id", ""));
    return ids;
  };
  auto here = [&] {
    auto rows = vorda::tasks::list_signals(*db);
    EXPECT_TRUE(rows.ok()) << rows.error();
    return duplicates_of(rows.value_or({}));
  };
  const auto first = here();
  EXPECT_GE(first.size(), 10u);
  EXPECT_EQ(child(), first);
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 4; ++k) {
      sql(*db, "UPDATE notes SET title=?2 WHERE id=?1", any_note(), notes[rng() % notes.size()].title);
      set_vector(*db, any_note(), unit_near(vector_of(any_note()), 0.97f, 1.0f, rng));
    }
    const auto theirs = child();
    EXPECT_EQ(here(), theirs) << "round " << round;
    expect_every_pair(*db, fmt::format("round {}", round));
  }
}

}  // namespace
