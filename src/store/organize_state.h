// The organizer's bookkeeping on sessions: how far it has read each live transcript,
// what its last pass produced, and how its failures stand.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "records/action_item.h"
#include "records/nested.h"
#include "store/db.h"

namespace vorda::store {

struct SessionOrganizeInput {
  std::string live_transcript;
  std::string summary;
  std::string action_items_json;
  std::string mind_map_json;
  std::int64_t transcript_chars_organized = 0;
};

struct GaveUpSession {
  std::string id;
  std::string title;
  std::string organize_error;
  bool operator==(const GaveUpSession&) const = default;
};

inline constexpr std::size_t kOrganizeErrorMaxChars = 400;

// At most 8 sessions whose transcript grew by `min_new_chars` characters (20 for an
// ended session) since the last pass: live first, then paused, then ended, newest first.
Result<std::vector<std::string>> sessions_to_organize(Db& db, std::int64_t min_new_chars);
// "Session not found." for an unknown id.
Result<SessionOrganizeInput> get_session_organize_input(Db& db, const std::string& session_id);
// Stores a pass's result for the whole session and how far it read.
Status save_session_organize_result(Db& db, const std::string& session_id, const std::string& title,
                                    const std::string& summary, const std::vector<std::string>& categories,
                                    const std::vector<records::ActionItem>& action_items,
                                    const records::MindMap& mind_map, std::int64_t chars_organized);
// Moves only how far the session was read (a pass that had nothing to send to the model).
Status set_transcript_chars_organized(Db& db, const std::string& session_id, std::int64_t chars_organized);
Status clear_organize_failure(Db& db, const std::string& session_id);
Status record_organize_failure(Db& db, const std::string& session_id, const std::string& error);
Status give_up_organizing(Db& db, const std::string& session_id, const std::string& reason);
Result<std::int64_t> rearm_gave_up_sessions(Db& db);
Result<bool> mark_session_no_speech(Db& db, const std::string& session_id);
Result<bool> has_active_sessions(Db& db);
Result<std::int64_t> reset_orphan_session_progress(Db& db);
// The sessions whose organizing gave up, newest first, read as lists read their rows (store/db.h).
Result<std::vector<GaveUpSession>> list_gave_up_sessions(Db& db);

}  // namespace vorda::store
