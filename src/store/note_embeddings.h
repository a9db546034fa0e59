// Note vectors in the store: writing one, the backlog of ready notes without one, loading
// them all, and ranking them against a query vector by cosine similarity.
//
// Only ready notes (status 'ready', not trashed) that are neither digest notes (ids ending
// "::live-digest") nor board notes (ids beginning "board::") take part. A stored BLOB that
// is not exactly 768 floats counts as no vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/views.h"
#include "store/db.h"

namespace vorda::store {

struct NoteVector {
  std::string id;
  std::vector<float> embedding;  // 768 floats
};

struct RankedNote {
  std::string id;
  float score = 0.0f;
  bool operator==(const RankedNote&) const = default;
};

// Stores the vector as the note's embedding, whatever its length. An unknown id changes
// nothing and succeeds.
Status set_note_embedding(Db& db, const std::string& note_id, const std::vector<float>& embedding);

// Ids of ready notes without a readable vector, newest first, at most `limit`.
Result<std::vector<std::string>> list_notes_needing_embedding(Db& db, std::int64_t limit);

// Every ready note's vector, in stored order (the rowid); rows whose value is not a BLOB of
// 3072 bytes (another length, TEXT, a number) are skipped.
Result<std::vector<NoteVector>> load_note_embeddings(Db& db);

// The loaded vectors scored against `query` (exactly as `rules::cosine_similarity` scores them),
// highest first; equal scores keep load order, NaN scores come last.
//
// The decoded vectors and their norms are kept between calls, per store handle. A change of
// notes reads only the changed rows again: through this handle as the connection tells them,
// through any other connection or process (PRAGMA data_version moved) as the file's change
// sequence tells them (store/search_tables.h). Where that cannot tell every change (a file
// without it, changes pruned past the last one read, a change of the schema) they are all
// read again. Scoring holds no store lock. A stored value that is not a BLOB of 768 floats
// (TEXT included) is no vector, here as in load_note_embeddings; one that is not a BLOB is
// logged once, as is a note whose id is not text (left out).
Result<std::vector<RankedNote>> rank_notes_by_embedding(Db& db, const std::vector<float>& query);

// The notes of the first `limit` ranking entries, in ranking order, each read again as a
// search row (a note trashed, deleted or no longer ready since the ranking is skipped, so
// fewer than `limit` can come back), read as a list's row (store/db.h): a field that does not
// read counts as absent. A failed lookup fails the search.
Result<std::vector<records::NoteListItem>> semantic_search_notes(Db& db, const std::vector<float>& query,
                                                                 std::int64_t limit);

// Drops the kept vectors (they are read again on the next ranking).
void forget_note_vectors();

// How many times this process has read every ranked vector (the first ranking, and each after
// a change that could not be told row by row), for tests and benchmarks.
std::uint64_t note_vector_full_reads();

}  // namespace vorda::store
