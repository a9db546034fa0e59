#include "pipeline/merged_notes.h"

#include <string_view>
#include <unordered_set>

#include "brains/note_links.h"
#include "store/notes.h"
#include "store/note_updates.h"
#include "store/organizer_writes.h"
#include "taskstore/session_actions.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::pipeline {

NoteLinkUpkeep note_link_upkeep() {
  NoteLinkUpkeep l;
  l.repoint = [](store::Conn& c, const std::string& from, const std::string& to) -> Status {
    brains::repoint_note_links_on(c, from, to);
    return {};
  };
  l.prune_strong_related = [](store::Db& db) { return brains::prune_strong_related_links(db); };
  return l;
}

std::string carry_text(const records::NoteDetail& absorbed) {
  const std::string summary = text::trim(absorbed.summary);
  if (summary.empty() || absorbed.transcript.find(summary) != std::string::npos) return absorbed.transcript;
  return summary + "\n" + absorbed.transcript;
}

namespace {

// The fold of absorbed_id into survivor_id on `c`, inside a transaction open there.
Status fold_note_on(store::Conn& c, const std::string& survivor_id, const std::string& absorbed_id,
                    const NoteLinkUpkeep& links) {
  // Both notes as they are now: what the caller read may be minutes old.
  auto s = store::find_note(c, survivor_id);
  auto a = store::find_note(c, absorbed_id);
  if (!s || !a) return err("Note not found.");
  // Merging into a trashed note changes nothing, so the absorbed note would only go to
  // the trash.
  if (s->trashed) return err("This note is in the trash.");

  // Dismissals first: the merge below drops the survivor's dismissed tasks, so tasks
  // dismissed on the absorbed note do not come back through it. Its failure only costs
  // the copy (its savepoint is rolled back), not the fold.
  try {
    (void)c.transaction([&](store::Conn& inner) -> Status {
      taskstore::copy_dismissed_actions(inner, a->id, s->id);
      return {};
    });
  } catch (const store::StoreError& e) {
    log::get("pipeline")->warn("tombstone carry-over {} -> {} failed: {}", a->id, s->id, e.text());
  }
  Status merged = store::merge_topic_into_note(c, s->id, s->session_id, "", "", "", carry_text(*a), a->action_items,
                                               a->mind_map, a->tags, a->mind_map_confidence);
  if (!merged.ok()) return merged;
  if (links.repoint) {
    Status moved = links.repoint(c, a->id, s->id);
    if (!moved.ok()) return moved;
  }
  store::trash_note_with_message(c, a->id, s->title);
  return {};
}

}  // namespace

Status absorb_duplicate_note(store::Db& db, const records::NoteDetail& survivor,
                             const records::NoteDetail& absorbed, const NoteLinkUpkeep& links) {
  return db.transact([&](store::Conn& c) { return fold_note_on(c, survivor.id, absorbed.id, links); });
}

Result<std::uint32_t> carry_over_merged_notes(store::Db& db, const std::string& survivor_id,
                                              const std::vector<std::string>& duplicate_ids,
                                              const NoteLinkUpkeep& links) {
  auto folded = db.transact([&](store::Conn& c) -> Result<std::uint32_t> {
    auto survivor = store::find_note(c, survivor_id);
    if (!survivor) return err("Note not found.");
    // Folding into a trashed note would change nothing in it while the duplicates went to
    // the trash, so it is refused before anything changes.
    if (survivor->trashed) return err("This note is in the trash.");
    // Each duplicate once, in the order given, and every one of them there before any changes.
    std::vector<std::string> ids;
    std::unordered_set<std::string_view> listed;
    for (const std::string& id : duplicate_ids) {
      if (id == survivor->id || !listed.insert(id).second) continue;
      if (c.query_int("SELECT COUNT(1) FROM notes WHERE id=?1", id) == 0) return err("Note not found.");
      ids.push_back(id);
    }
    for (const std::string& id : ids) {
      Status s = fold_note_on(c, survivor->id, id, links);
      if (!s.ok()) return err(s.error());
    }
    return static_cast<std::uint32_t>(ids.size());
  });
  if (!folded) return folded;
  if (links.prune_strong_related) (void)links.prune_strong_related(db);
  return folded;
}

}  // namespace vorda::pipeline
