/*
 * Changes single columns, or a few together, of one row in notes, with one UPDATE per call. The Db
 * forms run it through `db.run`; where a Conn form exists, it holds the SQL and the Db form calls
 * it, so both write the same thing. Callers needing the number of rows changed, or several writes
 * on one connection, use the Conn form.
 */
#include "store/note_updates.h"

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "util/text.h"

namespace vorda::store {

namespace {

// `args` bind in call order from ?1, so callers pass the id first although WHERE id=?1 ends the
// statement.
template <class... A>
Status update(Db& db, const char* sql, const A&... args) {
  return db.run([&](Conn& c) -> Status {
    c.execute(sql, args...);
    return {};
  });
}

// A write of the connection form, run on the database.
template <class F>
Status write_on_conn(Db& db, F&& on_conn) {
  return db.run([&](Conn& c) -> Status {
    // The row count is dropped here, so an unknown id still succeeds.
    on_conn(c);
    return {};
  });
}

}  // namespace

Status set_note_status(Db& db, const std::string& id, const std::string& status, const std::string& message) {
  return update(db, "UPDATE notes SET status=?2, status_message=?3 WHERE id=?1", id, status, message);
}

// The note's row in notes_fts is not rewritten here; `mirror_stored_note` copies the stored texts
// there.
Status set_note_transcript(Db& db, const std::string& id, const std::string& transcript) {
  return update(db, "UPDATE notes SET transcript=?2 WHERE id=?1", id, transcript);
}

std::int64_t set_note_trashed(Conn& c, const std::string& id, bool trashed) {
  // The status column stays as it was, so a restored note returns with its earlier status; only
  // its earlier message is lost.
  return c.execute("UPDATE notes SET trashed=?2, status_message=?3 WHERE id=?1", id, trashed,
                   trashed ? "Trashed" : "Restored");
}

Status set_note_trashed(Db& db, const std::string& id, bool trashed) {
  return write_on_conn(db, [&](Conn& c) { set_note_trashed(c, id, trashed); });
}

std::int64_t trash_note_with_message(Conn& c, const std::string& id, const std::string& survivor) {
  return c.execute("UPDATE notes SET trashed=1, status_message=?2 WHERE id=?1", id, "Merged into " + survivor);
}

Status trash_note_with_message(Db& db, const std::string& id, const std::string& survivor) {
  return write_on_conn(db, [&](Conn& c) { trash_note_with_message(c, id, survivor); });
}

Result<bool> set_note_project_if_unset(Db& db, const std::string& id, const std::string& project_id) {
  return db.run([&](Conn& c) -> Result<bool> {
    // Test and write are one statement, so no other write can come between them. A second call
    // finds the project set, changes 0 rows and answers false, as does an unknown id.
    return c.execute("UPDATE notes SET project_id=?2 WHERE id=?1 AND COALESCE(project_id, '')=''", id,
                     project_id) > 0;
  });
}

Status store_note_pinned(Db& db, const std::string& id, bool pinned) {
  return write_on_conn(db, [&](Conn& c) { store_note_pinned(c, id, pinned); });
}

std::int64_t store_note_pinned(Conn& c, const std::string& id, bool pinned) {
  return c.execute("UPDATE notes SET pinned=?2 WHERE id=?1", id, pinned);
}

Status set_note_lens(Db& db, const std::string& id, const std::string& lens) {
  return update(db, "UPDATE notes SET lens=?2 WHERE id=?1", id, lens);
}

Status set_note_project(Db& db, const std::string& id, const std::string& project_id) {
  return write_on_conn(db, [&](Conn& c) { set_note_project(c, id, project_id); });
}

std::int64_t set_note_project(Conn& c, const std::string& id, const std::string& project_id) {
  return c.execute("UPDATE notes SET project_id=?2 WHERE id=?1", id, project_id);
}

Status set_kelpwise_note_id(Db& db, const std::string& id, const std::string& web_note_id) {
  return update(db, "UPDATE notes SET kelpwise_note_id=?2 WHERE id=?1", id, web_note_id);
}

Status set_note_calendar_json(Db& db, const std::string& id, const std::string& calendar_json) {
  return update(db, "UPDATE notes SET calendar_json=?2 WHERE id=?1", id, calendar_json);
}

Result<std::int64_t> reset_refine_attempts(Db& db, std::int64_t threshold) {
  return db.run([&](Conn& c) -> Result<std::int64_t> {
    // With threshold 60, a note at confidence 59 with 2 attempts is reset and counted; one at 60,
    // or one already at 0 attempts, is not.
    return c.execute(
        "UPDATE notes SET mindmap_refine_attempts=0\n"
        "WHERE mindmap_refine_attempts > 0 AND mind_map_confidence < ?1",
        threshold);
  });
}

Status record_refine_attempt(Db& db, const std::string& id, bool reset) {
  return update(db,
                "UPDATE notes SET mindmap_refine_attempts =\n"
                "CASE WHEN ?2 THEN 0 ELSE mindmap_refine_attempts + 1 END\n"
                "WHERE id=?1",
                id, reset);
}

std::vector<std::string> clean_note_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) {
    // The cap counts kept tags, not inputs: 18 tags with two blanks among them all fit. Duplicates
    // are kept and each takes a place.
    if (out.size() >= kMaxNoteTags) break;
    std::string v = text::to_lower(text::trim_view(t));
    if (!v.empty()) out.push_back(std::move(v));
  }
  return out;
}

Status store_note_tags(Db& db, const std::string& id, const std::vector<std::string>& tags) {
  return write_on_conn(db, [&](Conn& c) { store_note_tags(c, id, tags); });
}

std::int64_t store_note_tags(Conn& c, const std::string& id, const std::vector<std::string>& tags) {
  // Cleaning happens here, so both forms store the same tags.
  return c.execute("UPDATE notes SET tags_json=?2 WHERE id=?1", id, json::to_text(clean_note_tags(tags)));
}

}  // namespace vorda::store
