#include "tasks/task_packs.h"

#include "json/record.h"
#include "rules/answer_parse.h"
#include "tasks/work_orders.h"
#include "taskstore/action_edits.h"
#include "util/text.h"

namespace vorda::tasks {
namespace {

constexpr std::size_t kMaxPackSteps = 6;

// The value of the first of the two keys that is present, or null when neither is.
const nlohmann::json* first_present(const nlohmann::json& object, const char* key, const char* fallback) {
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  it = object.find(fallback);
  if (it != object.end()) return &*it;
  return nullptr;
}

std::string trimmed_string(const nlohmann::json* v) {
  if (!v || !v->is_string()) return {};
  return text::trim(v->get_ref<const std::string&>());
}

}  // namespace

std::vector<std::string> string_items(const nlohmann::json& array, std::size_t n) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& e : array) {
    if (out.size() >= n) break;
    if (!e.is_string()) continue;
    std::string t = text::trim(e.get_ref<const std::string&>());
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

PackFields read_pack_fields(const nlohmann::json& object) {
  PackFields f;
  if (!object.is_object()) return f;
  f.focus = trimmed_string(first_present(object, "focus", "done_when"));
  f.freedom = trimmed_string(first_present(object, "freedom", "constraints"));
  if (const auto* steps = first_present(object, "do", "steps")) f.steps = string_items(*steps, kMaxPackSteps);
  return f;
}

Result<records::WorkOrder> enrich_task_pack(store::Db& db, const std::string& note_id, std::string_view task_text,
                                            const std::optional<std::string>& reply) {
  if (reply) {
    const auto candidates = rules::json_object_candidates(*reply);
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      auto parsed = json::parse(*it);
      if (!parsed.ok()) continue;
      PackFields f = read_pack_fields(*parsed);
      if (f.empty()) continue;
      // A task the note does not hold, or a note gone meanwhile, keeps nothing; the work
      // order is drafted all the same and says so through its own checks.
      (void)taskstore::save_action_pack(db, note_id, task_text, f.focus, f.freedom, f.steps, "");
      break;
    }
  }
  return draft_action_prompt(db, note_id, task_text);
}

}  // namespace vorda::tasks
