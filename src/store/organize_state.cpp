/*
 * Keeps the organizer's progress and failure state in columns of the sessions table, so it
 * outlives any one pass. A pass starts from sessions_to_organize, reads its input by id, then
 * either saves a result with the new read position or records a failure.
 * transcript_chars_organized is the shared hinge: the gap between it and the transcript's length
 * decides whether a session is picked again, so giving up closes the gap and re-arming reopens it.
 * It counts characters as SQLite's length() does, not bytes. The plain updates by id report
 * success even when no row has that id.
 */
#include "store/organize_state.h"

#include "util/text.h"

namespace vorda::store {

Result<std::vector<std::string>> sessions_to_organize(Db& db, std::int64_t min_new_chars) {
  return db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    // With min_new_chars at 150, a live transcript of 750 characters read up to 700 waits, since
    // 50 < 150. Once that session ends the bar drops to 20 and the same 50 characters qualify, so
    // the tail of a finished recording is still read.
    return c.query_all(
        "SELECT id FROM sessions\n"
        "WHERE status IN ('live','paused','ended')\n"
        "AND length(live_transcript) - transcript_chars_organized\n"
        ">= CASE WHEN status='ended' THEN 20 ELSE ?1 END\n"
        "ORDER BY\n"
        "CASE status WHEN 'live' THEN 0 WHEN 'paused' THEN 1 ELSE 2 END,\n"
        "started_at DESC\n"
        "LIMIT 8",
        [](const Row& r) { return r.text(0); }, min_new_chars);
  });
}

Result<SessionOrganizeInput> get_session_organize_input(Db& db, const std::string& session_id) {
  // The field order of the braces must follow the SELECT list, since columns are read by position.
  return db.run([&](Conn& c) -> Result<SessionOrganizeInput> {
    auto in = c.query_opt(
        "SELECT live_transcript, summary, action_items_json, mind_map_json, transcript_chars_organized\n"
        "FROM sessions WHERE id=?1",
        [](const Row& r) { return SessionOrganizeInput{r.text(0), r.text(1), r.text(2), r.text(3), r.int64(4)}; },
        session_id);
    if (!in) return err("Session not found.");
    return std::move(*in);
  });
}

// Overwrites the previous result rather than merging with it. chars_organized comes from the
// caller and is not recomputed here, so text that arrived during the pass still counts as unread:
// a pass that read 500 characters of a transcript now 650 long leaves 150 for the next. The
// failure columns are not touched; clear_organize_failure resets those.
Status save_session_organize_result(Db& db, const std::string& session_id, const std::string& title,
                                    const std::string& summary, const std::vector<std::string>& categories,
                                    const std::vector<records::ActionItem>& action_items,
                                    const records::MindMap& mind_map, std::int64_t chars_organized) {
  std::string categories_json = json::to_text(categories);
  std::string actions_json = records::action_items_to_json(action_items);
  std::string mind_map_json = records::mind_map_to_json(mind_map);
  return db.run([&](Conn& c) -> Status {
    c.execute(
        "UPDATE sessions SET title=?2, summary=?3, categories_json=?4,\n"
        "action_items_json=?5, mind_map_json=?6, transcript_chars_organized=?7,\n"
        "last_organized_at=datetime('now')\n"
        "WHERE id=?1",
        session_id, title, summary, categories_json, actions_json, mind_map_json, chars_organized);
    return {};
  });
}

Status set_transcript_chars_organized(Db& db, const std::string& session_id, std::int64_t chars_organized) {
  return db.run([&](Conn& c) -> Status {
    c.execute("UPDATE sessions SET transcript_chars_organized=?2 WHERE id=?1", session_id, chars_organized);
    return {};
  });
}

Status clear_organize_failure(Db& db, const std::string& session_id) {
  return db.run([&](Conn& c) -> Status {
    // The extra conditions keep a session with nothing to clear from being written again.
    c.execute(
        "UPDATE sessions\n"
        "SET organize_fails = 0, organize_error = '', organize_gave_up = 0\n"
        "WHERE id=?1 AND (organize_fails != 0 OR trim(organize_error) != '' OR organize_gave_up != 0)",
        session_id);
    return {};
  });
}

Status record_organize_failure(Db& db, const std::string& session_id, const std::string& error) {
  std::string cut = text::cut_chars(error, kOrganizeErrorMaxChars);
  return db.run([&](Conn& c) -> Status {
    // COALESCE matters because NULL + 1 is NULL in SQL, which would leave the count stuck.
    // Counting does not set organize_gave_up; that takes a call to give_up_organizing.
    c.execute(
        "UPDATE sessions\n"
        "SET organize_fails = COALESCE(organize_fails, 0) + 1,\n"
        "organize_error = ?2\n"
        "WHERE id=?1",
        session_id, cut);
    return {};
  });
}

