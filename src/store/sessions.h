// Live sessions: one row per recording, "live", "paused" or "ended".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/views.h"
#include "store/db.h"

namespace vorda::store {

// A session in short, for the MCP server.
struct RecentSessionRow {
  std::string id;
  std::string started_at;
  std::string status;
  std::string title;
  std::string summary;
  std::int64_t duration_secs = 0;
  bool operator==(const RecentSessionRow&) const = default;
};

// Pauses every live session, then inserts this one "live" titled "Live session"; one
// transaction.
Status insert_live_session(Db& db, const std::string& id, const std::string& started_at,
                           const std::string& transcribe_engine);
// An imported recording: "ended", engine "whisper", the title trimmed or
// "Imported recording" when blank.
Status insert_import_session(Db& db, const std::string& id, const std::string& started_at, const std::string& title);
// Sets the status; "ended" also stamps `ended_at`.
Status set_session_status(Db& db, const std::string& id, const std::string& status);
// True when the status is exactly "ended"; an unknown id fails with "Query returned no rows".
Result<bool> is_session_ended(Db& db, const std::string& id);
// The newest sessions by start time, at most `limit`, read as lists read their rows
// (store/db.h): a field that does not read counts as absent.
Result<std::vector<RecentSessionRow>> list_recent_sessions(Db& db, std::int64_t limit);
// One session whole with its clip counts; "Session not found." for an unknown id.
// Unreadable JSON columns read as empty lists and no calendar event.
Result<records::SessionDetail> get_session(Db& db, const std::string& id);
// The live session with the latest start, absent when none is live.
Result<std::optional<records::SessionDetail>> get_live_session(Db& db);
// Every session, newest first, with previews, note and clip counts.
Result<std::vector<records::SessionListItem>> list_sessions(Db& db);
// Id of the newest live session, absent when none is live.
Result<std::optional<std::string>> live_session_id(Db& db);
// Deletes an ended session with its clips and its digest notes (other notes keep their
// session id). "End the session first." for a live or paused one, "Session not found."
// for an unknown id. One transaction.
Status delete_session_rows(Db& db, const std::string& id);

}  // namespace vorda::store
