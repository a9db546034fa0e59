// Edits of one task inside its note. A task is addressed by (note id, task text); every item
// of the note whose normalized text equals the normalized task text is changed. Each edit
// reads, changes and writes the note's list in one transaction, so a concurrent edit in this
// or another process is never lost; a stored list that does not read is never overwritten.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/action_item.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::taskstore {

using records::ActionItem;
using records::CatchupAnswer;
using records::ChecklistItem;

inline constexpr std::size_t kMaxOwnerBytes = 120;
inline constexpr std::size_t kMaxStatusIdChars = 48;

// The refusal of a change to a note whose stored task list does not read (it is kept as it is).
std::string unreadable_tasks_text(std::string_view note_id);

// The refusal of an edit (or a work order for agents) of a task the note does not hold:
// "no action matching '{text as sent}' in note {note id}".
std::string no_matching_action_text(std::string_view text, std::string_view note_id);

// After trimming: 1 to 48 characters, each a-z, 0-9, '_' or '-'.
bool is_status_id(std::string_view text);

// The status trimmed when not empty, else "done" when done, else "todo".
std::string action_status_or_default(const ActionItem& item);
std::string action_status_or_default(std::string_view status, bool done);

// Owner trimmed (not empty, at most 120 bytes); status "doing", done false; then the change
// is logged (a failing log does not fail the claim).
Status claim_note_action(store::Db& db, const std::string& note_id, std::string_view text, std::string_view owner);
// The status must be a status id; it is stored trimmed, done set when it is "done".
Status set_note_action_status(store::Db& db, const std::string& note_id, std::string_view text,
                              std::string_view status);
// Owner trimmed, at most 120 bytes; empty clears it.
Status set_note_action_owner(store::Db& db, const std::string& note_id, std::string_view text, std::string_view owner);
// "agent" and "decision" also empty the checklist; "human" keeps it.
Status set_note_action_kind(store::Db& db, const std::string& note_id, std::string_view text, std::string_view kind);
Status set_note_action_checklist(store::Db& db, const std::string& note_id, std::string_view text,
                                 const std::vector<ChecklistItem>& steps);
Status set_note_checklist_step(store::Db& db, const std::string& note_id, std::string_view text,
                               std::string_view step, bool done);
// Blank arguments keep the stored values; focus and freedom are stored trimmed, the pack as passed.
Status save_action_pack(store::Db& db, const std::string& note_id, std::string_view text, std::string_view focus,
                        std::string_view freedom, const std::vector<std::string>& do_list, std::string_view pack);
Status save_action_brief(store::Db& db, const std::string& note_id, std::string_view text,
                         const std::vector<CatchupAnswer>& brief);

// The note's stored task list as text, or none when there is no such note. Runs on the
// connection whose lock the caller holds; other failures are thrown as StoreError.
std::optional<std::string> read_action_items_json(store::Conn& c, const std::string& note_id);
// Stores the list as the note's tasks, as it is (no dismissal filter), on the caller's connection.
void store_action_items(store::Conn& c, const std::string& note_id, const std::vector<ActionItem>& items);

// Replaces the note's whole list with the items that are not dismissed for it.
Status write_note_actions(store::Db& db, const std::string& note_id, const std::vector<ActionItem>& items);
// The same on the connection whose lock (and transaction) the caller holds; throws StoreError.
void write_note_actions(store::Conn& c, const std::string& note_id, const std::vector<ActionItem>& items);

}  // namespace vorda::taskstore
