// Read-only views of the notes that the organizer needs: the catalog of existing notes
// put before the model, the notes due for another mind-map refinement, a note found by a
// topic's title, and a few lists for seeding projects and naming duplicates.
//
// "Ready" means status 'ready' and not trashed. Digest notes (ids ending "::live-digest")
// never show; board notes (ids beginning "board::") are left out where noted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"

namespace vorda::store {

// One note as the organizer's catalog shows it.
struct NoteBrief {
  std::string id;
  std::string title;
  std::string category;
  std::string summary;
  std::int64_t mind_map_confidence = 0;
  bool operator==(const NoteBrief&) const = default;
};

// A note with its project, for project seeding; an empty project id means none.
struct NoteProjectRow {
  std::string id;
  std::string title;
  std::string summary;
  std::string project_id;
  bool operator==(const NoteProjectRow&) const = default;
};

// Ready notes, not digest or board notes, least sure mind map first, then newest first.
Result<std::vector<NoteBrief>> list_low_confidence_notes(Db& db, std::int64_t limit);

// The organizer's catalog: the `nearest` ready notes most similar to `query` (by stored
// embedding, in rank order), then filled up to `nearest + extra` notes from
// `list_low_confidence_notes`, each note once.
Result<std::vector<NoteBrief>> mind_map_link_candidates(Db& db, const std::vector<float>& query,
                                                        std::int64_t nearest, std::int64_t extra);

// Ids of ready notes (not digest or board notes) whose confidence is below
// `confidence_below`, with fewer than `attempts_below` refinement attempts and a summary
// of more than 20 or a transcript of more than 40 characters; least sure first.
Result<std::vector<std::string>> notes_due_for_mind_map_refine(Db& db, std::int64_t confidence_below,
                                                               std::int64_t limit, std::int64_t attempts_below);

// Among the 80 newest ready notes (digests left out), the newest whose title matches the
// given one: equal, containing it, or contained in it, trimmed and lower-cased. A query or
// a title shorter than 3 bytes after trimming never matches.
Result<std::optional<std::string>> find_note_id_by_title(Db& db, const std::string& title);

// (id, title) of the newest ready notes, digests left out, at most `limit`.
Result<std::vector<std::pair<std::string, std::string>>> list_recent_note_titles(Db& db, std::int64_t limit);

// Every ready note (digests left out) with its project.
Result<std::vector<NoteProjectRow>> list_ready_note_projects(Db& db);

// The titles of the given notes in the order of the ids; ids without a note are skipped.
Result<std::vector<std::string>> get_note_titles(Db& db, const std::vector<std::string>& ids);

}  // namespace vorda::store
