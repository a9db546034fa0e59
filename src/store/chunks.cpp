/*
 * Keeps the clip queue in the `chunks` table, where the status column carries a clip from
 * "pending" through "transcribing" to "done" or "error". Adding a clip also lengthens its session,
 * and completing one also appends to the session's texts, so those steps run in a transaction, as
 * does the claim. The other functions are single statements that move a clip between states or
 * read the queue. A clip in "error" waits until a retry makes it "pending" again.
 */
#include "store/chunks.h"

#include <fmt/format.h>

#include "store/session_text.h"

namespace vorda::store {

void add_chunk(Conn& c, const std::string& id, const std::string& session_id, std::int64_t seq,
               const std::string& audio_path, const std::string& created_at, std::int64_t secs,
               const std::string& system_audio_path, const std::string& kind) {
  // Zero, one and negative lengths all count as one second: 0 adds 1, -5 adds 1, 30 adds 30.
  const std::int64_t added = secs >= 2 ? secs : 1;
  // The session's length is the sum of its clips'. A sum past the integer range would be
  // stored as a real number, which no read of the session takes, so such a clip is refused.
  const auto length = c.query_opt("SELECT duration_secs FROM sessions WHERE id=?1",
                                  [](const Row& r) { return r.int64(0); }, session_id);
  // The test comes before the INSERT, so a refused clip leaves no row behind in the caller's
  // transaction. It is skipped when the session has no row.
  if (std::int64_t sum = 0; length && __builtin_add_overflow(*length, added, &sum))
    throw StoreError(fmt::format("A clip of {} seconds does not fit its session's length.", secs));
  c.execute(
      "INSERT INTO chunks (id, session_id, seq, audio_path, status, created_at, system_audio_path, kind)\n"
      "VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6, ?7)",
      id, session_id, seq, audio_path, created_at, system_audio_path, kind);
  // Adds the same `added` that was tested above, not the raw `secs`; the two must stay the same
  // value for the overflow test to hold.
  c.execute("UPDATE sessions SET duration_secs = duration_secs + ?2 WHERE id=?1", session_id, added);
}

Status add_chunk(Db& db, const std::string& id, const std::string& session_id, std::int64_t seq,
                 const std::string& audio_path, const std::string& created_at, std::int64_t secs,
                 const std::string& system_audio_path, const std::string& kind) {
  // The overload on a Conn does the work; its StoreError must leave this lambda so that the row
  // and the new session length are not kept one without the other.
  return db.transact([&](Conn& c) -> Status {
    add_chunk(c, id, session_id, seq, audio_path, created_at, secs, system_audio_path, kind);
    return {};
  });
}

Result<std::optional<ChunkJob>> claim_next_chunk(Db& db) {
  // Choosing the clip and marking it share one transaction, so the clip read as "pending" is the
  // one that gets marked. Clips with equal `created_at` have no set order between them.
  return db.transact([](Conn& c) -> Result<std::optional<ChunkJob>> {
    auto job = c.query_opt(
        "SELECT id, session_id, audio_path, COALESCE(system_audio_path,''), COALESCE(kind,'')\n"
        "FROM chunks\n"
        "WHERE status='pending'\n"
        "ORDER BY created_at ASC LIMIT 1",
        [](const Row& r) { return ChunkJob{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4)}; });
    // An empty queue is a success with no value, not an error.
    if (!job) return std::optional<ChunkJob>();
    c.execute("UPDATE chunks SET status='transcribing' WHERE id=?1", job->id);
    return job;
  });
}

Status complete_chunk(Db& db, const std::string& chunk_id, const std::string& session_id,
                      const std::string& transcript, const std::string& transcript_you,
                      const std::string& transcript_them, bool append_live) {
  return db.transact([&](Conn& c) -> Status {
    // Also clears an error text left by an earlier attempt.
    c.execute(
        "UPDATE chunks SET status='done', transcript=?2, error='',\n"
        "transcript_you=?3, transcript_them=?4 WHERE id=?1",
        chunk_id, transcript, transcript_you, transcript_them);
    // These calls append rather than replace, so completing the same clip a second time would add
    // its text to the session again.
    append_session_text(c, session_id, SessionTextColumn::whisper_transcript, transcript);
    append_session_text(c, session_id, SessionTextColumn::whisper_you, transcript_you);
    append_session_text(c, session_id, SessionTextColumn::whisper_them, transcript_them);
    if (append_live) append_session_text(c, session_id, SessionTextColumn::live_transcript, transcript);
    return {};
  });
}

Status set_chunk_error(Db& db, const std::string& chunk_id, const std::string& error) {
  return db.run([&](Conn& c) -> Status {
    // The session's texts and length stay as they are, and claim_next_chunk passes over the clip
    // from now on.
    c.execute("UPDATE chunks SET status='error', error=?2 WHERE id=?1", chunk_id, error);
    return {};
  });
}

Status retry_chunk(Db& db, const std::string& chunk_id) {
  return db.run([&](Conn& c) -> Status {
    // The clip keeps its `created_at`, so it goes back to its old place in the order and may be
    // claimed before newer clips.
    c.execute("UPDATE chunks SET status='pending', error='' WHERE id=?1", chunk_id);
    return {};
  });
}

Result<std::int64_t> requeue_transcribing_chunks(Db& db) {
  return db.run([](Conn& c) -> Result<std::int64_t> {
    // Has no way to tell a clip still being worked on from one left behind, so it must not run
    // while a worker holds a claimed clip.
    return c.execute("UPDATE chunks SET status='pending', error='' WHERE status='transcribing'");
  });
}

Result<bool> has_transcribing_chunks(Db& db) {
  return db.run([](Conn& c) -> Result<bool> {
    return c.query_int("SELECT COUNT(*) FROM chunks WHERE status='transcribing'") > 0;
  });
}

Result<std::int64_t> count_open_chunks(Db& db, const std::string& session_id) {
  return db.run([&](Conn& c) -> Result<std::int64_t> {
    // Clips in "error" are not counted, so zero means that nothing is waiting or running, not that
    // each clip has a transcript.
    return c.query_int(
        "SELECT COUNT(*) FROM chunks\n"
        "WHERE session_id=?1 AND status IN ('pending','transcribing')",
        session_id);
  });
}

Result<std::int64_t> count_queued_chunks(Db& db) {
  return db.run([](Conn& c) -> Result<std::int64_t> {
    return c.query_int("SELECT COUNT(*) FROM chunks WHERE status IN ('pending','transcribing')");
  });
}

Result<std::vector<std::string>> list_session_audio_paths(Db& db, const std::string& session_id) {
  return db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    return c.query_all(
        "SELECT audio_path FROM chunks\n"
        "WHERE session_id=?1 AND audio_path != ''\n"
        "ORDER BY seq ASC",
        [](const Row& r) { return r.text(0); }, session_id);
  });
}

Result<std::vector<std::pair<std::string, std::string>>> chunk_transcripts_since(Db& db, const std::string& since) {
  return db.run([&](Conn& c) -> Result<std::vector<std::pair<std::string, std::string>>> {
    // `since` is compared with `created_at` as text, so both must be written in the same format
    // for the order to follow time.
    return c.query_all(
        "SELECT transcript, created_at FROM chunks\n"
        "WHERE created_at >= ?1 AND transcript != ''\n"
        "ORDER BY created_at",
        [](const Row& r) { return std::make_pair(r.text(0), r.text(1)); }, since);
  });
}

}  // namespace vorda::store
