#include "brains/note_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "store/notes.h"
#include "store/search_tables.h"
#include "util/text.h"

namespace vorda::brains {

using store::Conn;

// The hits' places and their order alone, read from narrow rows: each full-text row's note
// from note_fts_rows (which the store keeps for every note's one row; a row it does not name,
// as an older version may have written, gives its note id from the mirror itself), and the
// note's id, pinned flag and trashed flag from idx_notes_id_pinned (store/search_tables.h).
// A word in a third of all notes then reads a few bytes of each, not the mirror's copy of its
// transcript and the note's wide row (left to itself, SQLite looks each note up by the id's
// own unique index and reads its row); the 50 rows shown are read after. The full-text rows
// are walked in the same order as when the rows were joined whole, so hits of equal rank keep
// their order.
#define VORDA_NOTE_MATCH_SQL(NOTES)                                         \
  "SELECT n.rowid\n"                                                        \
  "FROM notes_fts f\n"                                                      \
  "LEFT JOIN note_fts_rows r ON r.fts_rowid = f.rowid\n"                    \
  "JOIN " NOTES " ON n.id = coalesce(r.note_id, f.note_id)\n"               \
  "WHERE notes_fts MATCH ?1\n"                                              \
  "AND n.trashed = 0\n"                                                     \
  "AND n.id NOT LIKE '%::live-digest'\n"                                    \
  "AND n.id NOT LIKE 'board::%'\n"                                          \
  "ORDER BY n.pinned DESC, rank\n"                                          \
  "LIMIT 50"
const char* const kNoteMatchSql = VORDA_NOTE_MATCH_SQL("notes n INDEXED BY idx_notes_id_pinned");

namespace {

// The same where that index is missing (it could not be made at the open).
constexpr const char* kNoteMatchWideSql = VORDA_NOTE_MATCH_SQL("notes n");
#undef VORDA_NOTE_MATCH_SQL

#define VORDA_HIT_COLUMNS                                                                 \
  "SELECT id, title, created_at, status, summary, duration_secs, category, session_id,\n" \
  "pinned, trashed, tags_json, mind_map_confidence, project_id, lens\n"

// The substring search, ?1 the pattern: the scan of every note, and the same over the
// candidates of the trigram index (?2 their index query), which come in the scan's order.
// The scan walks idx_notes_newest and stops at the 50th match. Few candidates are each read
// and then sorted, notes of equal pinned flag and time by rowid as in that index; of many,
// the walk reads only the candidates' rows (their rowids are in the index), which a query of
// common letters would otherwise all read and sort before the first 50 of them were known.
#define VORDA_SUBSTRING_SQL(INDEXED, CANDIDATES, LAST_KEY)          \
  VORDA_HIT_COLUMNS                                                 \
  "FROM notes" INDEXED "\n"                                         \
  "WHERE trashed=0 AND id NOT LIKE '%::live-digest'\n"              \
  "AND id NOT LIKE 'board::%'\n" CANDIDATES                         \
  "AND (title LIKE ?1 OR summary LIKE ?1 OR transcript LIKE ?1\n"   \
  "OR category LIKE ?1 OR tags_json LIKE ?1)\n"                     \
  "ORDER BY pinned DESC, created_at DESC" LAST_KEY " LIMIT 50"
#define VORDA_TRIGRAM_CANDIDATES "AND rowid IN (SELECT rowid FROM notes_trigram WHERE notes_trigram MATCH ?2)\n"
constexpr const char* kSubstringFewCandidatesSql = VORDA_SUBSTRING_SQL("", VORDA_TRIGRAM_CANDIDATES, ", rowid");
constexpr const char* kSubstringManyCandidatesSql =
    VORDA_SUBSTRING_SQL(" INDEXED BY idx_notes_newest", VORDA_TRIGRAM_CANDIDATES, "");
#undef VORDA_TRIGRAM_CANDIDATES

// How many candidates, at most, are read one by one and sorted.
constexpr std::int64_t kFewCandidates = 1024;

}  // namespace

const char* const kHitByRowidSql = VORDA_HIT_COLUMNS "FROM notes WHERE rowid=?1";
const char* const kSubstringScanSql = VORDA_SUBSTRING_SQL("", "", "");
#undef VORDA_SUBSTRING_SQL
#undef VORDA_HIT_COLUMNS

namespace {

// More trigrams narrow the candidates little and each costs a walk of its list.
constexpr std::size_t kMaxTrigramTerms = 16;

std::string quoted_term(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + '"';
}

}  // namespace

std::string fts_match_expression(const std::string& trimmed_query) {
  std::string out;
  std::string word;
  bool in_word = false;
  std::unordered_set<std::string> taken;
  auto finish = [&] {
    if (!in_word) return;
    in_word = false;
    if (!taken.insert(word).second) {
      word.clear();
      return;
    }
    if (!out.empty()) out += " OR ";
    out += '"';
    out += word;
    out += '"';
    word.clear();
  };
  std::size_t i = 0;
  while (i < trimmed_query.size() && taken.size() < kMaxMatchTerms) {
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

std::optional<std::string> trigram_match_expression(const std::string& trimmed_query) {
  // SQLite's LIKE ends its pattern at a NUL, and reads ill-formed UTF-8 its own way: such a
  // query keeps the scan, which answers it as before.
  if (trimmed_query.find('\0') != std::string::npos || !text::is_valid_utf8(trimmed_query)) return std::nullopt;
  std::vector<std::string_view> trigrams;  // each once, in their order
  std::unordered_set<std::string_view> seen;
  std::vector<std::size_t> starts;  // of the characters of the current run of literal ones
  auto end_run = [&](std::size_t end) {
    for (std::size_t k = 0; k + 3 <= starts.size(); ++k) {
      const std::size_t to = k + 3 < starts.size() ? starts[k + 3] : end;
      const std::string_view t(trimmed_query.data() + starts[k], to - starts[k]);
      if (seen.insert(t).second) trigrams.push_back(t);
    }
    starts.clear();
  };
  std::size_t i = 0;
  while (i < trimmed_query.size()) {
    const std::size_t start = i;
    bool ok = true;
    const char32_t ch = text::decode_char(trimmed_query, i, ok);
    if (ch == U'%' || ch == U'_') {
      end_run(start);
    } else {
      starts.push_back(start);
    }
  }
  end_run(trimmed_query.size());
  if (trigrams.empty()) return std::nullopt;
  std::string out;
  const std::size_t terms = std::min(trigrams.size(), kMaxTrigramTerms);
  for (std::size_t k = 0; k < terms; ++k) {
    // Spread over the whole query when there are more than are taken.
    const std::size_t at = terms == trigrams.size() ? k : k * (trigrams.size() - 1) / (terms - 1);
    if (!out.empty()) out += " AND ";
    out += quoted_term(trigrams[at]);
  }
  return out;
}

namespace {

// A row of the full-text index that holds the query's words: the row, its rank, whether
// note_fts_rows names its note, and once known the note's pinned flag and rowid.
struct RankedRow {
  std::int64_t fts_rowid = 0;
  double rank = 0;
  bool named = false;  // else its note is looked up at once (named ones once they are wanted)
  std::int64_t pinned = 0;
  std::optional<std::int64_t> note_rowid;  // none: no note to show (gone, trashed, a digest or board note)
};

// Up to this many hits, the statement answers (joining them to their notes costs less than
// the steps that spare it).
constexpr std::int64_t kFewHits = 256;

// The note of one hit that note_fts_rows does not name, as an older version wrote them: found
// by the index's own note id column, with the same conditions as kNoteMatchSql's.
constexpr const char* kUnnamedHitNoteSql =
    "SELECT n.rowid, n.pinned FROM notes_fts f JOIN notes n ON n.id = f.note_id\n"
    "WHERE f.rowid = ?1 AND n.trashed = 0\n"
    "AND n.id NOT LIKE '%::live-digest' AND n.id NOT LIKE 'board::%'";
constexpr const char* kNamedHitNoteSql =
    "SELECT n.rowid FROM note_fts_rows r JOIN notes n ON n.id = r.note_id\n"
    "WHERE r.fts_rowid = ?1 AND n.trashed = 0\n"
    "AND n.id NOT LIKE '%::live-digest' AND n.id NOT LIKE 'board::%'";

// The answer of kNoteMatchSql (the rowids of at most 50 hits, pinned first, then by rank, hits
// of equal rank in the index's order), without joining every hit to its note: the index's rows
// that hold the words come with their ranks and nothing else, the few pinned notes say which of
// them sort first, and only the rows that make it to the top are looked up one by one (a
// word in a third of the notes had every one of its rows looked up twice, as much time again
// as the index's own ranking, and more so the larger the library). The statement itself
// answers few hits, hits fewer than the pinned notes, and hits where a pinned flag or a rank
// is not a whole number, which no writer of ours stores.
std::vector<std::int64_t> ranked_hits(Conn& c, const std::string& match) {
  auto by_statement = [&] {
    return c.query_all(store::note_id_index_kept(c) ? kNoteMatchSql : kNoteMatchWideSql,
                       [](const store::Row& r) { return r.int64(0); }, match);
  };
  // Few hits are joined to their notes at little cost, which saves the steps below.
  if (c.query_int("SELECT count(*) FROM (SELECT 1 FROM notes_fts WHERE notes_fts MATCH ?1 LIMIT ?2)", match,
                  kFewHits + 1) <= kFewHits)
    return by_statement();

  bool sort_here = true;  // else the statement orders the hits
  std::vector<RankedRow> rows = c.query_all(
      "SELECT f.rowid, rank, r.fts_rowid IS NOT NULL FROM notes_fts f\n"
      "LEFT JOIN note_fts_rows r ON r.fts_rowid = f.rowid\n"
      "WHERE notes_fts MATCH ?1",
      [&](const store::Row& r) {
        RankedRow row;
        row.fts_rowid = r.int64(0);
        if (r.type(1) == SQLITE_FLOAT || r.type(1) == SQLITE_INTEGER) row.rank = r.real(1);
        else sort_here = false;
        row.named = r.int64(2) != 0;
        return row;
      },
      match);
  if (rows.empty()) return {};

  // The pinned notes' rows (idx_notes_newest finds them), unless there are more of them than
  // hits: then joining each hit to its note, as the statement does, reads less.
  std::unordered_map<std::int64_t, std::int64_t> pinned;
  const std::size_t pinned_rows = c.query_all(
      "SELECT r.fts_rowid, n.pinned FROM notes n JOIN note_fts_rows r ON r.note_id = n.id WHERE n.pinned > 0\n"
      "UNION ALL\n"
      "SELECT r.fts_rowid, n.pinned FROM notes n JOIN note_fts_rows r ON r.note_id = n.id WHERE n.pinned < 0\n"
      "LIMIT ?1",
      [&](const store::Row& r) {
        if (r.type(1) != SQLITE_INTEGER) sort_here = false;
        else pinned.emplace(r.int64(0), r.int64(1));
        return 0;
      },
      static_cast<std::int64_t>(rows.size()) + 1).size();
  if (pinned_rows > rows.size()) sort_here = false;
  for (RankedRow& row : rows) {
    if (!sort_here) break;
    if (row.named) {
      if (auto it = pinned.find(row.fts_rowid); it != pinned.end()) row.pinned = it->second;
      continue;
    }
    auto note = c.query_opt(kUnnamedHitNoteSql,
                            [&](const store::Row& r) {
                              if (r.type(1) != SQLITE_INTEGER) sort_here = false;
                              return std::make_pair(r.int64(0), r.type(1) == SQLITE_INTEGER ? r.int64(1) : 0);
                            },
                            row.fts_rowid);
    if (note) std::tie(row.note_rowid, row.pinned) = *note;
  }
  if (!sort_here) return by_statement();

  // Pinned first, then by rank; the index's order (its rowids) among equals.
  const auto before = [](const RankedRow& a, const RankedRow& b) {
    if (a.pinned != b.pinned) return a.pinned > b.pinned;
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.fts_rowid < b.fts_rowid;
  };
  std::vector<std::int64_t> out;
  const auto wanted = static_cast<std::size_t>(kSearchLimit);
  for (std::size_t next = 0; out.size() < wanted && next < rows.size();) {
    // The next ones in order: a few more than are still wanted (for those that show nothing),
    // and at least as many again as were taken so far, so that a top of many hits that show
    // nothing (trashed notes, say) is sorted in a few rounds.
    const std::size_t upto = std::min(rows.size(), next + std::max(wanted - out.size() + 16, next));
    std::partial_sort(rows.begin() + static_cast<std::ptrdiff_t>(next), rows.begin() + static_cast<std::ptrdiff_t>(upto),
                      rows.end(), before);
    for (; next < upto && out.size() < wanted; ++next) {
      RankedRow& row = rows[next];
      if (row.named)
        row.note_rowid = c.query_opt(kNamedHitNoteSql, [](const store::Row& r) { return r.int64(0); }, row.fts_rowid);
      if (row.note_rowid) out.push_back(*row.note_rowid);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<records::NoteListItem>> fts_search_notes(store::Db& db, const std::string& query) {
  const std::string trimmed = text::trim(query);
  if (trimmed.empty()) return store::list_notes(db, false);
  const std::string match = fts_match_expression(trimmed);
  return db.run([&](Conn& c) -> Result<std::vector<records::NoteListItem>> {
    store::ReadView view(c);
    // A query of NULs alone has no word to match by; the text search below still runs.
    if (!match.empty()) {
      std::vector<std::int64_t> rowids = ranked_hits(c, match);
      if (!rowids.empty()) {
        std::vector<records::NoteListItem> hits;
        hits.reserve(rowids.size());
        for (const std::int64_t rowid : rowids) {
          if (auto hit = c.query_listed_opt(kHitByRowidSql, 0, store::note_list_item_from_row, rowid))
            hits.push_back(std::move(*hit));
        }
        return hits;
      }
    }
    const std::string pattern = "%" + trimmed + "%";
    // Where the pattern holds three characters in a row that are no wildcard, the trigram
    // index names every note that can match (and some more); LIKE decides as in the scan.
    // A pattern longer than LIKE takes fails in the scan, as it always did.
    std::optional<std::string> candidates;
    const auto like_limit = sqlite3_limit(c.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    if (pattern.size() <= static_cast<std::size_t>(like_limit) && store::note_trigrams_kept(c))
      candidates = trigram_match_expression(trimmed);
    if (!candidates) return c.query_listed(kSubstringScanSql, 0, store::note_list_item_from_row, pattern);
    const std::int64_t counted = c.query_int(
        "SELECT count(*) FROM (SELECT 1 FROM notes_trigram WHERE notes_trigram MATCH ?1 LIMIT ?2)", *candidates,
        kFewCandidates + 1);
    return c.query_listed(counted <= kFewCandidates ? kSubstringFewCandidatesSql : kSubstringManyCandidatesSql, 0,
                          store::note_list_item_from_row, pattern, *candidates);
  });
}

}  // namespace vorda::brains
