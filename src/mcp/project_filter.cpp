/*
 * Turns a project reference into a stored id with one read of the project list and two passes over
 * it, exact ids first and normalized names and aliases second, so a name can't shadow another
 * project's id.
 */
#include "mcp/project_filter.h"

#include <fmt/format.h>

#include "taskstore/projects.h"
#include "util/text.h"

namespace vorda::mcp {

Result<std::optional<std::string>> resolve_project(store::Db& db, const std::optional<std::string>& reference) {
  if (!reference) return std::optional<std::string>();
  std::string wanted = text::trim(*reference);
  if (wanted.empty()) return std::optional<std::string>();

  auto projects = taskstore::list_projects(db);
  if (!projects.ok()) return std::move(projects).take_error();

  for (const auto& p : *projects)
    if (p.id == wanted) return std::optional<std::string>(p.id);

  std::string key = text::normalize(wanted);
  // An earlier project's alias wins over a later project's name, since each project is tested
  // whole before the next.
  for (const auto& p : *projects) {
    if (text::normalize(p.name) == key) return std::optional<std::string>(p.id);
    for (const auto& alias : p.aliases)
      if (text::normalize(alias) == key) return std::optional<std::string>(p.id);
  }

  std::vector<std::string> names;
  for (const auto& p : *projects) names.push_back(p.name);
  return err(fmt::format("unknown project '{}'; known projects: {}", wanted, fmt::join(names, ", ")));
}

}  // namespace vorda::mcp
