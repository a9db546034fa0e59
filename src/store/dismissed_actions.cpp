/*
 * Filters a note's task list against its dismissed texts, loaded with one query into a set, so the
 * items need no query each.
 */
#include "store/dismissed_actions.h"

namespace vorda::store {

records::DismissedTexts note_dismissed_norms(Conn& c, const std::string& note_id) {
  records::DismissedTexts out;
  Stmt st = c.prepare("SELECT text_norm FROM dismissed_actions WHERE note_id=?1");
  st.bind(1, note_id);
  while (st.step()) out.insert(st.row().text(0));
  return out;
}

std::vector<records::ActionItem> drop_dismissed_actions(Conn& c, const std::string& note_id,
                                                        const std::vector<records::ActionItem>& items) {
  const records::DismissedTexts dismissed = note_dismissed_norms(c, note_id);
  // With nothing dismissed, the items are returned as a copy without checking each one.
  if (dismissed.empty()) return items;
  std::vector<records::ActionItem> out;
  out.reserve(items.size());
  for (const auto& item : items)
    if (records::action_not_dismissed(dismissed, item)) out.push_back(item);
  return out;
}

}  // namespace vorda::store
