/*
 * Reads and writes single text columns of one session row. Transcript text is appended through
 * append_session_text, which takes a column from a closed enum and works on a connection the
 * caller already holds. The other reads and writes share two helpers that run one fixed statement
 * each, with the session id bound as ?1 and a new value as ?2.
 */
#include "store/session_text.h"

#include <fmt/format.h>

#include "util/text.h"

namespace vorda::store {

const char* column_name(SessionTextColumn col) {
  switch (col) {
    case SessionTextColumn::live_transcript:
      return "live_transcript";
    case SessionTextColumn::windows_transcript:
      return "windows_transcript";
    case SessionTextColumn::whisper_transcript:
      return "whisper_transcript";
    case SessionTextColumn::whisper_you:
      return "whisper_you";
    case SessionTextColumn::whisper_them:
      return "whisper_them";
  }
  // Reached only by a value outside the enumerators; the caller still gets a real column name to
  // put into its SQL.
  return "live_transcript";
}

void append_session_text(Conn& c, const std::string& session_id, SessionTextColumn col, const std::string& text) {
  std::string t = text::trim(text);
  if (t.empty()) return;
  const char* name = column_name(col);
  // A column name cannot be a bound parameter, so it is formatted in, while the id and text stay
  // bound. With 'hello' stored, ' world ' gives 'hello world'; an empty column takes the text
  // without a leading space.
  c.execute(fmt::format("UPDATE sessions SET {0} =\n"
                        "CASE WHEN length({0})=0 THEN ?2\n"
                        "ELSE {0} || ' ' || ?2 END\n"
                        "WHERE id=?1",
                        name),
            session_id, t);
}

Status add_windows_transcript_text(Db& db, const std::string& session_id, const std::string& text) {
  return db.transact([&](Conn& c) -> Status {
    append_session_text(c, session_id, SessionTextColumn::windows_transcript, text);
    std::string engine;
    try {
      engine = c.query_opt("SELECT COALESCE(transcribe_engine,'') FROM sessions WHERE id=?1",
                           [](const Row& r) { return r.text(0); }, session_id)
                   .value_or("");
    } catch (const StoreError&) {
      // A failed read counts as no engine, so the text still goes to live_transcript instead of
      // the failure leaving this function.
      engine.clear();
    }
    if (engine == "whisper") return {};
    append_session_text(c, session_id, SessionTextColumn::live_transcript, text);
    return {};
  });
}

namespace {

Result<std::string> read_text_column(Db& db, const char* sql, const std::string& id) {
  return db.run([&](Conn& c) -> Result<std::string> {
    // query_row needs a row, so an unknown id is a failure, while a NULL column arrives as ''
    // through the callers' COALESCE.
    return c.query_row(sql, [](const Row& r) { return r.text(0); }, id);
  });
}

Status update_text_column(Db& db, const char* sql, const std::string& id, const std::string& value) {
  return db.run([&](Conn& c) -> Status {
    c.execute(sql, id, value);
    return {};
  });
}

}  // namespace

Result<std::string> get_session_transcribe_engine(Db& db, const std::string& session_id) {
  return read_text_column(db, "SELECT COALESCE(transcribe_engine,'') FROM sessions WHERE id=?1", session_id);
}

Result<std::string> get_scratch_pad(Db& db, const std::string& session_id) {
  return read_text_column(db, "SELECT COALESCE(scratch_pad,'') FROM sessions WHERE id=?1", session_id);
}

Result<std::string> get_session_calendar_json(Db& db, const std::string& session_id) {
  return read_text_column(db, "SELECT COALESCE(calendar_json,'') FROM sessions WHERE id=?1", session_id);
}

Status store_scratch_pad(Db& db, const std::string& session_id, const std::string& text) {
  return update_text_column(db, "UPDATE sessions SET scratch_pad=?2 WHERE id=?1", session_id, text);
}

Status set_session_calendar_json(Db& db, const std::string& session_id, const std::string& calendar_json) {
  return update_text_column(db, "UPDATE sessions SET calendar_json=?2 WHERE id=?1", session_id, calendar_json);
}

Status store_session_title(Db& db, const std::string& session_id, const std::string& title) {
  std::string t = text::trim(title);
  if (t.empty()) return {};
  return update_text_column(db, "UPDATE sessions SET title=?2 WHERE id=?1", session_id, t);
}

}  // namespace vorda::store