Status give_up_organizing(Db& db, const std::string& session_id, const std::string& reason) {
  std::string cut = text::cut_chars(reason, kOrganizeErrorMaxChars);
  return db.run([&](Conn& c) -> Status {
    // Marks the whole transcript as read, so the session drops out of sessions_to_organize until
    // enough new text arrives. A blank reason keeps the error already recorded, and the fallback
    // summary is written only for an ended session whose summary is blank. Every right-hand side
    // sees the row as it was before the update.
    c.execute(
        "UPDATE sessions\n"
        "SET transcript_chars_organized = length(live_transcript),\n"
        "organize_gave_up = 1,\n"
        "organize_error = CASE WHEN trim(?2) != '' THEN ?2 ELSE organize_error END,\n"
        "summary = CASE WHEN status='ended' AND trim(summary)=''\n"
        "THEN 'Summary didn''t land. Transcript is saved.'\n"
        "ELSE summary END\n"
        "WHERE id=?1",
        session_id, cut);
    return {};
  });
}

Result<std::int64_t> rearm_gave_up_sessions(Db& db) {
  return db.run([](Conn& c) -> Result<std::int64_t> {
    // Undoes the flag and the read position together: a 300-character transcript goes from 0
    // unread back to 300. The floor of 40 is above the 20 an ended session needs, so a re-armed
    // ended session is eligible at once, while a live one must still reach min_new_chars.
    // organize_error stays. Returns how many sessions changed.
    return c.execute(
        "UPDATE sessions\n"
        "SET transcript_chars_organized = 0,\n"
        "organize_gave_up = 0,\n"
        "organize_fails = 0\n"
        "WHERE COALESCE(organize_gave_up, 0) = 1\n"
        "AND length(live_transcript) >= 40");
  });
}

Result<bool> mark_session_no_speech(Db& db, const std::string& session_id) {
  return db.run([&](Conn& c) -> Result<bool> {
    // Applies only once no chunk is pending or transcribing, because such a chunk could still add
    // text. The limit of 20 trimmed characters mirrors the ended-session bar in
    // sessions_to_organize. Returns true only when this call wrote the summary; a second call
    // finds it filled in and returns false.
    return c.execute(
               "UPDATE sessions\n"
               "SET summary = 'No speech in this recording.',\n"
               "transcript_chars_organized = length(live_transcript)\n"
               "WHERE id=?1\n"
               "AND status='ended'\n"
               "AND trim(summary)=''\n"
               "AND length(trim(live_transcript)) < 20\n"
               "AND NOT EXISTS (\n"
               "SELECT 1 FROM chunks c\n"
               "WHERE c.session_id = sessions.id\n"
               "AND c.status IN ('pending','transcribing'))",
               session_id) > 0;
  });
}

Result<bool> has_active_sessions(Db& db) {
  return db.run([](Conn& c) -> Result<bool> {
    return c.query_int("SELECT COUNT(*) FROM sessions WHERE status IN ('live','paused')") > 0;
  });
}

Result<std::int64_t> reset_orphan_session_progress(Db& db) {
  return db.run([](Conn& c) -> Result<std::int64_t> {
    // Makes sessions that were read but have no surviving note be read again from the start.
    // Digest, board and trashed notes do not count as surviving. The session_id != '' test also
    // drops NULLs, and it has to: one NULL in the list would keep NOT IN from ever being true, and
    // nothing would be reset.
    return c.execute(
        "UPDATE sessions\n"
        "SET transcript_chars_organized = 0\n"
        "WHERE length(live_transcript) >= 40\n"
        "AND transcript_chars_organized > 0\n"
        "AND id NOT IN (\n"
        "SELECT DISTINCT session_id FROM notes\n"
        "WHERE trashed = 0\n"
        "AND session_id != ''\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%')");
  });
}

Result<std::vector<GaveUpSession>> list_gave_up_sessions(Db& db) {
  return db.run([](Conn& c) -> Result<std::vector<GaveUpSession>> {
    // Uses the same flag and 40-character floor as rearm_gave_up_sessions, so every session listed
    // is one that call would re-arm. Change the two conditions together.
    return c.query_listed(
        "SELECT id, title, organize_error FROM sessions\n"
        "WHERE COALESCE(organize_gave_up, 0) = 1\n"
        "AND length(live_transcript) >= 40\n"
        "ORDER BY started_at DESC\n"
        "LIMIT 24",
        0,
        [](const Row& r) { return GaveUpSession{r.text(0), r.text(1), r.text(2)}; });
  });
}

}  // namespace vorda::store
