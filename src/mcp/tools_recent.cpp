// vorda_recent and vorda_live_context: what is new, and what was said out loud lately.
#include <algorithm>
#include <chrono>

#include "json/writer.h"
#include "mcp/project_filter.h"
#include "mcp/server.h"
#include "mcp/tools.h"
#include "store/chunks.h"
#include "store/hear_log.h"
#include "store/notes.h"
#include "store/sessions.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::mcp {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultRecentLimit = 10;
constexpr std::uint64_t kMaxRecentLimit = 50;
constexpr std::int64_t kRecentSessions = 5;
constexpr std::uint64_t kDefaultWindowMinutes = 10;
constexpr std::uint64_t kMaxWindowMinutes = 720;

}  // namespace

ToolOutcome tool_recent(const McpServer& server, const json& args) {
  auto params = recent_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  const std::uint64_t limit = std::clamp<std::uint64_t>(params->limit.value_or(kDefaultRecentLimit), 1, kMaxRecentLimit);

  auto project = resolve_project(*server.db, params->project);
  if (!project.ok()) return ToolAnswer::error(project.error());

  // A listing that cannot be read fails the call: an empty list would claim there is nothing.
  auto listed_notes = store::newest_ready_notes(*server.db, limit, project.value());
  if (!listed_notes.ok()) return ToolAnswer::error(listed_notes.error());
  auto listed_sessions = store::list_recent_sessions(*server.db, kRecentSessions);
  if (!listed_sessions.ok()) return ToolAnswer::error(listed_sessions.error());

  // The answer's text written as it is read (the pretty form of {"notes": [...], "sessions":
  // [...]}, members in byte order): no value is built only to be written out and freed.
  vorda::json::PrettyWriter out;
  out.begin_object().key("notes").begin_array();
  for (const auto& n : *listed_notes) {
    out.begin_object()
        .key("category").string(n.category)
        .key("created_at").string(n.created_at)
        .key("id").string(n.id)
        .key("project_id").string(n.project_id)
        .key("summary").string(n.summary_preview)
        .key("tags").strings(n.tags)
        .key("title").string(n.title)
        .end_object();
  }
  out.end_array().key("sessions").begin_array();
  for (const auto& s : *listed_sessions) {
    out.begin_object()
        .key("duration_secs").integer(s.duration_secs)
        .key("id").string(s.id)
        .key("started_at").string(s.started_at)
        .key("status").string(s.status)
        .key("summary").string(s.summary)
        .key("title").string(s.title)
        .end_object();
  }
  out.end_array().end_object();
  return ToolAnswer::plain_text(out.take());
}

ToolOutcome tool_live_context(const McpServer& server, const json& args) {
  auto params = live_context_params_from_args(args);
  if (!params.ok()) return params_error(params.error());
  const std::uint64_t minutes =
      std::clamp<std::uint64_t>(params->minutes.value_or(kDefaultWindowMinutes), 1, kMaxWindowMinutes);

  const std::string cutoff =
      timefmt::rfc3339(timefmt::now() - std::chrono::seconds(static_cast<std::int64_t>(minutes) * 60));

  // A read that fails fails the call: an empty window would claim that nothing was said.
  auto heard = store::hear_log_since(*server.db, cutoff);
  if (!heard.ok()) return ToolAnswer::error(heard.error());
  std::vector<std::pair<std::string, std::string>> rows = std::move(heard.value());
  if (rows.empty()) {
    auto chunks = store::chunk_transcripts_since(*server.db, cutoff);
    if (!chunks.ok()) return ToolAnswer::error(chunks.error());
    rows = std::move(chunks.value());
  }

  std::string transcript;
  for (const auto& [line, created_at] : rows) {
    std::string t = text::trim(line);
    if (t.empty()) continue;
    if (!transcript.empty()) transcript += ' ';
    transcript += t;
  }

  auto session = store::get_live_session(*server.db);
  if (!session.ok()) return ToolAnswer::error(session.error());
  json live = nullptr;
  if (session.value()) {
    const auto& s = *session.value();
    live = {{"id", s.id}, {"started_at", s.started_at}, {"status", s.status}, {"summary", s.summary}, {"title", s.title}};
  }

  return ToolAnswer::json({{"chunks", rows.size()},
                           {"live_session", std::move(live)},
                           {"transcript", std::move(transcript)},
                           {"window_minutes", minutes}});
}

}  // namespace vorda::mcp
