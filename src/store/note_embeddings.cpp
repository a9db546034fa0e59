#include "store/note_embeddings.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "rules/cosine.h"
#include "rules/embedding_blob.h"
#include "store/notes.h"
#include "store/search_tables.h"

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
        "WHERE (embedding IS NULL OR typeof(embedding) <> 'blob' OR length(embedding) <> ?2)\n"
        "AND status='ready' AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "ORDER BY created_at DESC\n"
        "LIMIT ?1",
        [](const Row& r) { return r.text(0); }, limit, static_cast<std::int64_t>(rules::kEmbeddingBlobBytes));
  });
}

namespace {

// A row's vector: a BLOB of exactly 768 floats, decoded where SQLite holds it (without a copy
// of its bytes first). A BLOB of another length, or a value of another type (TEXT written by
// another program, say), is no vector: one such row never fails a search of all the others.
std::optional<std::vector<float>> stored_vector(const Row& r, int i) {
  const auto bytes = r.blob_bytes(i);
  if (!bytes || bytes->size() != rules::kEmbeddingBlobBytes) return std::nullopt;
  return rules::embedding_from_blob(*bytes);
}

}  // namespace

Result<std::vector<NoteVector>> load_note_embeddings(Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteVector>> {
    std::vector<NoteVector> out;
    auto st = c.prepare(
        "SELECT id, embedding FROM notes\n"
        "WHERE embedding IS NOT NULL\n"
        "AND status='ready' AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "ORDER BY rowid");
    while (st.step()) {
      Row r = st.row();
      std::string id = r.text(0);
      if (auto vec = stored_vector(r, 1)) out.push_back(NoteVector{std::move(id), std::move(*vec)});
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

// The ranked notes' query, in load order (the table's stored order); with " AND rowid=?1"
// it reads one row again.
constexpr const char* kSnapshotQuery =
    "SELECT id, embedding, rowid FROM notes\n"
    "WHERE embedding IS NOT NULL\n"
    "AND status='ready' AND trashed=0\n"
    "AND id NOT LIKE '%::live-digest'\n"
    "AND id NOT LIKE 'board::%'";

// Slots of vectors: a note's vector keeps its slot while it changes; a note that leaves the
// ranking leaves an empty slot behind and one that joins it takes a new slot at the end.
// Equal scores rank in stored order (the rowid), as in a fresh load.
struct VectorSnapshot {
  std::vector<std::string> ids;
  std::vector<std::int64_t> rowids;
  std::vector<std::uint8_t> live;  // 0: an empty slot
  std::vector<float> blocks;       // ceil(slots / 8) blocks of 768 x 8 floats
  std::vector<float> norms;        // sum of squares per vector, in index order
  std::unordered_map<std::int64_t, std::size_t> slot_of;
  std::size_t empty_slots = 0;

  void put(std::size_t j, const std::vector<float>& vec) {
    float nb = 0.0f;
    for (float x : vec) nb += x * x;
    float* block = blocks.data() + (j / kLanes) * kBlockFloats;
    for (std::size_t i = 0; i < rules::kEmbeddingDims; ++i) block[i * kLanes + j % kLanes] = vec[i];
    norms[j] = nb;
  }
  void add(std::string id, std::int64_t rowid, const std::vector<float>& vec) {
    const std::size_t j = ids.size();
    if (j % kLanes == 0) blocks.resize(blocks.size() + kBlockFloats, 0.0f);
    ids.push_back(std::move(id));
    rowids.push_back(rowid);
    live.push_back(1);
    norms.push_back(0.0f);
    slot_of[rowid] = j;
    put(j, vec);
  }
};

struct VectorCache {
  std::mutex mu;
  std::uint64_t db_serial = 0;
  std::int64_t data_version = -1;
  std::uint64_t note_changes = 0;  // Conn::note_rows_changed when last brought in step
  // The file's change sequence (store/search_tables.h): whether it tells every change (its
  // triggers were all there at schema version `schema_version`; any later change of the schema,
  // a VACUUM too, moves that number), and its last number brought in.
  bool sequenced = false;
  std::int64_t schema_version = -1;
  std::int64_t sequence_seen = 0;
  std::uint64_t full_reads = 0;
  std::shared_ptr<VectorSnapshot> snapshot;
};

VectorCache& vector_cache() {
  static VectorCache cache;
  return cache;
}

std::shared_ptr<VectorSnapshot> read_snapshot(Conn& c) {
  auto snap = std::make_shared<VectorSnapshot>();
  c.each_listed(std::string(kSnapshotQuery) + "\nORDER BY rowid", 0, [&snap](const Row& r) {
    if (auto vec = stored_vector(r, 1)) snap->add(r.text(0), r.int64(2), *vec);
  });
  return snap;
}

// Reads the changed rows again into the snapshot (which nobody else holds).
void patch_snapshot(Conn& c, VectorSnapshot& snap, std::vector<std::int64_t> rowids) {
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  const std::string again = std::string(kSnapshotQuery) + "\nAND rowid=?1";
  for (std::int64_t rowid : rowids) {
    auto row = c.query_listed_opt(
        again, 0,
        [](const Row& r) -> std::optional<std::pair<std::string, std::vector<float>>> {
          std::string id = r.text(0);
          auto vec = stored_vector(r, 1);
          if (!vec) return std::nullopt;
          return std::make_pair(std::move(id), std::move(*vec));
        },
        rowid);
    const bool ranked = row && *row;
    auto slot = snap.slot_of.find(rowid);
    if (slot != snap.slot_of.end()) {
      const std::size_t j = slot->second;
      if (ranked) {
        if (!snap.live[j]) --snap.empty_slots;
        snap.live[j] = 1;
        snap.ids[j] = std::move((*row)->first);
        snap.put(j, (*row)->second);
      } else if (snap.live[j]) {
        snap.live[j] = 0;
        ++snap.empty_slots;
      }
    } else if (ranked) {
      snap.add(std::move((*row)->first), rowid, (*row)->second);
    }
  }
}

// The last number the change sequence has given (0 before its first).
std::int64_t sequence_end(Conn& c) {
  return c.query_opt("SELECT seq FROM sqlite_sequence WHERE name=?1",
                     [](const Row& r) { return r.try_int64(0).value_or(-1); }, kNoteVectorChangesTable)
      .value_or(0);
}

// The rows the change sequence names after number `seen`, through `end`; none when it cannot
// tell them all (pruned past `seen`, or numbered anew).
std::optional<std::vector<std::int64_t>> sequenced_changes(Conn& c, std::int64_t seen, std::int64_t end) {
  std::vector<std::int64_t> rowids;
  if (end < seen) return std::nullopt;
  if (end == seen) return rowids;
  auto st = c.prepare("SELECT seq, note_rowid FROM note_vector_changes WHERE seq > ?1 ORDER BY seq");
  st.bind_all(seen);
  std::int64_t numbers = 0;
  while (st.step()) {
    Row r = st.row();
    const auto seq = r.try_int64(0);
    const auto rowid = r.try_int64(1);
    if (!seq || !rowid) return std::nullopt;
    if (*seq <= end) ++numbers;
    rowids.push_back(*rowid);
  }
  if (numbers != end - seen) return std::nullopt;
  return rowids;
}

// The rows changed since the kept vectors were brought in step, with what to remember once
// they are read; none when they cannot all be told (everything is read again then). Writes
// through this connection are told by Conn::note_rows_changed_since; commits of other
// connections (PRAGMA data_version moved) by the file's change sequence.
struct KeptChanges {
  std::vector<std::int64_t> rowids;
  std::uint64_t note_changes = 0;
  std::int64_t sequence_seen = 0;
};
std::optional<KeptChanges> changes_since(Conn& c, const VectorCache& cache, std::int64_t data_version) {
  auto own = c.note_rows_changed_since(cache.note_changes);
  if (!own.complete) return std::nullopt;
  KeptChanges out{std::move(own.rowids), own.through, cache.sequence_seen};
  const bool others = data_version != cache.data_version;
  if (!others && out.rowids.empty()) return out;
  if (!cache.sequenced) return others ? std::nullopt : std::optional<KeptChanges>(std::move(out));
  if (others && c.query_int("PRAGMA schema_version") != cache.schema_version) return std::nullopt;
  const std::int64_t end = sequence_end(c);
  if (others) {
    auto logged = sequenced_changes(c, cache.sequence_seen, end);
    if (!logged) return std::nullopt;
    out.rowids.insert(out.rowids.end(), logged->begin(), logged->end());
  }
  // With no other commit since, every number after the last one seen is this connection's
  // own write, already told above.
  out.sequence_seen = end;
  return out;
}

// The vectors as the database holds them now. Kept between calls: the rows changed since
// (through this connection or, as the file's change sequence tells, any other) are read again
// one by one; a change that cannot be told so (a file without the sequence, a sequence pruned
// past the last change read, a change of the schema) or too many empty slots read everything
// again. Every read is of one view of the file.
Result<std::shared_ptr<const VectorSnapshot>> current_vectors(Db& db) {
  return db.run([&](Conn& c) -> Result<std::shared_ptr<const VectorSnapshot>> {
    ReadView view(c);
    const std::int64_t version = c.query_int("PRAGMA data_version");
    VectorCache& cache = vector_cache();
    std::lock_guard lock(cache.mu);
    if (cache.snapshot && cache.db_serial == db.serial()) {
      if (auto changes = changes_since(c, cache, version)) {
        if (!changes->rowids.empty()) {
          // A search still scoring holds the snapshot: it is patched in a copy.
          if (cache.snapshot.use_count() > 1) cache.snapshot = std::make_shared<VectorSnapshot>(*cache.snapshot);
          try {
            patch_snapshot(c, *cache.snapshot, std::move(changes->rowids));
          } catch (...) {
            cache.snapshot.reset();
            throw;
          }
        }
        cache.note_changes = changes->note_changes;
        cache.sequence_seen = changes->sequence_seen;
        cache.data_version = version;
        const VectorSnapshot& s = *cache.snapshot;
        if (s.empty_slots <= 1024 || s.empty_slots * 2 <= s.ids.size())
          return std::shared_ptr<const VectorSnapshot>(cache.snapshot);
      }
    }
    cache.snapshot.reset();
    ++cache.full_reads;
    const std::uint64_t changes = c.note_rows_changed();
    const bool sequenced = note_vector_changes_kept(c);
    const std::int64_t schema_version = c.query_int("PRAGMA schema_version");
    const std::int64_t sequence_seen = sequenced ? sequence_end(c) : 0;
    auto snap = read_snapshot(c);
    cache.db_serial = db.serial();
    cache.data_version = version;
    cache.note_changes = changes;
    cache.sequenced = sequenced;
    cache.schema_version = schema_version;
    cache.sequence_seen = sequence_seen;
    cache.snapshot = snap;
    return std::shared_ptr<const VectorSnapshot>(snap);
  });
}

// Scores in the exact arithmetic of rules::cosine_similarity: each vector's dot product runs in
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
      if (!snap.live[j]) continue;
      const float nb = snap.norms[j];
      if (nb == 0.0f) continue;
      const float denom = std::sqrt(nb) * sqrt_na;
      scores[j] = d[k] / denom;
    }
  }
  return scores;
}

// Highest first; NaN after every number; equal scores in load order (stored order).
bool ranks_before(float a, std::int64_t ia, float b, std::int64_t ib) {
  const bool nan_a = std::isnan(a), nan_b = std::isnan(b);
  if (nan_a != nan_b) return nan_b;
  if (!nan_a && a != b) return a > b;
  return ia < ib;
}

// The first `limit` entries of the ranking (all of them when `limit` is absent).
Result<std::vector<RankedNote>> ranking(Db& db, const std::vector<float>& query,
                                        std::optional<std::size_t> limit) {
  auto snap = current_vectors(db);
  if (!snap.ok()) return std::move(snap).take_error();
  const VectorSnapshot& s = **snap;
  const std::vector<float> scores = score_all(s, query);
  std::vector<std::size_t> order;
  order.reserve(scores.size() - s.empty_slots);
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (s.live[i]) order.push_back(i);
  auto cmp = [&](std::size_t a, std::size_t b) { return ranks_before(scores[a], s.rowids[a], scores[b], s.rowids[b]); };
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
      return c.query_listed_opt(
          "SELECT id, title, created_at, status, summary, duration_secs, category, session_id,\n"
          "pinned, trashed, tags_json, mind_map_confidence, project_id, lens\n"
          "FROM notes\n"
          "WHERE id=?1 AND trashed=0 AND status='ready' AND id NOT LIKE '%::live-digest'",
          0, note_list_item_from_row, entry.id);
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

std::uint64_t note_vector_full_reads() {
  VectorCache& cache = vector_cache();
  std::lock_guard lock(cache.mu);
  return cache.full_reads;
}

}  // namespace vorda::store
