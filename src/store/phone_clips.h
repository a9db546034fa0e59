// Clips taken in from the phone mailbox: the service's clip ids that were filed, each
// with the chunk it became, kept for 30 days. A clip is recorded in the same transaction
// as its chunk row, so a clip whose row exists is never filed again, and a clip whose
// row was not written (a crash after its file was written) is filed anew.
//
// A clip whose content can never file (audio that does not decode, too short, too large) is
// recorded with the status 'rejected', why, and the file that keeps what it brought; such
// rows are kept for good (the 30 days only bound how long the id counts as taken in).
#pragma once

#include <cstdint>
#include <string>

#include "store/db.h"

namespace vorda::store {

// How long a filed clip id is remembered.
inline constexpr std::int64_t kPhoneClipKeepSecs = 30 * 24 * 3600;

// Whether the clip with this service id was filed, or rejected, less than 30 days before
// `now_secs`.
Result<bool> phone_clip_filed(Db& db, const std::string& clip_id, std::int64_t now_secs);

struct PhoneChunk {
  std::string clip_id;  // the service's id
  std::string chunk_id;
  std::string session_id;
  std::int64_t seq = 0;
  std::string audio_path;
  std::string created_at;
  std::int64_t secs = 1;
};

// In one transaction: queues the chunk as add_chunk does (no computer-sound path, no
// kind), records the clip id as filed at `now_secs`, and forgets ids filed 30 days or
// more before it.
Status add_phone_chunk(Db& db, const PhoneChunk& chunk, std::int64_t now_secs);

// Records the clip as rejected at `now_secs`, for `reason`, its content kept in `kept_path`.
Status add_rejected_phone_clip(Db& db, const std::string& clip_id, const std::string& reason,
                               const std::string& kept_path, std::int64_t now_secs);

}  // namespace vorda::store
