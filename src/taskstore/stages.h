// Task boards and their stages. A board is named by its key: the board id trimmed, or
// "all" for the general board. The stages (columns) of every board live in one settings
// value, `task_stages`: a JSON object from board key to the board's list of stages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/graph.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

using records::TaskStage;

inline constexpr const char* kTaskStagesKey = "task_stages";
inline constexpr const char* kGeneralBoardKey = "all";
// Unreadable stage settings are kept under this prefix and their time (RFC 3339).
inline constexpr const char* kUnreadableStagesPrefix = "task_stages.unreadable.";

// The board id with Unicode white space trimmed; "all" when nothing is left. Keys are
// compared exactly (letter case counts).
std::string board_key(std::string_view board_id);

// todo "To Do", doing "Doing", done "Done".
std::vector<TaskStage> default_task_stages();

// The stages that may be stored: each stage with its id and title trimmed, kept when its
// id is a status id and its title is not empty; order kept.
std::vector<TaskStage> clean_task_stages(const std::vector<TaskStage>& stages);

// The board's stages as stored, or the default stages when the setting has no usable
// entry for the board (missing, not a non-empty list of stages, an id that is not a
// status id). An unreadable setting is no error: every board then lists the defaults.
Result<std::vector<TaskStage>> list_task_stages(store::Db& db, std::string_view board_id);

// Stores the cleaned stages as the board's entry and answers them. Fails with "a board
// needs at least one stage" when none is left, with "duplicate stage '{}'" for an id met
// twice. The setting is read, changed and written in one transaction. An unreadable
// setting (text that is not a JSON object) is first kept byte for byte under
// "task_stages.unreadable.{time}", with a warning in the log, and then replaced by an
// object holding only this board; an empty text is simply replaced.
Result<std::vector<TaskStage>> save_task_stages(store::Db& db, std::string_view board_id,
                                                const std::vector<TaskStage>& stages);

}  // namespace vorda::taskstore
