// Records declared for the engine's own tests: shaped like the system's records, so the
// rules are checked on realistic tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace jt {

struct Pair {
  std::string from;
  std::string to;
  bool operator==(const Pair&) const = default;
};
const vorda::json::Record<Pair>& json_record(const Pair*);

struct ChecklistItem {
  std::string text;
  bool done = false;
  bool operator==(const ChecklistItem&) const = default;
};
const vorda::json::Record<ChecklistItem>& json_record(const ChecklistItem*);

struct CatchupAnswer {
  std::string question;
  std::string answer;
  bool operator==(const CatchupAnswer&) const = default;
};
const vorda::json::Record<CatchupAnswer>& json_record(const CatchupAnswer*);

struct ActionItem {
  std::string text;
  bool done = false;
  std::string status;
  std::vector<CatchupAnswer> brief;
  std::string kind;
  std::vector<ChecklistItem> checklist;
  std::string evidence;
  std::string pack_focus;
  std::string pack_freedom;
  std::vector<std::string> pack_do;
  std::string pack;
  std::string owner;
  bool operator==(const ActionItem&) const = default;
};
const vorda::json::Record<ActionItem>& json_record(const ActionItem*);

struct ThinkRule {
  std::string id;
  std::string text;
  bool enabled = true;
  bool operator==(const ThinkRule&) const = default;
};
const vorda::json::Record<ThinkRule>& json_record(const ThinkRule*);

struct JobPick {
  std::string source;
  std::string model;
  bool operator==(const JobPick&) const = default;
};
const vorda::json::Record<JobPick>& json_record(const JobPick*);

struct ThinkJobs {
  JobPick organize, chat, dictation, transcribe;
};
const vorda::json::Record<ThinkJobs>& json_record(const ThinkJobs*);

struct MindMapNode {
  std::string label;
  std::vector<MindMapNode> children;
  bool operator==(const MindMapNode&) const = default;
};
const vorda::json::Record<MindMapNode>& json_record(const MindMapNode*);

struct NoteProposal {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::vector<ActionItem>> action_items;
  std::optional<std::vector<MindMapNode>> mind_map;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> category;
};
const vorda::json::Record<NoteProposal>& json_record(const NoteProposal*);

struct ChatTurn {
  std::string role;
  std::string text;
  std::optional<NoteProposal> proposal;
};
const vorda::json::Record<ChatTurn>& json_record(const ChatTurn*);

// Numbers of every width, an optional without a default, and fields left out when empty.
struct Numbers {
  std::int64_t i64 = 0;
  std::int32_t i32 = 0;
  std::uint8_t u8 = 0;
  std::uint64_t u64 = 0;
  double f64 = 0;
  std::optional<std::int32_t> maybe;
  std::string note;                  // left out when empty
  std::optional<Pair> pair;          // left out when absent
};
const vorda::json::Record<Numbers>& json_record(const Numbers*);

}  // namespace jt
