// The audio clip queue: one row per recorded clip, the transcription worker's work list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/db.h"

namespace vorda::store {

// The clip handed to the transcription worker.
struct ChunkJob {
  std::string id;
  std::string session_id;
  std::string audio_path;
  std::string system_audio_path;
  std::string kind;
  bool operator==(const ChunkJob&) const = default;
};

// Queues a clip as "pending" and adds its seconds (at least 1) to the session's
// recorded duration, in one transaction.
Status add_chunk(Db& db, const std::string& id, const std::string& session_id, std::int64_t seq,
                 const std::string& audio_path, const std::string& created_at, std::int64_t secs,
                 const std::string& system_audio_path, const std::string& kind);
// The same on a connection the caller holds (inside its transaction); failures throw StoreError.
void add_chunk(Conn& c, const std::string& id, const std::string& session_id, std::int64_t seq,
               const std::string& audio_path, const std::string& created_at, std::int64_t secs,
               const std::string& system_audio_path, const std::string& kind);

// Marks the oldest pending clip "transcribing" and hands it over; absent when none waits.
Result<std::optional<ChunkJob>> claim_next_chunk(Db& db);

// Marks the clip "done" with its transcripts and appends them to the session's clip
// transcript columns (and the combined one to `live_transcript` when `append_live`),
// all in one transaction: either everything is written or nothing.
Status complete_chunk(Db& db, const std::string& chunk_id, const std::string& session_id,
                      const std::string& transcript, const std::string& transcript_you,
                      const std::string& transcript_them, bool append_live);

Status set_chunk_error(Db& db, const std::string& chunk_id, const std::string& error);
Status retry_chunk(Db& db, const std::string& chunk_id);
// Puts every "transcribing" clip back to "pending"; answers how many.
Result<std::int64_t> requeue_transcribing_chunks(Db& db);
Result<bool> has_transcribing_chunks(Db& db);
// Clips of the session that are "pending" or "transcribing".
Result<std::int64_t> count_open_chunks(Db& db, const std::string& session_id);
// Clips of every session that are "pending" or "transcribing".
Result<std::int64_t> count_queued_chunks(Db& db);
// The microphone files of the session's clips, by sequence number.
Result<std::vector<std::string>> list_session_audio_paths(Db& db, const std::string& session_id);
// (transcript, created_at) of every transcribed clip at or after `since`, oldest first.
Result<std::vector<std::pair<std::string, std::string>>> chunk_transcripts_since(Db& db, const std::string& since);

}  // namespace vorda::store
