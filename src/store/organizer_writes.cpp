/*
 * Writes notes that come from organizing, chat proposals and reprocessing, and keeps each note's
 * full-text row in step with it. Three kinds of write differ in what survives: an upsert or a
 * reprocess replaces content, a topic merge combines it with the stored note, and a proposal
 * merges lists but replaces only the texts it carries. The merging paths first parse the stored
 * lists strictly and stop if one does not read, because writing back would lose it. Each note
 * write runs in one transaction, passes its action items through drop_dismissed_actions, and
 * updates the search text last.
 */
#include "store/organizer_writes.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/record.h"
#include "records/note.h"
#include "rules/mind_map.h"
#include "rules/note_merge.h"
#include "store/dismissed_actions.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::store {

using records::ActionItem;
using records::MindMap;
using records::NoteDetail;

namespace {

// Limit handed to merge_body_capped, so that repeated merges cannot grow a transcript without end.
// upsert_ready_note stores its transcript without this cap.
constexpr std::size_t kTranscriptCap = 12000;

// Keeps confidence a percentage: 130 becomes 100 and -5 becomes 0.
std::int64_t clamp_confidence(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, 100); }

std::string unreadable_text(std::string_view what) {
  return fmt::format("The note's stored {} could not be read, so the note was left as it is.", what);
}

// The stored note read strictly for a merge: its lists must read, else nothing may be
// written over them.
struct StoredNote {
  // May be only partly filled: apply_proposal_to_note loads just the trash flag and the three
  // lists, so the other fields hold defaults there and must not be written back.
  NoteDetail note;
  std::string unreadable;  // what did not read, empty when all did
};

// The note's stored lists, read strictly into `s` from the columns of its action items, mind
// map and tags; `s.unreadable` names the first that did not read.
void read_stored_lists(const Row& r, int actions, int mind_map, int tags, StoredNote& s) {
  // The column positions are parameters because the two callers select different columns. A failed
  // parse does not stop the rest from being read; the caller must check s.unreadable before using
  // any list.
  if (auto a = records::parse_action_items_json(r.text(actions)); a.ok()) {
    s.note.action_items = std::move(a).value();
  } else {
    s.unreadable = "action items";
  }
  if (auto m = records::parse_mind_map_json(r.text(mind_map)); m.ok()) {
    s.note.mind_map = std::move(m).value();
  } else if (s.unreadable.empty()) {
    // Set only while still empty, so the first failure is the one reported: if the mind map and
    // the tags both fail, the message names the mind map.
    s.unreadable = "mind map";
  }
  if (auto t = json::from_text<std::vector<std::string>>(r.text(tags)); t.ok()) {
    s.note.tags = std::move(t).value();
  } else if (s.unreadable.empty()) {
    s.unreadable = "tags";
  }
}

std::optional<StoredNote> read_for_merge(Conn& c, const std::string& id) {
  return c.query_opt(
      fmt::format("SELECT {}\nFROM notes WHERE id=?1", kNoteDetailColumns),
      [](const Row& r) {
        // read_note_detail_row fills the whole note, then the strict read replaces its three lists
        // or records why it could not. 8, 9 and 15 are the places of action items, mind map and
        // tags in kNoteDetailColumns, so reordering that list means changing them here. No row
        // gives an empty optional.
        StoredNote s{read_note_detail_row(r), {}};
        read_stored_lists(r, 8, 9, 15, s);
        return s;
      },
      id);
}

}  // namespace

Status upsert_ready_note(Db& db, const std::string& id, const std::string& session_id, const std::string& created_at,
                         const std::string& title, const std::string& category, const std::string& summary,
                         const std::string& transcript, const std::vector<ActionItem>& action_items,
                         const MindMap& mind_map, const std::vector<std::string>& tags,
                         std::int64_t mind_map_confidence) {
  // Hands over to the Conn overload, which a caller already holding a connection can use directly.
  return db.run([&](Conn& c) {
    return upsert_ready_note(c, id, session_id, created_at, title, category, summary, transcript, action_items,
                             mind_map, tags, mind_map_confidence);
  });
}

