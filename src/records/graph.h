// Graphs that users and agents browse, and the columns of the task boards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "util/result.h"

namespace vorda::records {

struct NoteLink {
  std::string src{};
  std::string dst{};
  std::string label{};
  double strength = 0.0;
  bool operator==(const NoteLink&) const = default;
};

struct BrainNode {
  std::string id{};
  std::string label{};
  std::string kind{};
  std::optional<std::string> refId{};
  std::optional<std::string> summary{};
  std::vector<std::string> tags{};
  std::optional<std::string> group{};
  std::optional<std::int64_t> confidence{};
  bool operator==(const BrainNode&) const = default;
};

struct TaskStage {
  std::string id{};
  std::string title{};
  bool operator==(const TaskStage&) const = default;
};

// Written only: one node of the knowledge-graph tree with everything below it.
struct GraphNode {
  std::string id{};
  std::string label{};
  std::string kind{};
  std::optional<std::string> note_id{};
  std::optional<std::int64_t> confidence{};
  std::optional<std::string> summary{};
  std::vector<std::string> tags{};
  std::vector<GraphNode> children{};
  bool operator==(const GraphNode&) const = default;
};

// Written only.
struct BrainGraph {
  std::vector<BrainNode> nodes{};
  std::vector<NoteLink> links{};
  bool operator==(const BrainGraph&) const = default;
};

// Written only.
struct BrainRow {
  std::string id{};
  std::string name{};
  std::string kind{};
  std::string source{};
  std::string status{};
  std::int64_t node_count = 0;
  bool operator==(const BrainRow&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<NoteLink>& json_record(const NoteLink*);
const json::Record<BrainNode>& json_record(const BrainNode*);
const json::Record<TaskStage>& json_record(const TaskStage*);
const json::Record<GraphNode>& json_record(const GraphNode*);
const json::Record<BrainGraph>& json_record(const BrainGraph*);
const json::Record<BrainRow>& json_record(const BrainRow*);

}  // namespace vorda::records
