// The hear log: what the always-on microphone heard, one line a row, kept for one hour.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"

namespace vorda::store {

inline constexpr std::int64_t kHearLogKeepSecs = 3600;

// Deletes every line older than one hour before now, on a connection whose lock the
// caller holds. A failure is thrown as StoreError.
void prune_hear_log(Conn& c);

// Adds one line (trimmed; a blank line is dropped) with its time, after removing the
// lines older than one hour.
Status insert_hear_log(Db& db, const std::string& text, const std::string& created_at);

// (text, created_at) of every line at or after `since`, oldest first.
Result<std::vector<std::pair<std::string, std::string>>> hear_log_since(Db& db, const std::string& since);

// Whole seconds from the oldest line at or after `since` to now; 0 when there is none,
// when it cannot be read as a time, or when it lies less than a second ago.
Result<double> hear_log_span_secs(Db& db, const std::string& since);

// Appends the last `lookback_secs` (clamped to 1 ... 3,600) of the log to the session
// as platform speech text; answers the text added (empty when there was none).
Result<std::string> seed_session_from_hear_log(Db& db, const std::string& session_id, std::uint32_t lookback_secs);

}  // namespace vorda::store
