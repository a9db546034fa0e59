// The small records that live inside larger ones: a step of a task's checklist, an
// answered catch-up question of a task, and a node of a note's mind map.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "json/record.h"
#include "util/result.h"

namespace vorda::records {

// One step of a task's checklist. `text` is required, `done` defaults to false.
struct ChecklistItem {
  std::string text{};
  bool done = false;
  bool operator==(const ChecklistItem&) const = default;
};

// One answered catch-up question of a task; both texts default to empty.
struct CatchupAnswer {
  std::string question{};
  std::string answer{};
  bool operator==(const CatchupAnswer&) const = default;
};

// One node of a mind map; a mind map is a list of root nodes.
struct MindMapNode {
  std::string label{};
  std::vector<MindMapNode> children{};
  bool operator==(const MindMapNode&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<ChecklistItem>& json_record(const ChecklistItem*);
const json::Record<CatchupAnswer>& json_record(const CatchupAnswer*);
const json::Record<MindMapNode>& json_record(const MindMapNode*);

using MindMap = std::vector<MindMapNode>;

// A stored mind map (`mind_map_json`) from its text. A failed read is an error, never
// an empty map, so callers can tell an empty map from a damaged one.
Result<MindMap> parse_mind_map_json(std::string_view text);
// A mind map as compact JSON text, the form of the `mind_map_json` columns.
std::string mind_map_to_json(const MindMap& map);

}  // namespace vorda::records
