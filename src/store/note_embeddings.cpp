#include "store/note_embeddings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "rules/cosine.h"
#include "rules/embedding_blob.h"
#include "store/notes.h"

namespace vorda::store {

Status set_note_embedding(Db& db, const std::string& note_id, const std::vector<float>& embedding) {
  auto blob = rules::embedding_to_blob(embedding);
  return db.run([&](Conn& c) -> Status {
    c.execute("UPDATE notes SET embedding=?2 WHERE id=?1", note_id, blob);
    return {};
  });
}

Result<std::vector<std::string>> list_notes_needing_embedding(Db& db, std::int64_t limit) {
  return db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all(
        "SELECT id FROM notes\n"
        "WHERE (embedding IS NULL OR length(embedding) <> ?2)\n"
        "AND status='ready' AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "ORDER BY created_at DESC\n"
        "LIMIT ?1",
        [](const Row& r) { return r.text(0); }, limit, static_cast<std::int64_t>(rules::kEmbeddingBlobBytes));
  });
}

Result<std::vector<NoteVector>> load_note_embeddings(Db& db) {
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
      auto vec = rules::embedding_from_blob(r.blob(1));
      if (vec) out.push_back(NoteVector{std::move(id), std::move(*vec)});
    }
    return out;
  });
}

namespace {

// Every ranked note's vector, decoded once, with its squared norm summed as the cosine sums
// it. The vectors lie in blocks of eight, element by element (the eight first floats, then
// the eight second floats ...), so one pass over a block computes eight dot products side
// by side; the last block is padded with zeros.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kBlockFloats = kLanes * rules::kEmbeddingDims;

struct VectorSnapshot {
  std::vector<std::string> ids;
  std::vector<float> blocks;  // ceil(ids.size() / 8) blocks of 768 x 8 floats
  std::vector<float> norms;   // sum of squares per vector, in index order
};

struct VectorCache {
  std::mutex mu;
  std::uint64_t db_serial = 0;
  std::int64_t data_version = -1;
  std::int64_t total_changes = -1;
  std::shared_ptr<const VectorSnapshot> snapshot;
};

VectorCache& vector_cache() {
  static VectorCache cache;
  return cache;
}

std::shared_ptr<const VectorSnapshot> read_snapshot(Conn& c) {
  auto snap = std::make_shared<VectorSnapshot>();
  auto st = c.prepare(
      "SELECT id, embedding FROM notes\n"
      "WHERE embedding IS NOT NULL\n"
      "AND status='ready' AND trashed=0\n"
      "AND id NOT LIKE '%::live-digest'\n"
      "AND id NOT LIKE 'board::%'");
  while (st.step()) {
    Row r = st.row();
    std::string id = r.text(0);
    auto blob = r.blob(1);
    if (blob.size() != rules::kEmbeddingBlobBytes) continue;
    auto vec = rules::embedding_from_blob(blob);
    float nb = 0.0f;
    for (float x : *vec) nb += x * x;
    const std::size_t j = snap->ids.size();
    if (j % kLanes == 0) snap->blocks.resize(snap->blocks.size() + kBlockFloats, 0.0f);
    float* block = snap->blocks.data() + (j / kLanes) * kBlockFloats;
    for (std::size_t i = 0; i < rules::kEmbeddingDims; ++i) block[i * kLanes + j % kLanes] = (*vec)[i];
    snap->ids.push_back(std::move(id));
    snap->norms.push_back(nb);
  }
  return snap;
}

// The vectors as the database holds them now, from the cache when nothing was written since.
Result<std::shared_ptr<const VectorSnapshot>> current_vectors(Db& db) {
  return db.run([&](Conn& c) -> Result<std::shared_ptr<const VectorSnapshot>> {
    const std::int64_t version = c.query_int("PRAGMA data_version");
    const std::int64_t changes = sqlite3_total_changes64(c.handle());
    VectorCache& cache = vector_cache();
    {
      std::lock_guard lock(cache.mu);
      if (cache.snapshot && cache.db_serial == db.serial() && cache.data_version == version &&
          cache.total_changes == changes)
        return cache.snapshot;
    }
    auto snap = read_snapshot(c);
    std::lock_guard lock(cache.mu);
    cache.db_serial = db.serial();
    cache.data_version = version;
    cache.total_changes = changes;
    cache.snapshot = snap;
    return snap;
  });
}

// Scores in the exact arithmetic of cosine_similarity: each vector's dot product runs in
// index order on its own accumulator; the eight vectors of a block go side by side.
std::vector<float> score_all(const VectorSnapshot& snap, const std::vector<float>& query) {
  const std::size_t n = snap.ids.size();
  std::vector<float> scores(n, 0.0f);
  if (query.size() != rules::kEmbeddingDims) return scores;  // another length, or empty: 0 everywhere
  float na = 0.0f;
  for (float x : query) na += x * x;
  if (na == 0.0f) return scores;
  const float sqrt_na = std::sqrt(na);
  const float* q = query.data();
  for (std::size_t b = 0; b * kLanes < n; ++b) {
    const float* block = snap.blocks.data() + b * kBlockFloats;
    float d[kLanes] = {};
    for (std::size_t i = 0; i < rules::kEmbeddingDims; ++i) {
      const float qi = q[i];
      const float* row = block + i * kLanes;
      for (std::size_t k = 0; k < kLanes; ++k) d[k] += qi * row[k];
    }
    for (std::size_t k = 0; k < kLanes && b * kLanes + k < n; ++k) {
      const std::size_t j = b * kLanes + k;
      const float nb = snap.norms[j];
      if (nb == 0.0f) continue;
      const float denom = std::sqrt(nb) * sqrt_na;
      scores[j] = d[k] / denom;
    }
  }
  return scores;
}

// Highest first; NaN after every number; equal scores in load order.
bool ranks_before(float a, std::size_t ia, float b, std::size_t ib) {
  const bool nan_a = std::isnan(a), nan_b = std::isnan(b);
  if (nan_a != nan_b) return nan_b;
  if (!nan_a && a != b) return a > b;
  return ia < ib;
}

// The first `limit` entries of the ranking (all of them when `limit` is absent).
Result<std::vector<RankedNote>> ranking(Db& db, const std::vector<float>& query, std::optional<std::size_t> limit) {
  auto snap = current_vectors(db);
  if (!snap.ok()) return std::move(snap).take_error();
  const VectorSnapshot& s = **snap;
  const std::vector<float> scores = score_all(s, query);
  std::vector<std::size_t> order(scores.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto cmp = [&](std::size_t a, std::size_t b) { return ranks_before(scores[a], a, scores[b], b); };
  const std::size_t take = std::min(order.size(), limit.value_or(order.size()));
  if (take < order.size()) {
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(take), order.end(), cmp);
    order.resize(take);
  } else {
    std::sort(order.begin(), order.end(), cmp);
  }
  std::vector<RankedNote> out;
  out.reserve(order.size());
  for (std::size_t i : order) out.push_back(RankedNote{s.ids[i], scores[i]});
  return out;
}

}  // namespace

