#include "brains/note_search.h"

#include "store/notes.h"
#include "util/text.h"

namespace vorda::brains {

using store::Conn;

const char* const kNoteMatchSql =
    "SELECT n.id, n.title, n.created_at, n.status, n.summary, n.duration_secs,\n"
    "n.category, n.session_id, n.pinned, n.trashed, n.tags_json, n.mind_map_confidence,\n"
    "n.project_id, n.lens\n"
    "FROM notes_fts f\n"
    "JOIN notes n ON n.id = f.note_id\n"
    "WHERE notes_fts MATCH ?1\n"
    "AND n.trashed = 0\n"
    "AND n.id NOT LIKE '%::live-digest'\n"
    "AND n.id NOT LIKE 'board::%'\n"
    "ORDER BY n.pinned DESC, rank\n"
    "LIMIT 50";

std::string fts_match_expression(const std::string& trimmed_query) {
  std::string out;
  std::string word;
  bool in_word = false;
  auto finish = [&] {
    if (!in_word) return;
    if (!out.empty()) out += " OR ";
    out += '"';
    out += word;
    out += '"';
    word.clear();
    in_word = false;
  };
  std::size_t i = 0;
  while (i < trimmed_query.size()) {
    const std::size_t start = i;
    bool ok = true;
    const char32_t ch = text::decode_char(trimmed_query, i, ok);
    // A NUL would end the query text for the full-text engine inside a quoted word.
    if (ok && (text::is_white_space(ch) || ch == U'\0')) {
      finish();
      continue;
    }
    in_word = true;
    const std::string_view bytes(trimmed_query.data() + start, i - start);
    if (bytes != "\"") word.append(bytes);
  }
  finish();
  return out;
}

Result<std::vector<records::NoteListItem>> fts_search_notes(store::Db& db, const std::string& query) {
  const std::string trimmed = text::trim(query);
  if (trimmed.empty()) return store::list_notes(db, false);
  const std::string match = fts_match_expression(trimmed);
  return db.run([&](Conn& c) -> Result<std::vector<records::NoteListItem>> {
    // A query of NULs alone has no word to match by; the text search below still runs.
    if (!match.empty()) {
      auto hits = c.query_all(kNoteMatchSql, store::note_list_item_from_row, match);
      if (!hits.empty()) return hits;
    }
    return c.query_all(
        "SELECT id, title, created_at, status, summary, duration_secs, category, session_id,\n"
        "pinned, trashed, tags_json, mind_map_confidence, project_id, lens\n"
        "FROM notes\n"
        "WHERE trashed=0 AND id NOT LIKE '%::live-digest'\n"
        "AND id NOT LIKE 'board::%'\n"
        "AND (title LIKE ?1 OR summary LIKE ?1 OR transcript LIKE ?1\n"
        "OR category LIKE ?1 OR tags_json LIKE ?1)\n"
        "ORDER BY pinned DESC, created_at DESC LIMIT 50",
        store::note_list_item_from_row, "%" + trimmed + "%");
  });
}

}  // namespace vorda::brains
