// Tasks typed straight onto a task board. Each board keeps them in a board note of its
// own ("board::inbox" for the general board, "board::{project id}" for a project's),
// made on the board's first task; once stored they are ordinary action items.
#pragma once

#include <string>
#include <string_view>

#include "records/views.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

using records::BoardTask;

inline constexpr const char* kInboxBoardNoteId = "board::inbox";
inline constexpr const char* kBoardNoteTitle = "Board";
inline constexpr const char* kBoardNoteCategory = "board";

// The note that holds a board's tasks: "board::inbox" for the key "all", else
// "board::" followed by the key.
std::string board_note_id(std::string_view board_key);

// Appends a task (text trimmed, kind "human") to the board of `project` ("all", blank or
// empty: the general board) with `status` when it is a status id, else "todo"; done when
// the status is "done". Makes the board note (title "Board", category "board", status
// "ready", the project id) on the first task. Fails with "task text is empty", with "the
// tasks stored in note {} could not be read, so they were left as they are" when the stored
// list does not read (it stays byte for byte), or with the database error. The read and
// the write run in one transaction.
Result<BoardTask> insert_board_task(store::Db& db, std::string_view task_text, std::string_view project,
                                    std::string_view status);

}  // namespace vorda::taskstore