Result<std::vector<RankedNote>> rank_notes_by_embedding(Db& db, const std::vector<float>& query) {
  return ranking(db, query, std::nullopt);
}

Result<std::vector<records::NoteListItem>> semantic_search_notes(Db& db, const std::vector<float>& query,
                                                                 std::int64_t limit) {
  auto ranked = ranking(db, query, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  if (!ranked.ok()) return std::move(ranked).take_error();
  std::vector<records::NoteListItem> items;
  for (const auto& entry : *ranked) {
    auto row = db.run([&](Conn& c) -> Result<std::optional<records::NoteListItem>> {
      return c.query_opt(
          "SELECT id, title, created_at, status, summary, duration_secs, category, session_id,\n"
          "pinned, trashed, tags_json, mind_map_confidence, project_id, lens\n"
          "FROM notes\n"
          "WHERE id=?1 AND trashed=0 AND status='ready' AND id NOT LIKE '%::live-digest'",
          note_list_item_from_row, entry.id);
    });
    if (!row.ok()) return std::move(row).take_error();
    if (*row) items.push_back(std::move(**row));
  }
  return items;
}

void forget_note_vectors() {
  VectorCache& cache = vector_cache();
  std::lock_guard lock(cache.mu);
  cache.snapshot.reset();
  cache.db_serial = 0;
}

}  // namespace vorda::store
