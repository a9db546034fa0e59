/*
 * Decides whether a task stays by looking up its normalized text among the dismissed ones, which
 * must be normalized alike.
 */
#include "records/action_item.h"
#include "util/text.h"

namespace vorda::records {

std::string normalized_task_text(std::string_view text) { return text::normalize(text); }

bool action_not_dismissed(const DismissedTexts& dismissed, const ActionItem& item) {
  if (dismissed.empty()) return true;
  return !dismissed.contains(normalized_task_text(item.text));
}

}  // namespace vorda::records
