// The two records that team sync exchanges with the team sync service: a team project and
// one task card of a team project. Pushed as JSON objects whose members stand in the byte
// order of their keys; read from the pull reply in object or positional form.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "json/record.h"
#include "util/result.h"

namespace vorda::integrations {

struct SharedProject {
  std::string remote_id{};
  std::string name{};
  std::string color{};
  std::string updated_at{};
  bool operator==(const SharedProject&) const = default;
};

struct SharedTask {
  std::string remote_id{};
  std::string text{};
  std::string status{};
  std::string kind{};
  std::string project_remote_id{};
  std::string owner{};  // absent reads as the empty text
  std::string updated_at{};
  bool operator==(const SharedTask&) const = default;
};

const ::vorda::json::Record<SharedProject>& json_record(const SharedProject*);
const ::vorda::json::Record<SharedTask>& json_record(const SharedTask*);

// The pushed forms: every field as a JSON string, members in byte order of their keys.
nlohmann::json shared_project_to_value(const SharedProject& p);
nlohmann::json shared_task_to_value(const SharedTask& t);

// A whole list from the pull reply: an array whose every element reads as the record; the
// first element that does not read fails the list.
Result<std::vector<SharedTask>> shared_tasks_from_value(const nlohmann::json& value);
Result<std::vector<SharedProject>> shared_projects_from_value(const nlohmann::json& value);

}  // namespace vorda::integrations
