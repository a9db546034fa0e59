/*
 * Turns notes into vectors and links them to their nearest neighbours. The backfill loop sleeps,
 * then runs a tick, which passes the waiting notes one by one to the embedding and linking step.
 * Loops given the application state only take the store handle from it and go on in the versions
 * that work on the store.
 */
#include "pipeline/similarity_worker.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "brains/note_links.h"
#include "engines/embeddings.h"
#include "integrations/team_sync.h"
#include "rules/cosine.h"
#include "runtime/state.h"
#include "store/note_embeddings.h"
#include "store/notes.h"
#include "util/log.h"

namespace vorda::pipeline {

std::string note_embedding_text(const std::string& title, const std::string& category,
                                const std::vector<std::string>& tags, const std::string& summary) {
  std::string joined;
  for (const auto& t : tags) {
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  // Blank fields keep their line: a note without tags still has an empty third line.
  return title + "\n" + category + "\n" + joined + "\n" + summary;
}

Status link_similar_notes(store::Db& db, const std::string& note_id) {
  auto note = store::get_note(db, note_id);
  if (!note.ok()) return std::move(note).take_error();
  auto vector = engines::embed_document(note_embedding_text(note->title, note->category, note->tags, note->summary));
  if (!vector.ok()) return std::move(vector).take_error();
  auto stored = store::load_note_embeddings(db);
  if (!stored.ok()) return std::move(stored).take_error();

  struct Candidate {
    // Points into the loaded embeddings, which must stay alive and unchanged until the links are
    // written.
    const std::string* id;
    float cosine;
  };
  std::vector<Candidate> candidates;
  for (const auto& other : *stored) {
    // An older vector of this same note may be stored; after an edit its cosine could fall inside
    // the band and link the note to itself.
    if (other.id == note_id) continue;
    const float c = rules::cosine_similarity(*vector, other.embedding);
    if (c >= kRelatedMinCosine && c < kRelatedMaxCosine) candidates.push_back({&other.id, c});
  }
  // Stable, so notes with equal cosines keep their stored order when the list is cut to three.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.cosine > b.cosine; });

  // Stored before the links, so a failure here leaves no new links, while a failed link leaves the
  // vector in place.
  if (auto st = store::set_note_embedding(db, note_id, *vector); !st.ok()) return st;
  const std::size_t n = std::min(candidates.size(), kRelatedLinksPerNote);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = candidates[i];
    if (auto st = brains::upsert_note_link(db, note_id, *c.id, "related", static_cast<double>(c.cosine)); !st.ok()) {
      log::get("pipeline")->warn("similarity link {} -> {} failed: {}", note_id, *c.id, st.error());
    }
  }
  return {};
}

std::size_t embedding_backfill_tick(store::Db& db) {
  // The backfill runs every few seconds; while the embedding engine stays away the same
  // failure is written once and closed with its count when a note goes through again.
  static log::RepeatedWarning failed("pipeline");
  auto ids = store::list_notes_needing_embedding(db, kBackfillBatch);
  if (!ids.ok()) {
    failed.warn("embedding backfill query failed: " + ids.error());
    return 0;
  }
  std::size_t done = 0;
  for (const auto& id : *ids) {
    if (auto st = link_similar_notes(db, id); !st.ok()) {
      failed.warn("embedding backfill for " + id + " failed: " + st.error());
      // Stopping here means an absent engine costs one failed attempt a tick instead of one for
      // each note in the batch.
      break;
    }
    ++done;
  }
  // A tick that handled no note leaves the warning open, since it shows nothing about the engine.
  if (done > 0) failed.clear();
  return done;
}

void embedding_backfill_loop(std::shared_ptr<store::Db> db) {
  for (;;) {
    std::this_thread::sleep_for(kBackfillPeriod);
    // Without a store the thread keeps sleeping and does no work.
    if (db) embedding_backfill_tick(*db);
  }
}

void team_sync_loop(std::shared_ptr<store::Db> db) {
  for (;;) {
    std::this_thread::sleep_for(kTeamSyncPeriod);
    if (db) (void)integrations::team_sync_tick(*db);
  }
}

void embedding_backfill_loop(std::shared_ptr<runtime::AppState> state) {
  embedding_backfill_loop(state ? state->db : nullptr);
}

void team_sync_loop(std::shared_ptr<runtime::AppState> state) { team_sync_loop(state ? state->db : nullptr); }

}  // namespace vorda::pipeline
