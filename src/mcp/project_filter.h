// The project filter shared by the MCP tools: an agent's project reference (id, name or
// alias, any letter case) becomes the id of a stored project.
#pragma once

#include <optional>
#include <string>

#include "store/db.h"
#include "util/result.h"

namespace vorda::mcp {

// None for an absent or blank reference (no filter); the id of the first project whose id
// equals the trimmed reference exactly, else of the first project (in list order) whose
// name or alias equals it after trimming and lower-casing; else the error
// "unknown project '{}'; known projects: {}" naming every project.
Result<std::optional<std::string>> resolve_project(store::Db& db, const std::optional<std::string>& reference);

}  // namespace vorda::mcp