// Inserts the note or, when the id exists, replaces its content. On conflict, created_at,
// session_id, pinned and the stored embedding keep their old values because the update does not
// name them. Confidence never drops: a stored 70 against a new 55 stays 70. The refinement count
// returns to 0, since the new map has not been refined yet.
Status upsert_ready_note(Conn& conn, const std::string& id, const std::string& session_id,
                         const std::string& created_at, const std::string& title, const std::string& category,
                         const std::string& summary, const std::string& transcript,
                         const std::vector<ActionItem>& action_items, const MindMap& mind_map,
                         const std::vector<std::string>& tags, std::int64_t mind_map_confidence) {
  const std::string map_json = records::mind_map_to_json(mind_map);
  const std::string tags_json = json::to_text(tags);
  const std::int64_t confidence = clamp_confidence(mind_map_confidence);
  const std::string message = fmt::format("Organized \u00b7 mind map {}%", confidence);
  return conn.transaction([&](Conn& c) -> Status {
    auto kept = drop_dismissed_actions(c, id, action_items);
    // The final WHERE turns a conflict with a trashed note into no change at all, and the returned
    // count of 0 is how the code below learns of it.
    std::int64_t changed = c.execute(
        "INSERT INTO notes (id, title, created_at, status, status_message, transcript, summary,\n"
        "action_items_json, mind_map_json, category, session_id, tags_json, pinned, trashed,\n"
        "mind_map_confidence)\n"
        "VALUES (?1, ?2, ?3, 'ready', ?11, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, 0, ?12)\n"
        "ON CONFLICT(id) DO UPDATE SET\n"
        "title=excluded.title,\n"
        "summary=excluded.summary,\n"
        "transcript=excluded.transcript,\n"
        "action_items_json=excluded.action_items_json,\n"
        "mind_map_json=excluded.mind_map_json,\n"
        "category=excluded.category,\n"
        "tags_json=excluded.tags_json,\n"
        "mind_map_confidence=MAX(notes.mind_map_confidence, excluded.mind_map_confidence),\n"
        "status='ready',\n"
        "status_message=excluded.status_message,\n"
        "mindmap_refine_attempts=0\n"
        "WHERE notes.trashed=0",
        id, title, created_at, transcript, summary, records::action_items_to_json(kept), map_json, category,
        session_id, tags_json, message, confidence);
    // A trashed note was left as it is, and so is its full-text row.
    if (changed > 0) replace_note_fts(c, id, title, transcript, summary);
    return {};
  });
}

Status merge_topic_into_note(Db& db, const std::string& id, const std::string& session_id, const std::string& title,
                             const std::string& category, const std::string& summary, const std::string& transcript,
                             const std::vector<ActionItem>& action_items, const MindMap& mind_map,
                             const std::vector<std::string>& tags, std::int64_t mind_map_confidence) {
  return db.run([&](Conn& c) {
    return merge_topic_into_note(c, id, session_id, title, category, summary, transcript, action_items, mind_map,
                                 tags, mind_map_confidence);
  });
}

// Reads, merges and writes inside one transaction, so the merge is not built on a row that another
// writer has changed meanwhile. An unknown id is an error, while a trashed note counts as success
// with nothing done. That check comes before the one for unreadable lists, so a trashed note with
// a broken list does not fail the caller either.
Status merge_topic_into_note(Conn& conn, const std::string& id, const std::string& session_id,
                             const std::string& title, const std::string& category, const std::string& summary,
                             const std::string& transcript, const std::vector<ActionItem>& action_items,
                             const MindMap& mind_map, const std::vector<std::string>& tags,
                             std::int64_t mind_map_confidence) {
  return conn.transaction([&](Conn& c) -> Status {
    auto stored = read_for_merge(c, id);
    if (!stored) return err("Note not found.");
    const NoteDetail& s = stored->note;
    if (s.trashed) return {};  // a trashed note is never brought back or changed
    if (!stored->unreadable.empty()) return err(unreadable_text(stored->unreadable));

    auto merged_actions = rules::merge_action_items(s.action_items, action_items);
    auto merged_map = rules::merge_mind_maps(s.mind_map, mind_map);
    auto merged_tags = rules::merge_tags(s.tags, tags);
    auto merged_transcript = rules::merge_body_capped(s.transcript, transcript, kTranscriptCap);
    // A blank category keeps the stored one. Both choices are existing strings that outlive the
    // update, so a reference is enough.
    const std::string& merged_category = text::trim_view(category).empty() ? s.category : category;
    auto merged_title = rules::merge_title(s.title, title);
    auto merged_summary = rules::merge_texts(s.summary, summary);
    // Takes the higher value first and clamps after: a stored 70 and an incoming 130 give 100, a
    // stored 70 and an incoming 55 give 70.
    std::int64_t confidence = clamp_confidence(std::max(s.mind_map_confidence, mind_map_confidence));

    // Filtered after the merge, so stored items go through the same check as the new ones.
    auto kept = drop_dismissed_actions(c, id, merged_actions);
    // Unlike the upsert's conflict branch, this moves the note to the incoming session_id, so it
    // belongs to the session that last added to it.
    c.execute(
        "UPDATE notes SET title=?2, summary=?3, transcript=?4, action_items_json=?5,\n"
        "mind_map_json=?6, category=?7, session_id=?8, tags_json=?9, mind_map_confidence=?10,\n"
        "status='ready', status_message=?11, mindmap_refine_attempts=0\n"
        "WHERE id=?1 AND trashed=0",
        id, merged_title, merged_summary, merged_transcript, records::action_items_to_json(kept),
        records::mind_map_to_json(merged_map), merged_category, session_id, json::to_text(merged_tags), confidence,
        fmt::format("Updated \u00b7 mind map {}%", confidence));
    // Must get the merged texts, not the arguments, or search would lose what the note already
    // held.
    replace_note_fts(c, id, merged_title, merged_transcript, merged_summary);
    return {};
  });
}

