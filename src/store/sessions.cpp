/*
 * Creates sessions, changes their status, deletes them and reads them back singly or as lists. A
 * session begins either live or, when imported, already ended, and its status then decides whether
 * it may be deleted and whether the live lookups find it. Work that takes several dependent
 * statements runs in one transaction, so its parts see and leave one consistent state. The detail
 * reads share a query, a row reader and chunk counts, while the full list gathers its counts and
 * note titles inside a single statement.
 */
#include "store/sessions.h"

#include "store/notes.h"
#include "util/text.h"

namespace vorda::store {

Status insert_live_session(Db& db, const std::string& id, const std::string& started_at,
                           const std::string& transcribe_engine) {
  return db.transact([&](Conn& c) -> Status {
    // Every live session is paused before the new row goes in, so the new one is the only live
    // session when this transaction ends. Done after the insert, this would pause the new session
    // too.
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
    // An import is stored as ended from the start: it never shows up as the live session, pauses
    // no other, and can be deleted at once. ended_at is not set here.
    c.execute(
        "INSERT INTO sessions (id, started_at, status, title, transcribe_engine)\n"
        "VALUES (?1, ?2, 'ended', ?3, 'whisper')",
        id, started_at, t);
    return {};
  });
}

Status set_session_status(Db& db, const std::string& id, const std::string& status) {
  return db.run([&](Conn& c) -> Status {
    // Only "ended" stamps ended_at, in UTC as SQLite's datetime('now') gives it. Any other status
    // leaves an earlier stamp in place, so a session that is resumed keeps it until it ends again.
    // The status text is stored unchecked, and an unknown id changes nothing yet still succeeds.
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
    // A paused session counts as not ended. An unknown id is a failure, not false, since query_row
    // needs a row.
    return c.query_row("SELECT status FROM sessions WHERE id=?1", [](const Row& r) { return r.text(0) == "ended"; },
                       id);
  });
}

Result<std::vector<RecentSessionRow>> list_recent_sessions(Db& db, std::int64_t limit) {
  return db.run([&](Conn& c) -> Result<std::vector<RecentSessionRow>> {
    // started_at is compared as text, so newest first holds as long as the stored times share one
    // sortable format. SQLite takes a negative limit as no limit.
    return c.query_listed(
        "SELECT id, started_at, status, title, summary, duration_secs\n"
        "FROM sessions ORDER BY started_at DESC LIMIT ?1",
        0,
        [](const Row& r) {
          return RecentSessionRow{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.int64(5)};
        },
        limit);
  });
}

Result<std::optional<std::string>> live_session_id(Db& db) {
  return db.run([](Conn& c) -> Result<std::optional<std::string>> {
    // set_session_status can make a session live without pausing others, so more than one may be
    // live; the latest started_at wins. With none live the result is absent, not an error.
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
      // A status that cannot be read is treated like a missing row, so nothing is deleted without
      // knowing the session's state.
      status.reset();
    }
    if (!status) return err("Session not found.");
    if (*status == "live" || *status == "paused") return err("End the session first.");
    // Only the session's digest notes, with ids such as 'abc::live-digest', go with it; its other
    // notes stay. The ids are collected first, so no query is still reading notes while the loop
    // deletes from it.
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

// ---------------------------------------------------------------------------- reads

namespace vorda::store {

namespace {

// read_session_row takes these columns by position, 0 for id up to 19 for organize_gave_up, so a
// column added or moved here must be matched there.
const char* const kSessionQuery =
    "SELECT id, started_at, status, title, live_transcript, summary,\n"
    "categories_json, action_items_json, mind_map_json, duration_secs,\n"
    "scratch_pad, calendar_json,\n"
    "COALESCE(transcribe_engine,''), COALESCE(windows_transcript,''),\n"
    "COALESCE(whisper_transcript,''), COALESCE(whisper_you,''),\n"
    "COALESCE(whisper_them,''),\n"
    "COALESCE(organize_error,''), COALESCE(organize_fails,0),\n"
    "COALESCE(organize_gave_up,0)\n"
    "FROM sessions WHERE id=?1";

records::SessionDetail read_session_row(const Row& r) {
  records::SessionDetail s;
  s.id = r.text(0);
  s.started_at = r.text(1);
  s.status = r.text(2);
  s.title = r.text(3);
  s.live_transcript = r.text(4);
  s.summary = r.text(5);
  std::string categories = r.text(6);
  std::string actions = r.text(7);
  std::string mind_map = r.text(8);
  s.duration_secs = r.int64(9);
  // Stored JSON that does not parse never fails the read: categories fall back to an empty list,
  // and the mind map and calendar keep their default values.
  s.categories = json::from_text_or<std::vector<std::string>>(categories, {});
  s.action_items = records::action_items_for_display(actions);
  if (auto m = records::parse_mind_map_json(mind_map); m.ok()) s.mind_map = std::move(m).value();
  s.scratch_pad = r.try_text(10).value_or("");
  if (auto cal = records::parse_calendar_event_json(r.try_text(11).value_or("")); cal.ok()) {
    s.calendar = std::move(cal).value();
  }
  s.transcribe_engine = r.try_text(12).value_or("");
  s.windows_transcript = r.try_text(13).value_or("");
  s.whisper_transcript = r.try_text(14).value_or("");
  s.whisper_you = r.try_text(15).value_or("");
  s.whisper_them = r.try_text(16).value_or("");
  s.organize_error = r.try_text(17).value_or("");
  s.organize_fails = r.try_int64(18).value_or(0);
  s.organize_gave_up = r.try_int64(19).value_or(0) != 0;
  return s;
}

// A failed count gives 0, which the caller cannot tell from a session without chunks; the rest of
// the session's details stay readable.
std::int64_t count_or_zero(Conn& c, const char* sql, const std::string& id) {
  try {
    return c.query_int(sql, id);
  } catch (const StoreError&) {
    return 0;
  }
}

Result<records::SessionDetail> read_session(Conn& c, const std::string& id) {
  auto s = c.query_opt(kSessionQuery, read_session_row, id);
  if (!s) return err("Session not found.");
  // Chunks being transcribed still count as pending: one 'pending', one 'transcribing' and three
  // 'done' give 2 pending and 3 done. A chunk in any other status is in neither count.
  s->chunks_pending =
      count_or_zero(c, "SELECT COUNT(*) FROM chunks WHERE session_id=?1 AND status IN ('pending','transcribing')", id);
  s->chunks_done = count_or_zero(c, "SELECT COUNT(*) FROM chunks WHERE session_id=?1 AND status='done'", id);
  return std::move(*s);
}

// The "title" member of a stored calendar event, when the text is a JSON object whose
// "title" is a string; '' otherwise.
std::string calendar_title(const std::string& calendar_json) {
  auto v = json::parse(calendar_json);
  if (!v.ok() || !v->is_object()) return "";
  auto it = v->find("title");
  if (it == v->end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

Result<records::SessionDetail> get_session(Db& db, const std::string& id) {
  // The row and its two chunk counts are three queries; the transaction lets them describe the
  // same moment.
  return db.transact([&](Conn& c) { return read_session(c, id); });
}

Result<std::optional<records::SessionDetail>> get_live_session(Db& db) {
  // Finding the id and reading its details share a transaction, so the session cannot be deleted
  // or change status in between. No live session is a success with an absent value.
  return db.transact([&](Conn& c) -> Result<std::optional<records::SessionDetail>> {
    auto id = c.query_opt("SELECT id FROM sessions WHERE status='live' ORDER BY started_at DESC LIMIT 1",
                          [](const Row& r) { return r.text(0); });
    if (!id) return std::optional<records::SessionDetail>();
    auto s = read_session(c, *id);
    if (!s.ok()) return std::move(s).take_error();
    return std::optional<records::SessionDetail>(std::move(s).value());
  });
}

Result<std::vector<records::SessionListItem>> list_sessions(Db& db) {
  return db.run([](Conn& c) -> Result<std::vector<records::SessionListItem>> {
    // The note count and note title both skip trashed notes and digests. The title is that of the
    // newest note whose own title says something: blank ones, 'Live session' and those starting
    // like a date, such as '2024-05-01 call' or '05/12 call', are passed over, and '' is given
    // when none is left. The reader below goes by column position, 0 to 14.
    return c.query_all(
        "SELECT s.id, s.started_at, s.status, s.title, s.summary, s.duration_secs,\n"
        "(SELECT COUNT(*) FROM notes n\n"
        " WHERE n.session_id = s.id\n"
        " AND n.trashed = 0\n"
        " AND n.id NOT LIKE '%::live-digest'),\n"
        "(SELECT COUNT(*) FROM chunks c\n"
        " WHERE c.session_id = s.id\n"
        " AND c.status IN ('pending','transcribing')),\n"
        "(SELECT COUNT(*) FROM chunks c\n"
        " WHERE c.session_id = s.id AND c.status='done'),\n"
        "COALESCE(s.calendar_json, ''),\n"
        "COALESCE(s.live_transcript, ''),\n"
        "COALESCE((SELECT n.title FROM notes n\n"
        " WHERE n.session_id = s.id\n"
        " AND n.trashed = 0\n"
        " AND n.id NOT LIKE '%::live-digest'\n"
        " AND trim(n.title) != ''\n"
        " AND n.title != 'Live session'\n"
        " AND n.title NOT GLOB '[0-9][0-9][0-9][0-9]-*'\n"
        " AND n.title NOT GLOB '[0-9][0-9]/[0-9]*'\n"
        " ORDER BY n.created_at DESC\n"
        " LIMIT 1), ''),\n"
        "COALESCE(s.organize_error, ''),\n"
        "COALESCE(s.organize_fails, 0),\n"
        "COALESCE(s.organize_gave_up, 0)\n"
        "FROM sessions s\n"
        "ORDER BY s.started_at DESC",
        [](const Row& r) {
          records::SessionListItem s;
          s.id = r.text(0);
          s.started_at = r.text(1);
          s.status = r.text(2);
          s.title = r.text(3);
          s.summary_preview = text::cut_chars(r.text(4), kPreviewChars);
          s.duration_secs = r.int64(5);
          s.note_count = r.int64(6);
          s.chunks_pending = r.int64(7);
          s.chunks_done = r.int64(8);
          // Calendar text that is empty, malformed or without a string title gives '', so one bad
          // event does not fail the list.
          s.calendar_title = calendar_title(r.text(9));
          s.transcript_preview = text::cut_chars(r.text(10), 240);
          s.note_title = r.text(11);
          s.organize_error = r.text(12);
          s.organize_fails = r.int64(13);
          s.organize_gave_up = r.int64(14) != 0;
          return s;
        });
  });
}

}  // namespace vorda::store
