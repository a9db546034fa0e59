#include "taskstore/dedupe.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "records/action_item.h"
#include "rules/task_cluster.h"
#include "store/notes.h"
#include "taskstore/action_edits.h"
#include "taskstore/dismissals.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::taskstore {

namespace {

using records::ActionItem;
using records::NoteListItem;

Result<std::size_t> dedupe_selected(store::Db& db, const std::string* session_id) {
  auto listed = store::list_notes(db, false);
  if (!listed.ok()) return err(listed.error());
  std::vector<NoteListItem> kept;
  for (auto& n : *listed) {
    if (!is_organized_task_note(n)) continue;
    if (session_id && n.session_id != *session_id) continue;
    kept.push_back(std::move(n));
  }
  return dedupe_note_actions(db, kept);
}

// The note's stored tasks on a connection whose lock is held; none when the note is gone,
// cannot be read, or its stored list does not read (such a list is never rewritten).
std::optional<std::vector<ActionItem>> read_note_items(store::Conn& c, const std::string& note_id) {
  std::optional<std::string> stored;
  try {
    stored = read_action_items_json(c, note_id);
  } catch (const store::StoreError&) {
    return std::nullopt;
  }
  if (!stored) return std::nullopt;
  auto items = records::parse_action_items_json(*stored);
  if (!items.ok()) return std::nullopt;
  return std::move(items).value();
}

bool same_texts(const std::vector<ActionItem>& a, const std::vector<ActionItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].text != b[i].text) return false;
  }
  return true;
}

struct Entry {
  std::string note_id;
  std::string text;
  ActionItem item;
};

}  // namespace

bool is_organized_task_note(const NoteListItem& n) {
  return !n.trashed && n.status == "ready" && n.id.find("live-digest") == std::string::npos &&
         !n.id.starts_with("board::");
}

Result<std::size_t> dedupe_all_actions(store::Db& db) { return dedupe_selected(db, nullptr); }

Result<std::size_t> dedupe_session_actions(store::Db& db, const std::string& session_id) {
  return dedupe_selected(db, &session_id);
}

Result<std::size_t> dedupe_note_actions(store::Db& db, const std::vector<NoteListItem>& notes) {
  std::size_t count = 0;

  // Inside each note: look-alike tasks become one. A first plain read finds the notes that
  // change; only those are read again, merged and written in one transaction.
  for (const auto& note : notes) {
    auto changes = db.run([&](store::Conn& c) -> Result<bool> {
      auto items = read_note_items(c, note.id);
      return items && !same_texts(rules::merge_similar_tasks(*items), *items);
    });
    if (!changes.ok() || !*changes) continue;
    auto lost = db.transact([&](store::Conn& c) -> Result<std::size_t> {
      auto items = read_note_items(c, note.id);
      if (!items) return std::size_t{0};
      std::vector<ActionItem> merged = rules::merge_similar_tasks(*items);
      if (same_texts(merged, *items)) return std::size_t{0};
      write_note_actions(c, note.id, merged);
      return items->size() > merged.size() ? items->size() - merged.size() : 0;
    });
    if (!lost.ok()) return err(lost.error());
    count += *lost;
  }

  // Across notes: the open tasks of each project, projects in ascending id order.
  std::map<std::string, std::vector<Entry>> groups;
  for (const auto& note : notes) {
    if (text::trim_view(note.project_id).empty()) continue;
    auto items = db.run([&](store::Conn& c) -> Result<std::optional<std::vector<ActionItem>>> {
      return read_note_items(c, note.id);
    });
    if (!items.ok() || !*items) continue;
    for (auto& item : **items) {
      if (item.done || text::trim_view(item.text).empty()) continue;
      std::string text = item.text;
      groups[note.project_id].push_back(Entry{note.id, std::move(text), std::move(item)});
    }
  }

  for (const auto& [project_id, entries] : groups) {
    if (entries.size() < 2) continue;
    std::vector<ActionItem> items;
    items.reserve(entries.size());
    for (const auto& e : entries) items.push_back(e.item);
    for (auto members : rules::cluster_tasks(items)) {
      if (members.size() < 2) continue;
      const std::string& first_note = entries[members.front()].note_id;
      if (std::all_of(members.begin(), members.end(),
                      [&](std::size_t m) { return entries[m].note_id == first_note; }))
        continue;
      std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].text.size() < entries[b].text.size();
      });
      const Entry& head = entries[members.front()];

      // The merged survivor goes into its note first; the others are dismissed only once
      // what they add to it is stored. The others are merged into the survivor as the note
      // holds it now, so an edit made to it since it was gathered is kept.
      ActionItem survivor;
      auto stored = db.transact([&](store::Conn& c) -> Result<bool> {
        auto note_items = read_note_items(c, head.note_id);
        if (!note_items) return false;
        auto at = std::find_if(note_items->begin(), note_items->end(),
                               [&](const ActionItem& it) { return it.text == head.text; });
        if (at == note_items->end()) return false;
        survivor = *at;
        for (std::size_t k = 1; k < members.size(); ++k) rules::merge_task_into(survivor, entries[members[k]].item);
        *at = survivor;
        write_note_actions(c, head.note_id, *note_items);
        return true;
      });
      if (!stored.ok()) {
        log::get("taskstore")->warn("task de-duplication left a group of {} alone: {}", members.size(),
                                    stored.error());
        continue;
      }
      if (!*stored) continue;

      const std::string survivor_norm = records::normalized_task_text(survivor.text);
      for (std::size_t k = 1; k < members.size(); ++k) {
        const Entry& other = entries[members[k]];
        // Dismissing a copy that reads like the survivor in the survivor's own note would
        // take the survivor with it.
        if (other.note_id == head.note_id && records::normalized_task_text(other.text) == survivor_norm) continue;
        if (dismiss_note_action(db, other.note_id, other.text).ok()) ++count;
      }
    }
  }
  return count;
}

}  // namespace vorda::taskstore
