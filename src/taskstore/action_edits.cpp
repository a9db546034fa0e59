/*
 * Changes one task of a note by rewriting the note's whole JSON task list. The public edits check
 * and trim their arguments, then hand a small change function to edit_note_actions, which reads
 * the list, applies the change to the items with a matching normalized text and writes the list
 * back in one transaction. The Conn functions at the end are the read and write steps, run inside
 * a transaction the caller has opened. Whole-list writes also filter out dismissed tasks;
 * single-task edits do not.
 */
#include "taskstore/action_edits.h"

#include <fmt/format.h>

#include <functional>

#include "rules/action_kind.h"
#include "taskstore/dismissals.h"
#include "util/text.h"

namespace vorda::taskstore {

using store::Conn;
using store::Row;
using rules::ActionKind;

std::string no_matching_action_text(std::string_view text, std::string_view note_id) {
  return fmt::format("no action matching '{}' in note {}", text, note_id);
}

namespace {

// One edit of every item of the note whose normalized text is `norm`: read, change and
// write in one transaction.
Status edit_note_actions(store::Db& db, const std::string& note_id, std::string_view text,
                         const std::function<void(ActionItem&)>& change) {
  // An empty norm is refused before the transaction, since it would match items whose own text
  // normalizes to nothing.
  const std::string norm = records::normalized_task_text(text);
  if (norm.empty()) return err("action text is empty");
  return db.transact([&](Conn& c) -> Status {
    std::optional<std::string> stored;
    // Only the read is guarded: its failure gets the same "note not found" prefix as a missing
    // row, while a StoreError from the write below leaves this lambda and is left to transact.
    try {
      stored = read_action_items_json(c, note_id);
    } catch (const store::StoreError& e) {
      return err(fmt::format("note not found: {}", e.text()));
    }
    if (!stored) return err(fmt::format("note not found: {}", store::kNoRowsText));
    auto parsed = records::parse_action_items_json(*stored);
    if (!parsed.ok()) return err(unreadable_tasks_text(note_id));
    std::vector<ActionItem> items = std::move(parsed).value();
    bool matched = false;
    for (auto& item : items) {
      if (records::normalized_task_text(item.text) != norm) continue;
      change(item);
      matched = true;
    }
    // Without this check a mistyped task text would write the same list back and report success.
    if (!matched) return err(no_matching_action_text(text, note_id));
    // The unfiltered store is used so that editing one task cannot remove other items as a side
    // effect.
    store_action_items(c, note_id, items);
    return {};
  });
}

bool is_status_char(unsigned char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

}  // namespace

std::string unreadable_tasks_text(std::string_view note_id) {
  return fmt::format("the tasks stored in note {} could not be read, so they were left as they are", note_id);
}

bool is_status_id(std::string_view text) {
  // The length is measured after trimming, so " done " passes, and callers must trim again before
  // they store the id. "Done" fails because capitals are outside the allowed set.
  const std::string_view t = text::trim_view(text);
  if (t.empty() || t.size() > kMaxStatusIdChars) return false;
  for (unsigned char ch : t)
    if (!is_status_char(ch)) return false;
  return true;
}

std::string action_status_or_default(const ActionItem& item) { return action_status_or_default(item.status, item.done); }

std::string action_status_or_default(std::string_view status, bool done) {
  // A stored status wins over the flag: "doing" with done true gives "doing", and the flag decides
  // only when the status is blank.
  std::string s = text::trim(status);
  if (!s.empty()) return s;
  return done ? "done" : "todo";
}

Status claim_note_action(store::Db& db, const std::string& note_id, std::string_view text, std::string_view owner) {
  const std::string who = text::trim(owner);
  if (who.empty()) return err("owner is empty");
  // The limit counts bytes, so a name in two-byte UTF-8 letters may have at most 60 of them.
  if (who.size() > kMaxOwnerBytes) return err("owner is too long");
  Status s = edit_note_actions(db, note_id, text, [&](ActionItem& item) {
    // The item's earlier owner and status are not consulted: claiming a held or finished task
    // moves it to the new owner and reopens it.
    item.owner = who;
    item.status = "doing";
    item.done = false;
  });
  // Only a stored claim reaches the log, which runs after the edit's transaction and so cannot
  // undo it.
  if (!s.ok()) return s;
  (void)log_action_status_change(db, note_id, text, "doing");
  return {};
}

Status set_note_action_status(store::Db& db, const std::string& note_id, std::string_view text,
                              std::string_view status) {
  if (!is_status_id(status)) return err(fmt::format("unknown task status '{}'", status));
  const std::string id = text::trim(status);
  return edit_note_actions(db, note_id, text, [&](ActionItem& item) {
    item.status = id;
    item.done = id == "done";
  });
}

Status set_note_action_owner(store::Db& db, const std::string& note_id, std::string_view text, std::string_view owner) {
  const std::string who = text::trim(owner);
  if (who.size() > kMaxOwnerBytes) return err("owner is too long");
  return edit_note_actions(db, note_id, text, [&](ActionItem& item) { item.owner = who; });
}

Status set_note_action_kind(store::Db& db, const std::string& note_id, std::string_view text, std::string_view kind) {
  const auto parsed = rules::parse_action_kind(kind);
  if (!parsed) return err(fmt::format("unknown task kind '{}'", kind));
  return edit_note_actions(db, note_id, text, [&](ActionItem& item) {
    // The word stored comes from the parsed kind, not from the caller's spelling.
    item.kind = std::string(rules::action_kind_word(*parsed));
    if (*parsed != ActionKind::Human) item.checklist.clear();
  });
}

Status set_note_action_checklist(store::Db& db, const std::string& note_id, std::string_view text,
                                 const std::vector<ChecklistItem>& steps) {
  return edit_note_actions(db, note_id, text, [&](ActionItem& item) { item.checklist = steps; });
}

Status set_note_checklist_step(store::Db& db, const std::string& note_id, std::string_view text,
                               std::string_view step, bool done) {
  const std::string step_norm = records::normalized_task_text(step);
  // Success means the task was found; when no step matches, the checklist stays as it was.
  return edit_note_actions(db, note_id, text, [&](ActionItem& item) {
    for (auto& entry : item.checklist)
      if (records::normalized_task_text(entry.text) == step_norm) entry.done = done;
  });
}

Status save_action_pack(store::Db& db, const std::string& note_id, std::string_view text, std::string_view focus,
                        std::string_view freedom, const std::vector<std::string>& do_list, std::string_view pack) {
  const std::string f = text::trim(focus);
  const std::string fr = text::trim(freedom);
  // Blankness is tested on a trimmed view, but the pack itself keeps its outer white space.
  const bool has_pack = !text::trim_view(pack).empty();
  return edit_note_actions(db, note_id, text, [&](ActionItem& item) {
    if (!f.empty()) item.pack_focus = f;
    if (!fr.empty()) item.pack_freedom = fr;
    if (!do_list.empty()) item.pack_do = do_list;
    if (has_pack) item.pack = std::string(pack);
  });
}

Status save_action_brief(store::Db& db, const std::string& note_id, std::string_view text,
                         const std::vector<CatchupAnswer>& brief) {
  // An empty brief replaces the stored one, unlike the blank arguments of save_action_pack.
  return edit_note_actions(db, note_id, text, [&](ActionItem& item) { item.brief = brief; });
}

std::optional<std::string> read_action_items_json(Conn& c, const std::string& note_id) {
  return c.query_opt("SELECT action_items_json FROM notes WHERE id=?1", [](const Row& r) { return r.text(0); },
                     note_id);
}

void store_action_items(Conn& c, const std::string& note_id, const std::vector<ActionItem>& items) {
  // Arguments bind by number, so the id is ?1 although ?2 comes first in the SQL. An unknown id
  // updates no row and raises no error.
  c.execute("UPDATE notes SET action_items_json=?2 WHERE id=?1", note_id, records::action_items_to_json(items));
}

void write_note_actions(Conn& c, const std::string& note_id, const std::vector<ActionItem>& items) {
  store_action_items(c, note_id, drop_dismissed_actions(c, note_id, items));
}

Status write_note_actions(store::Db& db, const std::string& note_id, const std::vector<ActionItem>& items) {
  // The transaction keeps the dismissal lookup and the update together.
  return db.transact([&](Conn& c) -> Status {
    write_note_actions(c, note_id, items);
    return {};
  });
}

}  // namespace vorda::taskstore
