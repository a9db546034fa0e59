// One task of a note. A note keeps its tasks as a JSON array in `action_items_json`;
// a task is identified within its note by its normalized text.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/record.h"
#include "records/nested.h"
#include "util/result.h"

namespace vorda::records {

struct ActionItem {
  std::string text{};                      // required
  bool done = false;                     // required
  std::string status{};
  std::vector<CatchupAnswer> brief{};
  std::string kind{};
  std::vector<ChecklistItem> checklist{};
  std::string evidence{};
  std::string pack_focus{};
  std::string pack_freedom{};
  std::vector<std::string> pack_do{};
  std::string pack{};
  std::string owner{};
  bool operator==(const ActionItem&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<ActionItem>& json_record(const ActionItem*);

// The stored list (`action_items_json`) from its text. A failed read is an error, never
// an empty list: no write may replace stored text that does not read.
Result<std::vector<ActionItem>> parse_action_items_json(std::string_view text);
// For display only: the stored list, or the empty list when the text does not read.
std::vector<ActionItem> action_items_for_display(std::string_view text);
// A list of tasks as compact JSON text; the empty list is "[]".
std::string action_items_to_json(const std::vector<ActionItem>& items);

// How a task is identified within its note: the text with Unicode white space trimmed
// from both ends, then fully lower-cased.
std::string normalized_task_text(std::string_view text);

// The normalized texts of the tasks dismissed from one note.
using DismissedTexts = std::unordered_set<std::string>;

// True when the task is to be kept: its normalized text was not dismissed.
bool action_not_dismissed(const DismissedTexts& dismissed, const ActionItem& item);

}  // namespace vorda::records
