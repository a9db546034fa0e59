// vorda_open_actions, vorda_complete_action, vorda_dismiss_action, vorda_set_action_status,
// vorda_draft_action_prompt and vorda_task_pack.
#include <map>

#include "mcp/project_filter.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "tasks/work_orders.h"
#include "taskstore/action_edits.h"
#include "taskstore/action_list.h"
#include "taskstore/dismissals.h"
#include "util/text.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

// Applies only when the call gives no limit; a given limit is clamped to 1 through kMaxOpenLimit
// instead.
constexpr std::uint64_t kDefaultOpenLimit = 50;
constexpr std::uint64_t kMaxOpenLimit = 200;
constexpr const char* kNoProjectBucket = "(no project)";
constexpr const char* kOpenActionsHint =
    "total_open is the real Tasks-board count. Use project + limit to inspect slices; mark done with "
    "vorda_complete_action { note_id, text }.";

// Each field is copied into a string of its own, so a row stays valid after the visitor has
// returned and the card is gone.
json action_row(const taskstore::ActionCard& t) {
  return {{"action", std::string(t.text)},
          {"note_id", std::string(t.noteId)},
          {"note_title", std::string(t.noteTitle)},
          {"project_id", std::string(t.projectId)},
          {"status", std::string(t.status)}};
}

// The work order of one action as the bare prompt text; a failure behind the tool's prefix.
// An action the note does not hold is refused as the other action tools refuse it: a work
// order made up for a mistyped text would read as a real task.
ToolOutcome work_order_prompt(const McpServer& server, const json& args, std::string_view failure_prefix) {
  // Both work order tools read the same parameter record, and a bad record returns here, before
  // the prefix is used, so parameter errors never carry it.
  auto params = draft_action_prompt_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  auto order =
      tasks::draft_action_prompt(*server.db, params->id, params->action_text, tasks::UnknownTask::Refuse);
  if (!order.ok()) return ToolAnswer::error(std::string(failure_prefix) + order.error());
  return ToolAnswer::plain_text(std::move(order->prompt));
}

}  // namespace

ToolOutcome tool_open_actions(const McpServer& server, const json& args) {
  auto params = open_actions_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  // No limit gives 50, 0 gives 1 and 500 gives 200. The answer's "limit" field reports this
  // clamped value, not the one asked for.
  const std::uint64_t limit = std::clamp<std::uint64_t>(params->limit.value_or(kDefaultOpenLimit), 1, kMaxOpenLimit);

  // A project that cannot be resolved ends the call rather than widening it to the whole board; an
  // empty optional means no filter.
  auto project = resolve_project(*server.db, params->project);
  if (!project.ok()) return ToolAnswer::error(project.error());
  const std::optional<std::string>& filter = *project;

  // A board that cannot be read fails the call: an empty answer would claim that nothing is open.
  std::size_t total = 0;
  // The transparent comparator lets find() take a string_view, so a string is built only when a
  // bucket is first seen.
  std::map<std::string, std::int64_t, std::less<>> counts;  // byte order of the bucket names
  json rows = json::array();
  Status listed = taskstore::visit_actions(*server.db, [&](const taskstore::ActionCard& t) {
    // Done cards and cards of other projects drop out before anything is counted, so the total,
    // the buckets and the rows all describe the same set.
    if (t.done || (filter && t.projectId != *filter)) return;
    ++total;
    // A project id of nothing but whitespace counts as no project. Trimming serves this test only:
    // the bucket is otherwise keyed by the id as stored.
    const std::string_view bucket = text::trim_view(t.projectId).empty() ? kNoProjectBucket : t.projectId;
    if (auto at = counts.find(bucket); at != counts.end()) {
      ++at->second;
    } else {
      counts.emplace(std::string(bucket), 1);
    }
    // The limit caps the rows alone, and the visit goes on past it: with 120 open actions and a
    // limit of 50, total_open is 120 and returned is 50. The rows kept are the first ones in
    // visiting order.
    if (rows.size() < limit) rows.push_back(action_row(t));
  });
  if (!listed.ok()) return ToolAnswer::error(listed.error());

  json by_project = json::object();
  for (const auto& [bucket, n] : counts) by_project[bucket] = n;
  // Must be read before the answer is built, because rows is moved into it ahead of the "returned"
  // field and would no longer give its count.
  const std::size_t returned = rows.size();
  return ToolAnswer::json({{"counts_by_project", std::move(by_project)},
                           {"hint", kOpenActionsHint},
                           {"limit", limit},
                           {"open_actions", std::move(rows)},
                           {"project_filter", filter ? json(*filter) : json(nullptr)},
                           {"returned", returned},
                           {"total_open", total}});
}

// Takes the same store path as tool_set_action_status, with the status fixed to "done".
ToolOutcome tool_complete_action(const McpServer& server, const json& args) {
  auto params = complete_action_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  auto done = taskstore::set_note_action_status(*server.db, params->note_id, params->text, "done");
  if (!done.ok()) return ToolAnswer::error(done.error());
  return ToolAnswer::json({{"action", params->text}, {"completed", true}, {"note_id", params->note_id}});
}

// Dismissing goes through a store call of its own and sets no status here. As in the other edits,
// the answer echoes the call's own arguments once the store reports success.
ToolOutcome tool_dismiss_action(const McpServer& server, const json& args) {
  auto params = dismiss_action_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  auto done = taskstore::dismiss_note_action(*server.db, params->note_id, params->text);
  if (!done.ok()) return ToolAnswer::error(done.error());
  return ToolAnswer::json({{"action", params->text}, {"dismissed", true}, {"note_id", params->note_id}});
}

ToolOutcome tool_set_action_status(const McpServer& server, const json& args) {
  auto params = action_status_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  // The status is handed on as the parameter record holds it; if the store refuses it, the store's
  // text becomes the error.
  auto done = taskstore::set_note_action_status(*server.db, params->note_id, params->text, params->status);
  if (!done.ok()) return ToolAnswer::error(done.error());
  return ToolAnswer::json(
      {{"action", params->text}, {"note_id", params->note_id}, {"status", params->status}, {"updated", true}});
}

// Differs from tool_task_pack only in the prefix: a failure text X reaches the agent as "draft
// failed: X" here and as "task-pack failed: X" there.
ToolOutcome tool_draft_action_prompt(const McpServer& server, const json& args) {
  return work_order_prompt(server, args, "draft failed: ");
}

ToolOutcome tool_task_pack(const McpServer& server, const json& args) {
  return work_order_prompt(server, args, "task-pack failed: ");
}

}  // namespace vorda::mcp
