// Records for the engine's own tests: the system's records, and one of numbers and
// left-out fields that no system record has in this form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "records/action_item.h"
#include "records/chat.h"
#include "records/nested.h"
#include "records/settings.h"

namespace jt {

// The system's own records, so the rules are checked on the real tables.
using vorda::records::ActionItem;
using vorda::records::CatchupAnswer;
using vorda::records::ChatTurn;
using vorda::records::ChecklistItem;
using vorda::records::JobPick;
using vorda::records::MindMapNode;
using vorda::records::NoteProposal;
using vorda::records::Pair;
using vorda::records::ThinkJobs;
using vorda::records::ThinkRule;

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