// Here a trashed note is an error, unlike in merge_topic_into_note. Confidence, transcript and
// session stay as they are.
Status apply_proposal_to_note(Db& db, const std::string& id, const records::NoteProposal& p) {
  return db.transact([&](Conn& c) -> Status {
    // Only the trash flag and the lists merged into are read (strictly); a text the proposal
    // does not replace is neither read nor written, so it stays byte for byte as stored (a
    // title another program wrote in bytes that are not UTF-8 included).
    auto stored = c.query_opt(
        "SELECT trashed, action_items_json, mind_map_json, tags_json FROM notes WHERE id=?1",
        [](const Row& r) {
          StoredNote s;
          s.note.trashed = r.int64(0) != 0;
          read_stored_lists(r, 1, 2, 3, s);
          return s;
        },
        id);
    if (!stored) return err("Note not found.");
    NoteDetail n = std::move(stored->note);
    if (n.trashed) return err("This note is in the trash.");
    if (!stored->unreadable.empty()) return err(unreadable_text(stored->unreadable));

    // An absent or blank text becomes nullopt, which is bound as NULL and makes COALESCE in the
    // update keep the column. A proposed "  Plan " is stored as "Plan"; a proposed "   " leaves
    // the old title alone.
    auto take_text = [](const std::optional<std::string>& proposed) -> std::optional<std::string> {
      if (proposed && !text::trim_view(*proposed).empty()) return text::trim(*proposed);
      return std::nullopt;
    };
    // A list the proposal leaves out is still written back from its parsed form, which is why all
    // three must read even when only one changes.
    if (p.action_items) n.action_items = rules::merge_action_items(n.action_items, *p.action_items);
    if (p.mind_map) n.mind_map = rules::merge_mind_maps(n.mind_map, *p.mind_map);
    if (p.tags) n.tags = rules::merge_tags(n.tags, *p.tags);

    auto kept = drop_dismissed_actions(c, id, n.action_items);
    c.execute(
        "UPDATE notes SET title=COALESCE(?2, title), summary=COALESCE(?3, summary), action_items_json=?4,\n"
        "mind_map_json=?5, tags_json=?6, category=COALESCE(?7, category), status='ready',\n"
        "status_message='Updated from chat', mindmap_refine_attempts=0\n"
        "WHERE id=?1 AND trashed=0",
        id, take_text(p.title), take_text(p.summary), records::action_items_to_json(kept),
        records::mind_map_to_json(n.mind_map), json::to_text(n.tags), take_text(p.category));
    // Runs after the update and gets only the id, because the final title and summary may be ones
    // that were never read here; only the row has them.
    mirror_stored_note(c, id);
    return {};
  });
}

// Replaces title, summary, action items and mind map outright, with no merging. Transcript,
// category, tags, confidence and the refinement count keep their stored values.
Status save_reprocessed_note(Db& db, const std::string& id, const std::string& title, const std::string& summary,
                             const std::vector<ActionItem>& action_items, const MindMap& mind_map,
                             const std::optional<Blob>& embedding) {
  const std::string map_json = records::mind_map_to_json(mind_map);
  return db.transact([&](Conn& c) -> Status {
    auto kept = drop_dismissed_actions(c, id, action_items);
    // The embedding is set directly, not through COALESCE, so passing none clears the stored one
    // instead of leaving a vector that belongs to the old text.
    c.execute(
        "UPDATE notes SET title=?2, summary=?3, action_items_json=?4, mind_map_json=?5,\n"
        "embedding=?6, status='ready', status_message='Ready' WHERE id=?1",
        id, title, summary, records::action_items_to_json(kept), map_json, embedding);
    // An unknown id fails here with the no-rows text (and the transaction rolls back).
    std::string transcript =
        c.query_row("SELECT transcript FROM notes WHERE id=?1", [](const Row& r) { return r.text(0); }, id);
    // The full-text row takes title, transcript and summary together, which is why the unchanged
    // transcript had to be read back first.
    replace_note_fts(c, id, title, transcript, summary);
    return {};
  });
}

// Replaces the session's whole list, which get_session_organize_input hands to the next pass. No
// dismissed-item filter is applied here, and an unknown id changes nothing yet still returns
// success.
Status set_session_action_items(Db& db, const std::string& session_id, const std::vector<ActionItem>& items) {
  std::string text = records::action_items_to_json(items);
  return db.run([&](Conn& c) -> Status {
    c.execute("UPDATE sessions SET action_items_json=?2 WHERE id=?1", session_id, text);
    return {};
  });
}

}  // namespace vorda::store
