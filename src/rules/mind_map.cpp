/*
 * Merges and trims trees of labelled nodes. Merging matches nodes by equal topic key, while
 * folding siblings uses the looser same_topic_title, so merge_mind_maps joins exact matches first
 * and leaves near-duplicates to normalize_mind_map. That one folds before it cuts, so that
 * duplicates do not use up places under the limits.
 */
#include "rules/mind_map.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>

#include "rules/similarity.h"
#include "util/text.h"

namespace vorda::rules {
namespace {

std::size_t trimmed_length(const std::string& label) { return text::trim_view(label).size(); }

}  // namespace

MindMapNode merge_mind_map_node(const MindMapNode& kept, const MindMapNode& incoming) {
  MindMapList children = kept.children;
  for (const auto& c : incoming.children) {
    std::string key = topic_key(c.label);
    // The search also covers children appended earlier in this loop, so two incoming children with
    // the same key end up in one node.
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const MindMapNode& x) { return topic_key(x.label) == key; });
    if (it != children.end()) {
      *it = merge_mind_map_node(*it, c);
    } else {
      children.push_back(c);
    }
  }
  MindMapNode out;
  // Trimming serves only the comparison; the winning label is copied with its outer spaces.
  out.label = trimmed_length(incoming.label) > trimmed_length(kept.label) ? incoming.label : kept.label;
  out.children = std::move(children);
  return out;
}

MindMapList dedupe_mind_map_siblings(const MindMapList& map) {
  MindMapList out;
  for (const auto& n : map) {
    // Compares with the label as merged so far, which may be a longer one taken from an earlier
    // sibling, so the order of siblings can matter.
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const MindMapNode& k) { return same_topic_title(k.label, n.label); });
    if (it != out.end()) {
      *it = merge_mind_map_node(*it, n);
    } else {
      out.push_back(n);
    }
  }
  // Must follow the loop above: a fold brings two sets of children under one node, and only then
  // can their near-duplicates meet.
  for (auto& node : out) node.children = dedupe_mind_map_siblings(node.children);
  return out;
}

MindMapList normalize_mind_map(const MindMapList& map) {
  // The queue and the kept entries hold pointers into this copy, so it must stay alive and
  // unchanged until the labels are copied out.
  MindMapList deduped = dedupe_mind_map_siblings(map);

  struct Queued {
    const MindMapNode* node;
    int level;
    std::optional<std::size_t> parent;
  };
  struct Kept {
    const std::string* label;
    std::optional<std::size_t> parent;
    std::vector<std::size_t> children;
  };
  std::deque<Queued> queue;
  for (std::size_t i = 0; i < deduped.size() && i < kMindMapMaxTop; ++i) queue.push_back({&deduped[i], 1, std::nullopt});
  std::vector<Kept> kept;
  // Breadth first, so deep nodes are dropped before shallow ones: 10 top nodes with 10 children
  // each keep all 10 tops and the children of the first seven.
  while (!queue.empty() && kept.size() < kMindMapMaxNodes) {
    Queued q = queue.front();
    queue.pop_front();
    std::size_t p = kept.size();
    kept.push_back({&q.node->label, q.parent, {}});
    if (q.parent) kept[*q.parent].children.push_back(p);
    // Level 4 still queues its children; a node at level 5 queues none and becomes a leaf.
    if (q.level <= kMindMapMaxLevel - 1) {
      const auto& ch = q.node->children;
      for (std::size_t i = 0; i < ch.size() && i < kMindMapMaxChildren; ++i) queue.push_back({&ch[i], q.level + 1, p});
    }
  }

  // Rebuild from the deepest kept entries up: every child comes after its parent in `kept`.
  std::vector<MindMapNode> built(kept.size());
  for (std::size_t i = kept.size(); i-- > 0;) {
    built[i].label = *kept[i].label;
    built[i].children.reserve(kept[i].children.size());
    for (std::size_t c : kept[i].children) built[i].children.push_back(std::move(built[c]));
  }
  MindMapList out;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!kept[i].parent) out.push_back(std::move(built[i]));
  return out;
}

MindMapList merge_mind_maps(const MindMapList& existing, const MindMapList& incoming) {
  // An empty side still goes through normalizing, so the limits hold for this result too.
  if (existing.empty()) return normalize_mind_map(incoming);
  if (incoming.empty()) return normalize_mind_map(existing);
  MindMapList merged = existing;
  for (const auto& n : incoming) {
    std::string key = topic_key(n.label);
    auto it = std::find_if(merged.begin(), merged.end(), [&](const MindMapNode& m) { return topic_key(m.label) == key; });
    if (it != merged.end()) {
      *it = merge_mind_map_node(*it, n);
    } else {
      merged.push_back(n);
    }
  }
  return normalize_mind_map(merged);
}

std::size_t count_mind_map_nodes(const MindMapList& map) {
  std::size_t n = 0;
  for (const auto& node : map) n += 1 + count_mind_map_nodes(node.children);
  return n;
}

void mind_map_stats(const MindMapList& map, int level, std::size_t& count, int& deepest, std::size_t& branching) {
  for (const auto& node : map) {
    ++count;
    deepest = std::max(deepest, level);
    if (node.children.size() > 1) ++branching;
    mind_map_stats(node.children, level + 1, count, deepest, branching);
  }
}

int mind_map_structure_cap(const MindMapList& map) {
  std::size_t n = 0, b = 0;
  int d = 0;
  mind_map_stats(map, 1, n, d, b);
  auto capped = [](std::size_t v, std::size_t factor, std::size_t limit) {
    return static_cast<int>(std::min(v * factor, limit));
  };
  // 12 nodes, 3 of them branching, 3 levels deep: 48 + 12 + 18 = 78, so the cap is 98. An empty
  // map gives 20.
  int s = capped(n, 4, 55) + capped(b, 4, 20) + std::min(6 * d, 25);
  return s + 20;
}

}  // namespace vorda::rules
