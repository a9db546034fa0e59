/*
 * Keeps each note's embedding as a BLOB in its `notes` row and ranks notes against a query vector.
 * Listing finds the notes still to be embedded, set_note_embedding stores a vector, and ranking
 * loads the stored vectors into memory and scores each one. Listing and loading share the same
 * conditions on status, trash and id, which must change together.
 */
#include "brains/note_embeddings.h"

#include <algorithm>
#include <cmath>

#include "brains/cosine.h"
#include "brains/embedding_blob.h"

namespace vorda::brains {

using store::Conn;
using store::Row;

// An id with no row updates nothing and still returns success.
Status set_note_embedding(store::Db& db, const std::string& note_id, const std::vector<float>& embedding) {
  auto blob = embedding_to_blob(embedding);
  return db.run([&](Conn& c) -> Status {
    c.execute("UPDATE notes SET embedding=?2 WHERE id=?1", note_id, blob);
    return {};
  });
}

Result<std::vector<std::string>> list_notes_needing_embedding(store::Db& db, std::int64_t limit) {
  return db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    // A BLOB of another length than kEmbeddingBlobBytes counts as missing, so such a note is
    // listed again. SQLite reads a negative limit as no limit.
    return c.query_all(
        "SELECT id FROM notes\n"
        "WHERE (embedding IS NULL OR length(embedding) <> ?2)\n"
        "AND status='ready' AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "ORDER BY created_at DESC\n"
        "LIMIT ?1",
        [](const Row& r) { return r.text(0); }, limit, static_cast<std::int64_t>(kEmbeddingBlobBytes));
  });
}

Result<std::vector<NoteVector>> load_note_embeddings(store::Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteVector>> {
    std::vector<NoteVector> out;
    auto st = c.prepare(
        "SELECT id, embedding FROM notes\n"
        "WHERE embedding IS NOT NULL\n"
        "AND status='ready' AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'");
    while (st.step()) {
      Row r = st.row();
      std::string id = r.text(0);
      auto vec = embedding_from_blob(r.blob(1));
      // A BLOB that gives no vector leaves its note out of the result instead of failing the load.
      if (vec) out.push_back(NoteVector{std::move(id), std::move(*vec)});
    }
    return out;
  });
}

// Every call reads all eligible vectors, so the cost grows with the library. Notes with equal
// scores keep the order they were loaded in.
Result<std::vector<RankedNote>> rank_notes_by_embedding(store::Db& db, const std::vector<float>& query) {
  auto loaded = load_note_embeddings(db);
  if (!loaded.ok()) return std::move(loaded).take_error();
  std::vector<RankedNote> ranked;
  ranked.reserve(loaded->size());
  for (auto& v : *loaded) ranked.push_back(RankedNote{std::move(v.id), cosine_similarity(query, v.embedding)});
  // A NaN score (a vector holding NaN) ranks after every number, so the order stays total.
  std::stable_sort(ranked.begin(), ranked.end(), [](const RankedNote& a, const RankedNote& b) {
    if (std::isnan(a.score)) return false;
    if (std::isnan(b.score)) return true;
    return a.score > b.score;
  });
  return ranked;
}

}  // namespace vorda::brains
