/*
 * Answers the organizer's questions about existing notes without writing anything. Most of the
 * work is in the SQL filters on status, trash and id pattern; two functions go further in code.
 * mind_map_link_candidates joins an embedding ranking with the low-confidence list, and
 * find_note_id_by_title compares normalized titles row by row. Rows become values inside the
 * db.run callback, so results hold no reference to the connection.
 */
#include "store/organizer_queries.h"

#include <algorithm>
#include <unordered_set>

#include "store/note_embeddings.h"
#include "util/text.h"

namespace vorda::store {

namespace {

// Reads by position, so both SELECTs that use it must list id, title, category, summary and
// confidence in this order.
NoteBrief read_brief(const Row& r) {
  return NoteBrief{r.text(0), r.text(1), r.text(2), r.text(3), r.int64(4)};
}

// Shorter titles (after trimming) match nothing: an empty title would be contained in
// every query.
constexpr std::size_t kMinTitleMatchBytes = 3;

}  // namespace

// SQLite treats a negative LIMIT as no limit, so a caller wanting none must pass 0.
Result<std::vector<NoteBrief>> list_low_confidence_notes(Db& db, std::int64_t limit) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteBrief>> {
    return c.query_all(
        "SELECT id, title, category, summary, mind_map_confidence FROM notes\n"
        "WHERE status='ready'\n"
        "AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "ORDER BY mind_map_confidence ASC, created_at DESC\n"
        "LIMIT ?1",
        read_brief, limit);
  });
}

Result<std::vector<NoteBrief>> mind_map_link_candidates(Db& db, const std::vector<float>& query, std::int64_t nearest,
                                                        std::int64_t extra) {
  // Clamped before the casts below: a negative count turned into size_t would become a huge one,
  // and a negative sum would lift the SQL limit.
  nearest = std::max<std::int64_t>(nearest, 0);
  extra = std::max<std::int64_t>(extra, 0);
  const auto total = static_cast<std::size_t>(nearest + extra);

  auto ranked = rank_notes_by_embedding(db, query);
  if (!ranked.ok()) return std::move(ranked).take_error();
  // Cut before the notes are read, so a ranked note that turns out to be unusable is not replaced
  // by the next in rank; the fill makes up the number instead.
  if (ranked->size() > static_cast<std::size_t>(nearest)) ranked->resize(static_cast<std::size_t>(nearest));

  std::vector<NoteBrief> out;
  std::unordered_set<std::string> seen;
  auto nearest_read = db.run([&](Conn& c) -> Status {
    // One statement, served from the connection's cache for every id.
    for (const auto& entry : *ranked) {
      // Fetched one id at a time to keep rank order, which a single IN query would not promise.
      auto b = c.query_opt(
          "SELECT id, title, category, summary, mind_map_confidence FROM notes\n"
          "WHERE id=?1 AND status='ready' AND trashed=0",
          read_brief, entry.id);
      if (!b) continue;  // trashed, deleted or changed since the ranking
      seen.insert(b->id);
      out.push_back(std::move(*b));
    }
    return {};
  });
  if (!nearest_read.ok()) return std::move(nearest_read).take_error();

  // Asking for the full total leaves enough after duplicates. With nearest 2 and extra 3, five
  // notes are fetched; if both near ones are among them, three new ones remain and the result
  // still reaches 5. If one near note was skipped above, four places are open for the fill.
  auto fill = list_low_confidence_notes(db, nearest + extra);
  if (!fill.ok()) return std::move(fill).take_error();
  for (auto& b : *fill) {
    if (out.size() >= total) break;
    // insert reports false for an id already taken, so a near note keeps its ranked place and is
    // not repeated.
    if (!seen.insert(b.id).second) continue;
    out.push_back(std::move(b));
  }
  return out;
}

Result<std::vector<std::string>> notes_due_for_mind_map_refine(Db& db, std::int64_t confidence_below,
                                                               std::int64_t limit, std::int64_t attempts_below) {
  return db.run([&](Conn& c) -> Result<std::vector<std::string>> {
    // Parameters bind by number, not by where they appear: ?2 is the limit and ?3 the attempt
    // bound. Either text length alone is enough to qualify. Storing, merging or updating a note
    // from chat in organizer_writes.cpp sets its attempts back to 0, which can make it due again.
    return c.query_all(
        "SELECT id FROM notes\n"
        "WHERE status='ready' AND trashed=0\n"
        "AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "AND mind_map_confidence < ?1\n"
        "AND mindmap_refine_attempts < ?3\n"
        "AND (length(summary) > 20 OR length(transcript) > 40)\n"
        "ORDER BY mind_map_confidence ASC, created_at DESC\n"
        "LIMIT ?2",
        [](const Row& r) { return r.text(0); }, confidence_below, limit, attempts_below);
  });
}

// Walks the rows newest first and returns at the first match, so a newer partial match wins over
// an older exact one. "budget" finds "Q3 Budget Review", and "q3 budget review" finds a note
// titled "Budget". The 80 rows are counted before the length check, so notes with very short
// titles use up places. Board notes can match.
Result<std::optional<std::string>> find_note_id_by_title(Db& db, const std::string& title) {
  const std::string wanted = text::normalize(title);
  if (wanted.size() < kMinTitleMatchBytes) return std::optional<std::string>{};
  return db.run([&](Conn& c) -> Result<std::optional<std::string>> {
    auto st = c.prepare(
        "SELECT id, title FROM notes\n"
        "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'\n"
        "ORDER BY created_at DESC LIMIT 80");
    while (st.step()) {
      Row r = st.row();
      std::string id = r.text(0);
      std::string have = text::normalize(r.text(1));
      if (have.size() < kMinTitleMatchBytes) continue;
      if (have.find(wanted) != std::string::npos || wanted.find(have) != std::string::npos) {
        return std::optional<std::string>(std::move(id));
      }
    }
    return std::optional<std::string>{};
  });
}

Result<std::vector<std::pair<std::string, std::string>>> list_recent_note_titles(Db& db, std::int64_t limit) {
  return db.run([&](Conn& c) -> Result<std::vector<std::pair<std::string, std::string>>> {
    return c.query_all(
        "SELECT id, title FROM notes\n"
        "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'\n"
        "ORDER BY created_at DESC LIMIT ?1",
        [](const Row& r) { return std::pair<std::string, std::string>(r.text(0), r.text(1)); }, limit);
  });
}

// Without an ORDER BY the row order is unspecified, so callers must not rely on it. Board notes
// are included.
Result<std::vector<NoteProjectRow>> list_ready_note_projects(Db& db) {
  return db.run([&](Conn& c) -> Result<std::vector<NoteProjectRow>> {
    return c.query_all(
        "SELECT id, title, summary, project_id FROM notes\n"
        "WHERE status='ready' AND trashed=0 AND id NOT LIKE '%::live-digest'",
        [](const Row& r) { return NoteProjectRow{r.text(0), r.text(1), r.text(2), r.text(3)}; });
  });
}

namespace {

// Looks only at the id, so trashed and unfinished notes give their titles too. A repeated id
// repeats its title. Because unknown ids are skipped, positions in the result need not line up
// with those in ids.
std::vector<std::string> titles_of(Conn& c, const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    auto t = c.query_opt("SELECT title FROM notes WHERE id=?1", [](const Row& r) { return r.text(0); }, id);
    if (t) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> get_note_titles(Db& db, const std::vector<std::string>& ids) {
  return db.run([&](Conn& c) -> Result<std::vector<std::string>> { return titles_of(c, ids); });
}

}  // namespace vorda::store
