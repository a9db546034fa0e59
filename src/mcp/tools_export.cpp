// vorda_export_note: one note as a document, a readable Markdown note or a planning brief
// for another AI (the default), sent as the bare text.
#include "mcp/server.h"
#include "mcp/tools.h"
#include "tasks/note_export.h"

namespace vorda::mcp {

ToolOutcome tool_export_note(const McpServer& server, const nlohmann::json& args) {
  auto params = export_note_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  // The kind is read before the note is looked for.
  auto kind = tasks::parse_export_kind(params->format.value_or("agent"));
  if (!kind.ok()) return ToolAnswer::error(kind.error());
  auto exported = tasks::build_note_export(*server.db, params->id, *kind);
  if (!exported.ok()) return ToolAnswer::error("export failed: " + exported.error());
  return ToolAnswer::plain_text(std::move(exported->markdown));
}

}  // namespace vorda::mcp
