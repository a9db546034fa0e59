/*
 * Holds the JSON side of the stored task list. One field table drives both directions: the two
 * readers turn text into tasks through it and the writer turns them back, so a renamed key changes
 * how stored lists read. The readers differ in how a failure shows.
 */
#include "records/action_item.h"

namespace vorda::records {

const json::Record<ActionItem>& json_record(const ActionItem*) {
  using A = ActionItem;
  // `text` and `done` carry no json::defaulted, so {"text":"Call","done":false} is the least that
  // reads; the other ten members then stay empty.
  static const json::Record<A> r{"ActionItem",
                                 {
                                     json::field("text", &A::text),
                                     json::field("done", &A::done),
                                     json::field("status", &A::status, json::defaulted),
                                     json::field("brief", &A::brief, json::defaulted),
                                     json::field("kind", &A::kind, json::defaulted),
                                     json::field("checklist", &A::checklist, json::defaulted),
                                     json::field("evidence", &A::evidence, json::defaulted),
                                     json::field("pack_focus", &A::pack_focus, json::defaulted),
                                     json::field("pack_freedom", &A::pack_freedom, json::defaulted),
                                     json::field("pack_do", &A::pack_do, json::defaulted),
                                     json::field("pack", &A::pack, json::defaulted),
                                     json::field("owner", &A::owner, json::defaulted),
                                 }};
  return r;
}

Result<std::vector<ActionItem>> parse_action_items_json(std::string_view text) {
  return json::from_text<std::vector<ActionItem>>(text);
}

std::vector<ActionItem> action_items_for_display(std::string_view text) {
  // Unreadable text and a stored "[]" look the same here, so this result must not be written back.
  return json::from_text_or<std::vector<ActionItem>>(text, {});
}

std::string action_items_to_json(const std::vector<ActionItem>& items) { return json::to_text(items); }

}  // namespace vorda::records
