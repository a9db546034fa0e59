// The duplicate grouping looks pairs up by their words instead of comparing every pair; its
// groups must be exactly those of the plain walk over every pair, checked here on random
// lists built to sit on the thresholds: word families that share only a four-byte start,
// short words, plurals, stop words, non-ASCII words, missing vectors, and vectors whose
// similarities spread across 0.85 to 1.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "rules/cosine.h"
#include "rules/similarity.h"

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

bool joins(const DuplicateCandidate& a, const DuplicateCandidate& b) {
  const std::string ka = topic_key(a.text);
  if (!ka.empty() && ka == topic_key(b.text)) return true;
  if (!a.embedding || !b.embedding) return false;
  const float c = vorda::rules::cosine_similarity(*a.embedding, *b.embedding);
  const float o = word_overlap(a.text, b.text);
  if ((c >= 0.95f && o >= 0.25f) || (c >= 0.88f && o >= 0.5f)) return true;
  return c >= 0.85f && covered(content_words(a.text), content_words(b.text));
}

Groups every_pair(const std::vector<DuplicateCandidate>& list) {
  std::vector<std::size_t> parent(list.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto root = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x];
    return x;
  };
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t j = i + 1; j < list.size(); ++j)
      if (joins(list[i], list[j])) {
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

}  // namespace
