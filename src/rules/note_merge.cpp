/*
 * Combines a stored field with an incoming one, mostly in favour of what is stored. Texts are
 * compared as exact byte sequences, tasks by likeness and tags by their normalized form.
 */
#include "rules/note_merge.h"

#include <algorithm>

#include "rules/task_cluster.h"
#include "rules/title_clarity.h"
#include "util/text.h"

namespace vorda::rules {

std::string merge_title(std::string_view stored, std::string_view incoming) {
  if (text::is_blank(incoming)) return std::string(stored);
  // A stored title scoring exactly 34 still gives way.
  if (!text::is_blank(stored) && title_clarity_score(stored) > 34) return std::string(stored);
  return text::trim(incoming);
}

std::string merge_texts(std::string_view stored, std::string_view incoming) {
  std::string_view s = text::trim_view(stored), i = text::trim_view(incoming);
  if (s.empty()) return std::string(i);
  // Containment ignores word borders: "fix log" counts as present in "fix login".
  if (i.empty() || s.find(i) != std::string_view::npos) return std::string(s);
  if (i.find(s) != std::string_view::npos) return std::string(i);
  std::string out(s);
  out += "\n\n";
  out += i;
  return out;
}

std::string merge_body_capped(std::string_view stored, std::string_view incoming, std::size_t cap) {
  std::string_view i = text::trim_view(incoming);
  // Returns before the cap is applied, so the stored text comes back whole, with its outer spaces
  // and at any length.
  if (i.empty()) return std::string(stored);
  std::string merged;
  if (text::is_blank(stored)) {
    merged = std::string(i);
  } else if (stored.find(i) != std::string_view::npos) {
    merged = std::string(stored);
  } else {
    merged = text::trim_end(stored);
    merged += "\n\n---\n";
    merged += i;
  }
  if (text::char_count(merged) <= cap) return merged;
  std::size_t head = cap / 3;
  // A cap of 12000 gives a head of 4000 and a tail of 7980; with the 5 separator characters that
  // is 11985. The test keeps the unsigned subtraction from wrapping for a tiny cap.
  std::size_t tail = cap > head + 20 ? cap - head - 20 : 0;
  std::string out = text::cut_chars(merged, head);
  out += "\n\n\xE2\x80\xA6\n\n";
  out += text::last_chars(merged, tail);
  return out;
}

std::vector<records::ActionItem> merge_action_items(const std::vector<records::ActionItem>& stored,
                                                    const std::vector<records::ActionItem>& incoming) {
  std::vector<records::ActionItem> result = stored;
  for (const auto& item : incoming) {
    if (text::is_blank(item.text)) continue;
    auto it = std::find_if(result.begin(), result.end(),
                           [&](const records::ActionItem& r) { return tasks_look_alike(r, item); });
    if (it != result.end()) {
      merge_task_into(*it, item);
    } else {
      result.push_back(item);
    }
  }
  // The loop never compares stored tasks with each other; this pass does.
  return merge_similar_tasks(result);
}

std::vector<std::string> merge_tags(const std::vector<std::string>& stored, const std::vector<std::string>& incoming) {
  std::vector<std::string> result = stored;
  std::vector<std::string> keys;
  keys.reserve(stored.size() + incoming.size());
  for (const auto& t : stored) keys.push_back(text::normalize(t));
  for (const auto& tag : incoming) {
    std::string k = text::normalize(tag);
    if (k.empty() || std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
    // Copied before the move below, so that a repeat later in the incoming list is still
    // recognized.
    keys.push_back(k);
    result.push_back(std::move(k));
  }
  // Cuts from the end, so new tags go first: 14 stored and 3 new keep one new tag.
  if (result.size() > kMaxNoteTags) result.resize(kMaxNoteTags);
  return result;
}

}  // namespace vorda::rules
