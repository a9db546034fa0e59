#include "mcp/server_info.h"

#include <string>

namespace vorda::mcp {

const std::string_view kInstructions =
    "vorda is the user's offline AI note-taker: it records speech, transcribes it locally, and organizes it into "
    "notes with mind maps and a knowledge graph. READ tools: vorda_search, vorda_get_note, vorda_export_note, "
    "vorda_draft_action_prompt, vorda_task_pack, vorda_recent, vorda_live_context, vorda_open_actions, vorda_graph, "
    "vorda_brains, vorda_projects, vorda_ask. WRITE tools (use only when the user asks): vorda_save_note, "
    "vorda_complete_action, vorda_connect_brain, vorda_reindex_brain, vorda_update_note_tags, vorda_set_note_pinned, "
    "vorda_trash_note, vorda_set_action_status, vorda_dismiss_action, vorda_add_project, vorda_update_project, "
    "vorda_remove_project, vorda_remove_brain. Use vorda_live_context to see what the user said out loud recently, "
    "including the last hour while Voice is on.";

namespace {

// "YYYY-MM-DD": four digits, a dash, two digits, a dash, two digits.
bool is_date_version(std::string_view v) {
  if (v.size() != 10) return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? v[i] != '-' : (v[i] < '0' || v[i] > '9')) return false;
  }
  return true;
}

}  // namespace

std::string_view choose_protocol_version(std::string_view requested) {
  // Only a version of the date form can be one the server speaks; any other text is never
  // echoed back as if it were.
  if (!is_date_version(requested)) return kLatestProtocolVersion;
  return requested < kLatestProtocolVersion ? requested : kLatestProtocolVersion;
}

ordered_json server_info() {
  ordered_json info = ordered_json::object();
  info["protocolVersion"] = std::string(kLatestProtocolVersion);
  info["capabilities"] = ordered_json{{"tools", ordered_json::object()}};
  info["serverInfo"] = ordered_json{{"name", std::string(kServerName)}, {"version", VORDA_VERSION}};
  info["instructions"] = std::string(kInstructions);
  return info;
}

}  // namespace vorda::mcp
