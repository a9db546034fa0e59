// Task packs: what an action item carries to become agent-ready (a focus, a freedom text,
// steps and the last drafted work order). `enrich_task_pack` reads the model's pack reply,
// stores what it found on the action item and redrafts the work order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::tasks {

// The string elements of a JSON array, trimmed, the non-empty ones, the first `n`; elements
// of other types are skipped. Anything but an array gives none.
std::vector<std::string> string_items(const nlohmann::json& array, std::size_t n);

// The focus, freedom and steps read from one object of a pack reply: "focus" (else
// "done_when"), "freedom" (else "constraints"), "do" (else "steps", at most 6). Only the
// first key of each pair that is present counts, even when it holds no usable value.
struct PackFields {
  std::string focus{};
  std::string freedom{};
  std::vector<std::string> steps{};
  bool empty() const { return focus.empty() && freedom.empty() && steps.empty(); }
};
PackFields read_pack_fields(const nlohmann::json& object);

// Stores the last usable object of the reply (its JSON objects read from the last back to
// the first) on the matching action items, then redrafts the work order, which stores the
// new prompt as the pack text. No reply, or none usable, only redrafts. The only errors are
// those of `draft_action_prompt`.
Result<records::WorkOrder> enrich_task_pack(store::Db& db, const std::string& note_id, std::string_view task_text,
                                            const std::optional<std::string>& reply);

}  // namespace vorda::tasks
