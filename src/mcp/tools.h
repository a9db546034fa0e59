// The bodies of the MCP tools. Each takes the server (its store share and audio folder) and
// the call's arguments; a body with a parameter record reads it first and ends the call
// with the -32602 error when it cannot.
#pragma once

#include <nlohmann/json.hpp>

#include "mcp/router.h"

namespace vorda::mcp {

struct McpServer;

// Projects.
ToolOutcome tool_projects(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_add_project(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_update_project(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_remove_project(const McpServer& server, const nlohmann::json& args);

// What is new: the newest ready notes and sessions; what was said out loud lately.
ToolOutcome tool_recent(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_live_context(const McpServer& server, const nlohmann::json& args);

// Notes an agent files and edits: a new note, the trash flag, the pin, the tags.
ToolOutcome tool_save_note(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_trash_note(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_set_note_pinned(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_update_note_tags(const McpServer& server, const nlohmann::json& args);

// One recording part of a note, as Base64.
ToolOutcome tool_get_audio(const McpServer& server, const nlohmann::json& args);

// Notes by words and meaning, and the nodes of the stored brains.
ToolOutcome tool_search(const McpServer& server, const nlohmann::json& args);

// One note in full.
ToolOutcome tool_get_note(const McpServer& server, const nlohmann::json& args);

// One note as a Markdown document or an agent briefing, sent as the bare text.
ToolOutcome tool_export_note(const McpServer& server, const nlohmann::json& args);

// The task board: the open actions with their counts, and edits of one action.
ToolOutcome tool_open_actions(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_complete_action(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_dismiss_action(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_set_action_status(const McpServer& server, const nlohmann::json& args);
// The work order of one action, as the bare prompt text (two names, two failure prefixes).
ToolOutcome tool_draft_action_prompt(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_task_pack(const McpServer& server, const nlohmann::json& args);

// Brains: the list, one brain's graph, connecting, re-indexing and removing a folder brain.
ToolOutcome tool_brains(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_graph(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_connect_brain(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_reindex_brain(const McpServer& server, const nlohmann::json& args);
ToolOutcome tool_remove_brain(const McpServer& server, const nlohmann::json& args);

}  // namespace vorda::mcp
