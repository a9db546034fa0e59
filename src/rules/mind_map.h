// Tree operations that keep a note's mind map tidy and bounded: merging an incoming map into a
// stored one, folding near-duplicate siblings, cutting to the limits, and measuring.
// A normalized map has at most 10 top-level nodes, 10 children under any node, 5 levels and 80
// nodes. Inputs are never changed; every result is a new tree.
#pragma once

#include <cstddef>
#include <vector>

#include "records/nested.h"

namespace vorda::rules {

using records::MindMapNode;
using MindMapList = std::vector<MindMapNode>;

inline constexpr std::size_t kMindMapMaxTop = 10;
inline constexpr std::size_t kMindMapMaxChildren = 10;
inline constexpr int kMindMapMaxLevel = 5;
inline constexpr std::size_t kMindMapMaxNodes = 80;

// Children matched by equal topic key and merged recursively, unmatched ones appended; the
// label with the strictly longer trimmed byte length wins (the kept label on a tie).
MindMapNode merge_mind_map_node(const MindMapNode& kept, const MindMapNode& incoming);

// Near-duplicate siblings (same topic title) folded into the first of them, at every depth.
MindMapList dedupe_mind_map_siblings(const MindMapList& map);

// Deduplicated, then cut breadth first to the limits.
MindMapList normalize_mind_map(const MindMapList& map);

// Top-level nodes matched by equal topic key and merged, the rest appended; then normalized.
MindMapList merge_mind_maps(const MindMapList& existing, const MindMapList& incoming);

std::size_t count_mind_map_nodes(const MindMapList& map);

// Adds to the counters: nodes, the deepest level seen, nodes with more than one child.
void mind_map_stats(const MindMapList& map, int level, std::size_t& count, int& deepest, std::size_t& branching);

// A ceiling for the confidence of a mind map of this structure: 20 to 120.
int mind_map_structure_cap(const MindMapList& map);

}  // namespace vorda::rules
