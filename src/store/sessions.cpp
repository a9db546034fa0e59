#include "store/sessions.h"

#include "store/notes.h"
#include "util/text.h"

namespace vorda::store {

Status insert_live_session(Db& db, const std::string& id, const std::string& started_at,
                           const std::string& transcribe_engine) {
  return db.transact([&](Conn& c) -> Status {
    c.execute("UPDATE sessions SET status='paused' WHERE status='live'");
    c.execute(
        "INSERT INTO sessions (id, started_at, status, title, transcribe_engine)\n"
        "VALUES (?1, ?2, 'live', 'Live session', ?3)",
        id, started_at, transcribe_engine);
    return {};
  });
}

Status insert_import_session(Db& db, const std::string& id, const std::string& started_at, const std::string& title) {
  std::string t = text::trim(title);
  if (t.empty()) t = "Imported recording";
  return db.run([&](Conn& c) -> Status {
    c.execute(
        "INSERT INTO sessions (id, started_at, status, title, transcribe_engine)\n"
        "VALUES (?1, ?2, 'ended', ?3, 'whisper')",
        id, started_at, t);
    return {};
  });
}

Status set_session_status(Db& db, const std::string& id, const std::string& status) {
  return db.run([&](Conn& c) -> Status {
    if (status == "ended") {
      c.execute("UPDATE sessions SET status=?2, ended_at=datetime('now') WHERE id=?1", id, status);
    } else {
      c.execute("UPDATE sessions SET status=?2 WHERE id=?1", id, status);
    }
    return {};
  });
}

Result<bool> is_session_ended(Db& db, const std::string& id) {
  return db.run([&](Conn& c) -> Result<bool> {
    return c.query_row("SELECT status FROM sessions WHERE id=?1", [](const Row& r) { return r.text(0) == "ended"; },
                       id);
  });
}

Result<std::vector<RecentSessionRow>> list_recent_sessions(Db& db, std::int64_t limit) {
  return db.run([&](Conn& c) -> Result<std::vector<RecentSessionRow>> {
    return c.query_all(
        "SELECT id, started_at, status, title, summary, duration_secs\n"
        "FROM sessions ORDER BY started_at DESC LIMIT ?1",
        [](const Row& r) {
          return RecentSessionRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.int64(5)};
        },
        limit);
  });
}

Result<std::optional<std::string>> live_session_id(Db& db) {
  return db.run([](Conn& c) -> Result<std::optional<std::string>> {
    return c.query_opt("SELECT id FROM sessions WHERE status='live' ORDER BY started_at DESC LIMIT 1",
                       [](const Row& r) { return r.text(0); });
  });
}

Status delete_session_rows(Db& db, const std::string& id) {
  return db.transact([&](Conn& c) -> Status {
    std::optional<std::string> status;
    try {
      status = c.query_opt("SELECT status FROM sessions WHERE id=?1", [](const Row& r) { return r.text(0); }, id);
    } catch (const StoreError&) {
      status.reset();
    }
    if (!status) return err("Session not found.");
    if (*status == "live" || *status == "paused") return err("End the session first.");
    auto digests = c.query_all("SELECT id FROM notes WHERE session_id=?1 AND id LIKE '%::live-digest'",
                               [](const Row& r) { return r.text(0); }, id);
    for (const auto& note_id : digests) {
      delete_note_fts(c, note_id);
      c.execute("DELETE FROM notes WHERE id=?1", note_id);
    }
    c.execute("DELETE FROM chunks WHERE session_id=?1", id);
    if (c.execute("DELETE FROM sessions WHERE id=?1", id) == 0) return err("Session not found.");
    return {};
  });
}

}  // namespace vorda::store
