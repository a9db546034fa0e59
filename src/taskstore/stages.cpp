#include "taskstore/stages.h"

#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "store/settings.h"
#include "taskstore/action_edits.h"
#include "util/text.h"

namespace vorda::taskstore {

using store::Conn;
using store::Row;

namespace {

// The setting as a JSON object; anything that is not one (no row, empty or invalid
// text, another kind of value) gives the empty object.
nlohmann::json stages_object(const std::optional<std::string>& stored) {
  if (!stored) return nlohmann::json::object();
  auto parsed = json::parse(*stored);
  if (!parsed.ok() || !parsed->is_object()) return nlohmann::json::object();
  return std::move(parsed).value();
}

std::optional<std::string> read_stages_setting(Conn& c) {
  return c.query_opt("SELECT value FROM settings WHERE key=?1", [](const Row& r) { return r.text(0); },
                     std::string(kTaskStagesKey));
}

// The board's stored stages when they are usable.
std::optional<std::vector<TaskStage>> usable_entry(const nlohmann::json& object, const std::string& key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  auto stages = json::from_value<std::vector<TaskStage>>(*it);
  if (!stages.ok() || stages->empty()) return std::nullopt;
  for (const auto& s : *stages)
    if (!is_status_id(s.id)) return std::nullopt;
  return std::move(stages).value();
}

}  // namespace

std::string board_key(std::string_view board_id) {
  std::string key = text::trim(board_id);
  if (key.empty()) return kGeneralBoardKey;
  return key;
}

std::vector<TaskStage> default_task_stages() {
  return {{"todo", "To Do"}, {"doing", "Doing"}, {"done", "Done"}};
}

std::vector<TaskStage> clean_task_stages(const std::vector<TaskStage>& stages) {
  std::vector<TaskStage> out;
  for (const auto& s : stages) {
    TaskStage t{text::trim(s.id), text::trim(s.title)};
    if (is_status_id(t.id) && !t.title.empty()) out.push_back(std::move(t));
  }
  return out;
}

Result<std::vector<TaskStage>> list_task_stages(store::Db& db, std::string_view board_id) {
  const std::string key = board_key(board_id);
  auto stored = store::get_setting(db, kTaskStagesKey);
  if (!stored.ok()) return std::move(stored).take_error();
  if (auto entry = usable_entry(stages_object(*stored), key)) return std::move(*entry);
  return default_task_stages();
}

Result<std::vector<TaskStage>> save_task_stages(store::Db& db, std::string_view board_id,
                                                const std::vector<TaskStage>& given) {
  std::vector<TaskStage> stages = clean_task_stages(given);
  if (stages.empty()) return err("a board needs at least one stage");
  std::unordered_set<std::string> seen;
  for (const auto& s : stages)
    if (!seen.insert(s.id).second) return err("duplicate stage '" + s.id + "'");
  const std::string key = board_key(board_id);

  // Read, change and write back under one lock hold and one transaction, so that saves
  // of two boards (from this process or the MCP process) never drop each other's entry.
  Status saved = db.transact([&](Conn& c) -> Status {
    nlohmann::json object = stages_object(read_stages_setting(c));
    object[key] = json::to_value(stages);
    c.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        std::string(kTaskStagesKey), json::dump(object));
    return {};
  });
  if (!saved.ok()) return std::move(saved).take_error();
  return stages;
}

}  // namespace vorda::taskstore
