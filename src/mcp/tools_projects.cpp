// vorda_projects, vorda_add_project, vorda_update_project, vorda_remove_project.
#include "mcp/server.h"
#include "mcp/tools.h"
#include "taskstore/projects.h"
#include "util/input_bounds.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

// An unset brain is written as null, not left out, so the member stays in the answer.
json brain_value(const std::optional<std::string>& brain) { return brain ? json(*brain) : json(nullptr); }

json project_object(const taskstore::ProjectRow& p) {
  return {{"aliases", p.aliases}, {"brainId", brain_value(p.brainId)}, {"color", p.color},
          {"id", p.id},           {"name", p.name},                     {"noteCount", p.noteCount}};
}

// The error answer of more aliases than a project keeps (every later name is compared with
// each of them); none within the bound.
std::optional<ToolAnswer> too_many_aliases(const std::optional<std::vector<std::string>>& aliases) {
  // An absent list counts as 0 aliases.
  auto problem = bounds::list_problem(aliases ? aliases->size() : 0, "aliases");
  if (!problem) return std::nullopt;
  return ToolAnswer::error(*problem);
}

}  // namespace

// A store that cannot be read gives an error, so an empty "projects" array means that the store
// returned no rows.
ToolOutcome tool_projects(const McpServer& server, const json&) {
  auto rows = taskstore::list_projects(*server.db);
  if (!rows.ok()) return ToolAnswer::error(rows.error());
  json list = json::array();
  for (const auto& p : *rows) list.push_back(project_object(p));
  return ToolAnswer::json({{"projects", std::move(list)}});
}

ToolOutcome tool_add_project(const McpServer& server, const json& args) {
  auto params = add_project_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  // Checked before the insert, so a list over the bound is refused with nothing written.
  if (auto over = too_many_aliases(params->aliases)) return std::move(*over);
  // Absent aliases are passed as an empty list.
  auto row = taskstore::insert_project(*server.db, params->name, params->aliases.value_or(std::vector<std::string>{}),
                                       taskstore::kScopeMine);
  if (!row.ok()) return ToolAnswer::error(row.error());
  // The members come from the row the store returned, not from the arguments, so the caller sees
  // what the store reports.
  return ToolAnswer::json(
      {{"aliases", row->aliases}, {"color", row->color}, {"created", true}, {"id", row->id}, {"name", row->name}});
}

ToolOutcome tool_update_project(const McpServer& server, const json& args) {
  auto params = update_project_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  if (auto over = too_many_aliases(params->aliases)) return std::move(*over);
  // An absent alias list reaches the store as an empty one, while name and brain_id are handed on
  // as they were parsed.
  auto row = taskstore::update_project_row(*server.db, params->id, params->name,
                                           params->aliases.value_or(std::vector<std::string>{}), params->brain_id);
  if (!row.ok()) return ToolAnswer::error(row.error());
  return ToolAnswer::json({{"aliases", row->aliases},
                           {"brainId", brain_value(row->brainId)},
                           {"id", row->id},
                           {"name", row->name},
                           {"updated", true}});
}

ToolOutcome tool_remove_project(const McpServer& server, const json& args) {
  auto params = remove_project_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  // delete_project hands back only success or an error here, so the answer repeats the id from the
  // arguments; "removed" is written only after the store has reported success.
  auto done = taskstore::delete_project(*server.db, params->id);
  if (!done.ok()) return ToolAnswer::error(done.error());
  return ToolAnswer::json({{"id", params->id}, {"removed", true}});
}

}  // namespace vorda::mcp
