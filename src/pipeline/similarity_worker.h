// Note vectors and "related" links, and the background upkeep around them: every ready note gets
// an embedding of its title, category, tags and summary, and links to the (at most) three other
// notes most similar to it in the band 0.75 to below 0.9. The backfill worker embeds the notes
// that still lack a vector, eight every 15 seconds; the team-sync worker runs one team-sync
// exchange every 180 seconds.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "store/db.h"
#include "util/result.h"

namespace vorda::runtime {
struct AppState;
}

namespace vorda::pipeline {

inline constexpr float kRelatedMinCosine = 0.75f;
inline constexpr float kRelatedMaxCosine = 0.9f;  // not included
inline constexpr std::size_t kRelatedLinksPerNote = 3;
inline constexpr std::int64_t kBackfillBatch = 8;
inline constexpr std::chrono::seconds kBackfillPeriod{15};
inline constexpr std::chrono::seconds kTeamSyncPeriod{180};

// The text a note is embedded from: title, category, tags joined by spaces, summary, one a line.
std::string note_embedding_text(const std::string& title, const std::string& category,
                                const std::vector<std::string>& tags, const std::string& summary);

// Embeds the note, stores its vector, then links it to the most similar notes in the band.
// Fails when the note cannot be read, embedded or its vector stored; a failed link is only logged.
Status link_similar_notes(store::Db& db, const std::string& note_id);

// One tick of the backfill: up to eight notes without a vector, newest first, until the first
// that fails. Answers how many were handled.
std::size_t embedding_backfill_tick(store::Db& db);

// Thread bodies: a tick after every period, forever.
[[noreturn]] void embedding_backfill_loop(std::shared_ptr<runtime::AppState> state);
[[noreturn]] void team_sync_loop(std::shared_ptr<runtime::AppState> state);
// The same given the store handle alone (the pipeline's start hands its workers that).
[[noreturn]] void embedding_backfill_loop(std::shared_ptr<store::Db> db);
[[noreturn]] void team_sync_loop(std::shared_ptr<store::Db> db);

}  // namespace vorda::pipeline
