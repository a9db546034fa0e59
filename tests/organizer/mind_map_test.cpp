#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/mind_map.h"

using namespace vorda::rules;
using Map = std::vector<MindMapNode>;

namespace {

MindMapNode node(std::string label, Map children = {}) { return MindMapNode{std::move(label), std::move(children)}; }

// A compact picture of a map: "A(B,C(D))".
std::string show(const Map& map) {
  std::string out;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (i) out += ",";
    out += map[i].label;
    if (!map[i].children.empty()) out += "(" + show(map[i].children) + ")";
  }
  return out;
}

Map chain(int depth) {
  MindMapNode n = node("level" + std::to_string(depth));
  for (int d = depth - 1; d >= 1; --d) n = node("level" + std::to_string(d), {n});
  return {n};
}

std::string word(std::size_t i) {
  // Distinct labels that share no content word and are no prefix of one another.
  static const char* names[] = {"alpha", "bravo", "charlie", "delta", "echo",    "foxtrot", "golf",   "hotel",
                                "india", "juliet", "kilo",   "lima",  "mike",    "november", "oscar", "papa",
                                "quebec", "romeo", "sierra", "tango", "uniform", "victor",  "whiskey", "xray"};
  return names[i % 24] + std::string(i >= 24 ? std::to_string(i) : "");
}

TEST(MindMap, MergeOfEmptyMaps) {
  Map a = {node("A")};
  EXPECT_EQ(merge_mind_maps({}, a), normalize_mind_map(a));
  EXPECT_EQ(merge_mind_maps(a, {}), normalize_mind_map(a));
  EXPECT_EQ(merge_mind_maps({}, {}), Map{});
}

TEST(MindMap, MergeMatchesByKeyAndNormalizeFoldsByOverlap) {
  // Different keys, overlap 1/2: both branches stay.
  EXPECT_EQ(show(merge_mind_maps({node("Budget", {node("Q3")})}, {node("budget plans", {node("Q4")})})),
            "Budget(Q3),budget plans(Q4)");
  // Different keys, overlap 1: folded by the normalize step under the longer label.
  EXPECT_EQ(show(merge_mind_maps({node("Budget review")}, {node("Reviewing the budget", {node("Q3")})})),
            "Reviewing the budget(Q3)");
  // Same key: merged by the merge step, children matched by key.
  EXPECT_EQ(show(merge_mind_maps({node("Hiring", {node("Hiring plan")})},
                                 {node("hiring!", {node("Plan for hiring", {node("Dana")}), node("Budget")})})),
            "hiring!(Plan for hiring(Dana),Budget)");
}

TEST(MindMap, NodeMergeAndSiblingFolding) {
  // The incoming label wins only when strictly longer after trimming.
  EXPECT_EQ(merge_mind_map_node(node("  Plan  "), node("plan!")).label, "plan!");
  EXPECT_EQ(merge_mind_map_node(node("Plan"), node(" PLAN ")).label, "Plan");
  // Children matched only by key during the node merge: different keys stay apart ...
  auto merged = merge_mind_map_node(node("Root", {node("Review budget")}), node("Root", {node("Reviewing budget")}));
  EXPECT_EQ(show({merged}), "Root(Review budget,Reviewing budget)");
  // ... until the sibling folding brings them together.
  EXPECT_EQ(show(dedupe_mind_map_siblings({merged})), "Root(Reviewing budget)");
  // Folding at every depth, and children brought together are folded together.
  Map m = {node("Team", {node("Review budget")}), node("Team", {node("Reviewing budget", {node("Q3")}), node("Hiring")})};
  EXPECT_EQ(show(dedupe_mind_map_siblings(m)), "Team(Reviewing budget(Q3),Hiring)");
  // Same-length labels: the earlier sibling's label is kept.
  EXPECT_EQ(show(dedupe_mind_map_siblings({node("Budget"), node("budget")})), "Budget");
  // Blank labels stay as they are and fold together.
  EXPECT_EQ(dedupe_mind_map_siblings({node("  "), node("")}), (Map{node("  ")}));
}

TEST(MindMap, NormalizeCutsToTheLimits) {
  Map wide;
  for (std::size_t i = 0; i < 12; ++i) wide.push_back(node(word(i)));
  auto n = normalize_mind_map(wide);
  ASSERT_EQ(n.size(), 10u);
  EXPECT_EQ(n.back().label, word(9));

  Map many_children;
  for (std::size_t i = 0; i < 15; ++i) many_children.push_back(node(word(i)));
  auto one = normalize_mind_map({node("root", many_children)});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].children.size(), 10u);

  // A chain of seven levels keeps five; the level-5 node has no children.
  auto c = normalize_mind_map(chain(7));
  EXPECT_EQ(count_mind_map_nodes(c), 5u);
  std::size_t count = 0, branching = 0;
  int deepest = 0;
  mind_map_stats(c, 1, count, deepest, branching);
  EXPECT_EQ(deepest, 5);

  // 10 top-level nodes with 10 children each: 80 nodes, the first seven keep their children.
  Map grid;
  for (std::size_t i = 0; i < 10; ++i) {
    Map kids;
    for (std::size_t k = 0; k < 10; ++k) kids.push_back(node(word(24 + i * 10 + k)));
    grid.push_back(node(word(i), kids));
  }
  auto g = normalize_mind_map(grid);
  EXPECT_EQ(count_mind_map_nodes(g), 80u);
  ASSERT_EQ(g.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(g[i].children.size(), i < 7 ? 10u : 0u) << i;
  EXPECT_EQ(g[6].children[9].label, word(24 + 69));

  // Deeper levels are cut first and later parts of the deepest level go first.
  Map deep;
  for (std::size_t i = 0; i < 3; ++i) {
    Map kids;
    for (std::size_t k = 0; k < 10; ++k) {
      Map grand;
      for (std::size_t j = 0; j < 5; ++j) grand.push_back(node(word(100 + i * 100 + k * 10 + j)));
      kids.push_back(node(word(24 + i * 10 + k), grand));
    }
    deep.push_back(node(word(i), kids));
  }
  auto d = normalize_mind_map(deep);
  EXPECT_EQ(count_mind_map_nodes(d), 80u);  // 3 + 30 + 47 grandchildren
  EXPECT_EQ(d[0].children[0].children.size(), 5u);
  EXPECT_EQ(d[2].children[9].children.size(), 0u);
}

TEST(MindMap, CountAndStructureCap) {
  EXPECT_EQ(count_mind_map_nodes({}), 0u);
  EXPECT_EQ(mind_map_structure_cap({}), 20);
  EXPECT_EQ(mind_map_structure_cap({node("a")}), 30);
  Map leaves;
  for (std::size_t i = 0; i < 5; ++i) leaves.push_back(node(word(i)));
  EXPECT_EQ(mind_map_structure_cap(leaves), 46);
  // 14 nodes, 5 branching nodes, depth 5 reach the top of 120.
  Map big = {node("a", {node("b", {node("c", {node("d", {node("e"), node("f")}), node("g")}), node("h")}),
                        node("i", {node("j"), node("k")}), node("l"), node("m")}),
             node("n")};
  std::size_t count = 0, branching = 0;
  int deepest = 0;
  mind_map_stats(big, 1, count, deepest, branching);
  EXPECT_EQ(count, 14u);
  EXPECT_EQ(deepest, 5);
  EXPECT_EQ(branching, 5u);
  EXPECT_EQ(mind_map_structure_cap(big), 120);
}

}  // namespace
