/*
 * Keeps a rolling hour of heard lines and turns the recent ones into session text. Reading and
 * storing both delete expired lines first, in the same transaction, so even a read writes to the
 * database. Seeding a session reads the log through hear_log_since, joins the lines with single
 * spaces and hands the result to the session's transcript.
 */
#include "store/hear_log.h"

#include <chrono>

#include "store/session_text.h"
#include "util/text.h"
#include "util/time.h"
#include "util/uuid.h"

namespace vorda::store {

namespace {

// SQLite compares this cutoff with created_at as text, so the order is that of time only while
// both are written in the same RFC 3339 form and offset.
std::string seconds_ago(std::int64_t secs) { return timefmt::rfc3339(timefmt::now() - std::chrono::seconds(secs)); }

}  // namespace

void prune_hear_log(Conn& c) { c.execute("DELETE FROM hear_log WHERE created_at < ?1", seconds_ago(kHearLogKeepSecs)); }

Status insert_hear_log(Db& db, const std::string& text, const std::string& created_at) {
  std::string t = text::trim(text);
  if (t.empty()) return {};
  std::string id = uuid_v4();
  return db.transact([&](Conn& c) -> Status {
    // Pruning comes before the insert, so a line whose created_at is already too old stays until
    // the next call prunes it.
    prune_hear_log(c);
    c.execute("INSERT INTO hear_log (id, created_at, text) VALUES (?1, ?2, ?3)", id, created_at, t);
    return {};
  });
}

Result<std::vector<std::pair<std::string, std::string>>> hear_log_since(Db& db, const std::string& since) {
  return db.transact([&](Conn& c) -> Result<std::vector<std::pair<std::string, std::string>>> {
    prune_hear_log(c);
    return c.query_all(
        "SELECT text, created_at FROM hear_log\n"
        "WHERE created_at >= ?1\n"
        "ORDER BY created_at",
        [](const Row& r) { return std::make_pair(r.text(0), r.text(1)); }, since);
  });
}

Result<double> hear_log_span_secs(Db& db, const std::string& since) {
  auto oldest = db.transact([&](Conn& c) -> Result<std::optional<std::string>> {
    prune_hear_log(c);
    // MIN over no rows still yields one row, holding NULL, hence opt_text.
    return c.query_row("SELECT MIN(created_at) FROM hear_log WHERE created_at >= ?1",
                       [](const Row& r) { return r.opt_text(0); }, since);
  });
  if (!oldest.ok()) return std::move(oldest).take_error();
  if (!oldest->has_value() || (*oldest)->empty()) return 0.0;
  auto t = timefmt::parse_rfc3339(**oldest);
  if (!t) return 0.0;
  // The cast drops fractions: 59.9 seconds count as 59. A time in the future comes out negative
  // and ends as 0 below.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(timefmt::now() - *t).count();
  if (secs < 1) return 0.0;
  return static_cast<double>(secs);
}

Result<std::string> seed_session_from_hear_log(Db& db, const std::string& session_id, std::uint32_t lookback_secs) {
  std::int64_t secs = lookback_secs;
  // A lookback of 0 becomes 1, and 7200 becomes 3600.
  if (secs < 1) secs = 1;
  if (secs > kHearLogKeepSecs) secs = kHearLogKeepSecs;
  auto rows = hear_log_since(db, seconds_ago(secs));
  if (!rows.ok()) return std::move(rows).take_error();
  std::string joined;
  for (const auto& [line, at] : *rows) {
    std::string t = text::trim(line);
    if (t.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += t;
  }
  if (!joined.empty()) {
    Status st = add_windows_transcript_text(db, session_id, joined);
    if (!st.ok()) return std::move(st).take_error();
  }
  return joined;
}

}  // namespace vorda::store
