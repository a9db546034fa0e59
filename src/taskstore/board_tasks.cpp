/*
 * Turns text typed onto a board into a stored action item and hands back the card to show for it.
 * Inputs are normalized before the transaction opens, so blank text fails without touching the
 * database. Inside it, the item joins the board note's list or starts a new note.
 */
#include "taskstore/board_tasks.h"

#include <optional>
#include <vector>


#include "records/action_item.h"
#include "taskstore/action_edits.h"
#include "taskstore/stages.h"
#include "util/text.h"
#include "util/time.h"

namespace vorda::taskstore {

using records::ActionItem;
using store::Conn;

std::string board_note_id(std::string_view key) {
  if (key == kGeneralBoardKey) return kInboxBoardNoteId;
  return "board::" + std::string(key);
}

Result<BoardTask> insert_board_task(store::Db& db, std::string_view task_text, std::string_view project,
                                    std::string_view status) {
  const std::string text = text::trim(task_text);
  if (text.empty()) return err("task text is empty");

  std::string stage = text::trim(status);
  if (!is_status_id(stage)) stage = "todo";
  // Derived from the checked stage, so the flag and the status stored with the item cannot
  // disagree.
  const bool done = stage == "done";

  std::string project_id = text::trim(project);
  // The general board is stored as an empty project id: " all " trims to "all", becomes "", and
  // the note is "board::inbox".
  if (project_id == kGeneralBoardKey) project_id.clear();
  const std::string note_id = board_note_id(board_key(project_id));

  ActionItem item;
  item.text = text;
  item.done = done;
  item.status = stage;
  item.kind = "human";

  Status stored = db.transact([&](Conn& c) -> Status {
    auto existing = read_action_items_json(c, note_id);
    if (existing) {
      auto items = records::parse_action_items_json(*existing);
      if (!items.ok())
        return err(unreadable_tasks_text(note_id));
      items->push_back(item);
      store_action_items(c, note_id, *items);
      return {};
    }
    // The title and category literals repeat kBoardNoteTitle and kBoardNoteCategory, so change
    // them together. The action list selects on 'ready' and trashed 0, which lets the new task
    // appear there.
    c.execute(
        "INSERT INTO notes (id, title, created_at, status, status_message, duration_secs,\n"
        "transcript, summary, action_items_json, mind_map_json, audio_path, category,\n"
        "session_id, pinned, trashed, tags_json, mind_map_confidence, project_id, lens)\n"
        "VALUES (?1, 'Board', ?2, 'ready', '', 0, '', '', ?3, '[]', '', 'board',\n"
        "'', 0, 0, '[]', 0, ?4, '')",
        note_id, timefmt::now_rfc3339(), records::action_items_to_json({item}), project_id);
    return {};
  });
  if (!stored.ok()) return std::move(stored).take_error();

  BoardTask card;
  card.kind = "human";
  card.noteId = note_id;
  card.noteTitle = kBoardNoteTitle;
  card.projectId = project_id;
  card.text = text;
  card.done = done;
  card.status = stage;
  return card;
}

}  // namespace vorda::taskstore
