/*
 * Keeps one row per phone clip id in phone_filed_clips, written by filing and rejecting alike, so
 * that a caller can ask whether a clip was already taken in.
 */
#include "store/phone_clips.h"

#include "store/chunks.h"

namespace vorda::store {

Result<bool> phone_clip_filed(Db& db, const std::string& clip_id, std::int64_t now_secs) {
  return db.run([&](Conn& c) -> Result<bool> {
    // Status is not compared, so rejected clips count too. At now_secs 3,000,000 the cutoff is
    // 408,000: a clip filed at 408,001 counts, one at 408,000 does not.
    return c.query_int("SELECT count(*) FROM phone_filed_clips WHERE clip_id=?1 AND filed_at > ?2", clip_id,
                       now_secs - kPhoneClipKeepSecs) > 0;
  });
}

Status add_phone_chunk(Db& db, const PhoneChunk& chunk, std::int64_t now_secs) {
  return db.transact([&](Conn& c) -> Status {
    add_chunk(c, chunk.chunk_id, chunk.session_id, chunk.seq, chunk.audio_path, chunk.created_at, chunk.secs, "", "");
    // The same cutoff as in phone_clip_filed, so no id that still counts is deleted.
    c.execute("DELETE FROM phone_filed_clips WHERE filed_at <= ?1 AND status='filed'", now_secs - kPhoneClipKeepSecs);
    // The columns not named take their defaults, so an earlier rejected row of this id becomes
    // 'filed'.
    c.execute("INSERT OR REPLACE INTO phone_filed_clips (clip_id, chunk_id, filed_at) VALUES (?1, ?2, ?3)",
              chunk.clip_id, chunk.chunk_id, now_secs);
    return {};
  });
}

Status add_rejected_phone_clip(Db& db, const std::string& clip_id, const std::string& reason,
                               const std::string& kept_path, std::int64_t now_secs) {
  return db.run([&](Conn& c) -> Status {
    // No chunk exists for a rejected clip, and chunk_id is NOT NULL, hence the empty text.
    c.execute(
        "INSERT OR REPLACE INTO phone_filed_clips (clip_id, chunk_id, filed_at, status, reason, kept_path)\n"
        "VALUES (?1, '', ?2, 'rejected', ?3, ?4)",
        clip_id, now_secs, reason, kept_path);
    return {};
  });
}

}  // namespace vorda::store
