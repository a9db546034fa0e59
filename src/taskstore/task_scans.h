// Scans over the tasks kept inside notes: open agent tasks still without a task pack, and
// the tasks in progress with the time each entered that state.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

// An open agent task without a task pack; text as stored.
struct UnpackedTask {
  std::string note_id{};
  std::string text{};
  bool operator==(const UnpackedTask&) const = default;
};

// A task in "doing" with the time of its last change to "doing" (RFC 3339 text).
struct DoingTask {
  std::string note_id{};
  std::string text{};
  std::string changed_at{};
  bool operator==(const DoingTask&) const = default;
};

inline constexpr const char* kUnpackedNotesQuery =
    "SELECT id, title, action_items_json FROM notes\n"
    "WHERE status='ready' AND trashed=0\n"
    "AND id NOT LIKE '%::live-digest'\n"
    "ORDER BY created_at DESC\n"
    "LIMIT 40";

inline constexpr const char* kDoingTimesQuery =
    "SELECT note_id, text_norm, changed_at FROM action_status_changed\n"
    "WHERE status='doing'";

// Up to `limit` tasks of the 40 newest ready notes (newest first, items in order) that are
// not done, have text, have a blank pack focus and are agent work. Board notes count; a
// note whose stored list does not read has no tasks. A limit of 0 finds nothing.
Result<std::vector<UnpackedTask>> list_unpacked_agent_tasks(store::Db& db, std::size_t limit);

// The cards of the action list in "doing" that have a logged change to "doing" under their
// note and normalized text, in the list's order. Without any such log row no note is read.
Result<std::vector<DoingTask>> list_doing_tasks(store::Db& db);

}  // namespace vorda::taskstore
