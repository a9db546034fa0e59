#include "pipeline/merged_notes.h"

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

Status absorb_duplicate_note(store::Db& db, const records::NoteDetail& survivor,
                             const records::NoteDetail& absorbed, const NoteLinkUpkeep& links) {
  return db.transact([&](store::Conn& c) -> Status {
    // Both notes as they are now: what the caller read may be minutes old.
    auto s = store::find_note(c, survivor.id);
    auto a = store::find_note(c, absorbed.id);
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
  });
}

Result<std::uint32_t> carry_over_merged_notes(store::Db& db, const std::string& survivor_id,
                                              const std::vector<std::string>& duplicate_ids,
                                              const NoteLinkUpkeep& links) {
  auto survivor = store::get_note(db, survivor_id);
  if (!survivor) return std::move(survivor).take_error();
  // Folding into a trashed note would change nothing in it while the duplicates went to
  // the trash, so it is refused before anything changes.
  if (survivor->trashed) return err("This note is in the trash.");

  std::uint32_t count = 0;
  for (const std::string& id : duplicate_ids) {
    if (id == survivor->id) continue;
    auto duplicate = store::get_note(db, id);
    if (!duplicate) return std::move(duplicate).take_error();
    Status s = absorb_duplicate_note(db, *survivor, *duplicate, links);
    if (!s.ok()) return err(s.error());
    ++count;
  }
  if (links.prune_strong_related) (void)links.prune_strong_related(db);
  return count;
}

}  // namespace vorda::pipeline
