#include "taskstore/stages.h"

#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "taskstore/action_edits.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::taskstore {

using store::Conn;
using store::Row;

namespace {

// The setting as a JSON object: the empty object when nothing is stored (no row, empty
// text); none when the text is unreadable (invalid, or another kind of value).
std::optional<nlohmann::json> stages_object(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return nlohmann::json::object();
  auto parsed = json::parse(*stored);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// The stored text as it is, bytes that are not UTF-8 included (they make it unreadable, not
// an error).
std::optional<std::string> read_stages_setting(Conn& c) {
  return c.query_opt(
      "SELECT CAST(value AS BLOB) FROM settings WHERE key=?1",
      [](const Row& r) {
        store::Blob bytes = r.is_null(0) ? store::Blob{} : r.blob(0);
        return std::string(bytes.begin(), bytes.end());
      },
      std::string(kTaskStagesKey));
}

// Keeps an unreadable stored value byte for byte under a setting of its own,
// "task_stages.unreadable.{time}", before a save writes over it. Earlier kept copies stay:
// a time already taken is moved on by a nanosecond.
// Answers the key.
std::string keep_unreadable(Conn& c, const std::string& stored) {
  timefmt::TimePoint at = timefmt::now();
  std::string key;
  for (;; at += std::chrono::nanoseconds(1)) {
    key = std::string(kUnreadableStagesPrefix) + timefmt::rfc3339(at);
    if (c.query_int("SELECT COUNT(*) FROM settings WHERE key=?1", key) == 0) break;
  }
  c.execute("INSERT INTO settings (key, value) VALUES (?1, ?2)", key, stored);
  return key;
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
  auto stored = db.run([](Conn& c) -> Result<std::optional<std::string>> { return read_stages_setting(c); });
  if (!stored.ok()) return std::move(stored).take_error();
  if (auto entry = usable_entry(stages_object(*stored).value_or(nlohmann::json::object()), key)) {
    return std::move(*entry);
  }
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
  std::string kept_under;
  Status saved = db.transact([&](Conn& c) -> Status {
    const std::optional<std::string> stored = read_stages_setting(c);
    std::optional<nlohmann::json> read = stages_object(stored);
    if (!read) kept_under = keep_unreadable(c, *stored);
    nlohmann::json object = read ? std::move(*read) : nlohmann::json::object();
    object[key] = json::to_value(stages);
    c.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2)\n"
        "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
        std::string(kTaskStagesKey), json::dump(object));
    return {};
  });
  if (!saved.ok()) return std::move(saved).take_error();
  if (!kept_under.empty()) {
    log::get("taskstore")->warn("the stored task stages could not be read; kept them under {} and saved anew", kept_under);
  }
  return stages;
}

}  // namespace vorda::taskstore
