// The organizer's writes of whole notes, and the action items copied into a session.
//
// Each note write leaves the note "ready" and runs in one transaction with the note's
// full-text row, so no note is left without its row. Writes that combine the stored note
// with new material read the note inside that same transaction, so an edit made
// meanwhile (here or by another process) is never lost. A task text dismissed from a note
// is never stored into that note again. Stored lists that do not read are never written
// over: such a merge fails and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/action_item.h"
#include "records/chat.h"
#include "records/nested.h"
#include "store/db.h"

namespace vorda::store {

// Files an organized topic: inserts the note "ready", unpinned and untrashed, or
// overwrites an untrashed note of that id (keeping its creation time, session, flags,
// project, lens, calendar, chat and embedding, and the larger mind-map confidence). A
// trashed note is left as it is, its full-text row included. The confidence is clamped to
// 0..100 and shown in "Organized · mind map {}%".
Status upsert_ready_note(Db& db, const std::string& id, const std::string& session_id,
                         const std::string& created_at, const std::string& title, const std::string& category,
                         const std::string& summary, const std::string& transcript,
                         const std::vector<records::ActionItem>& action_items, const records::MindMap& mind_map,
                         const std::vector<std::string>& tags, std::int64_t mind_map_confidence);
// The same on the connection whose lock the caller holds, inside the caller's transaction
// when one is open (a failing statement throws StoreError).
Status upsert_ready_note(Conn& c, const std::string& id, const std::string& session_id,
                         const std::string& created_at, const std::string& title, const std::string& category,
                         const std::string& summary, const std::string& transcript,
                         const std::vector<records::ActionItem>& action_items, const records::MindMap& mind_map,
                         const std::vector<std::string>& tags, std::int64_t mind_map_confidence);

// Folds a topic into the stored note field by field with the organizer's merge rules;
// blank title, category and summary keep the stored ones. "Note not found." for an unknown
// id; a trashed note is left as it is.
Status merge_topic_into_note(Db& db, const std::string& id, const std::string& session_id,
                             const std::string& title, const std::string& category, const std::string& summary,
                             const std::string& transcript, const std::vector<records::ActionItem>& action_items,
                             const records::MindMap& mind_map, const std::vector<std::string>& tags,
                             std::int64_t mind_map_confidence);
// The same on the connection whose lock the caller holds, inside the caller's transaction
// when one is open (a failing statement throws StoreError).
Status merge_topic_into_note(Conn& c, const std::string& id, const std::string& session_id,
                             const std::string& title, const std::string& category, const std::string& summary,
                             const std::string& transcript, const std::vector<records::ActionItem>& action_items,
                             const records::MindMap& mind_map, const std::vector<std::string>& tags,
                             std::int64_t mind_map_confidence);

// Applies a change the note chat proposed; fields not proposed (or blank texts) keep the
// stored values, byte for byte (they are not read), proposed lists are merged into the stored
// ones. "Note not found.", or "This note is in the trash." for a trashed note.
Status apply_proposal_to_note(Db& db, const std::string& id, const records::NoteProposal& proposal);

// Stores the result of reprocessing a note's transcript: title, summary, action items,
// mind map and the embedding (NULL when none is given). A trashed note is updated and
// stays trashed; an unknown id fails with "Query returned no rows".
Status save_reprocessed_note(Db& db, const std::string& id, const std::string& title, const std::string& summary,
                             const std::vector<records::ActionItem>& action_items, const records::MindMap& mind_map,
                             const std::optional<Blob>& embedding);

// Replaces the session's action items. An unknown session changes nothing and succeeds.
Status set_session_action_items(Db& db, const std::string& session_id,
                                const std::vector<records::ActionItem>& items);

}  // namespace vorda::store
