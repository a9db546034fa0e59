// The signals list: hints, computed on demand, about what needs the user's attention:
// notes that look like duplicates, takes never filed into notes, notes with weak titles or
// thin mind maps, open decisions and tasks stuck in Doing. Dismissed ids never show again.
#pragma once

#include <cstdint>
#include <vector>

#include "records/views.h"
#include "store/db.h"
#include "util/result.h"
#include "util/time.h"

namespace vorda::tasks {

inline constexpr int kWeakTitleMaxScore = 34;
inline constexpr std::int64_t kThinMindMapMaxConfidence = 44;
inline constexpr std::int64_t kStaleTaskSeconds = 604'800;

// Duplicates first, then stalled filing, then weak titles and thin notes note by note,
// then open decisions, then stale tasks; dismissed rows left out. Any failed read is the
// answer, never a partial list. `now` is the clock the stale tasks are measured against.
Result<std::vector<records::SignalRow>> list_signals(store::Db& db, timefmt::TimePoint now);
inline Result<std::vector<records::SignalRow>> list_signals(store::Db& db) { return list_signals(db, timefmt::now()); }

}  // namespace vorda::tasks
