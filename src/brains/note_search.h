// Full-text note search: the words of a query against the notes' full-text index, pinned
// notes first and then by relevance, at most 50; a plain substring search when the index
// finds nothing (`LIKE '%query%'` over the title, summary, transcript, category and tags, which
// folds only ASCII letters' case and keeps `%` and `_` as wildcards; through the trigram index
// where the query holds three characters in a row that are not wildcards); the ordinary note
// list for a blank query.
//
// Trashed, digest ("::live-digest") and board ("board::") notes never come back. Hits are
// filled as search rows (`store::note_list_item_from_row`): the title as stored, even
// empty, and an empty status message; a blank query answers the list rows instead. The hits
// are read as a list's rows (store/db.h): one note's field that does not read counts as absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/views.h"
#include "store/db.h"

namespace vorda::brains {

inline constexpr int kSearchLimit = 50;

// The most words of a query the index query takes: each is a walk of its own through the
// index, and a long question repeats its words many times over.
inline constexpr std::size_t kMaxMatchTerms = 256;

// The index query of `query` (already trimmed, not empty): every white-space separated
// word with its double quotes removed, as one quoted phrase, joined with " OR ": the first
// 256 distinct ones (byte for byte, after the quotes went), each once, in their order; the
// rest of the query is not looked at. No character of the query acts as query syntax.
std::string fts_match_expression(const std::string& trimmed_query);

// The index query of the substring search for `LIKE '%<trimmed_query>%'`: every distinct
// trigram (three characters) of the query's runs of characters other than `%` and `_`, each
// quoted, joined with " AND " (at most 16 of them, spread over the query). Every note the
// LIKE matches holds all of them, as the index folds case (of every letter, so it also names
// notes that LIKE, folding only ASCII letters, then leaves out). None when no run is three
// characters long, or the query holds a NUL or ill-formed UTF-8: the scan answers those.
std::optional<std::string> trigram_match_expression(const std::string& trimmed_query);

// The index query itself, with the match expression as ?1: the rowids in notes of the hits
// (at most 50), pinned first, then by relevance.
extern const char* const kNoteMatchSql;

// The row of one hit of kNoteMatchSql, its rowid as ?1, as the search answers it.
extern const char* const kHitByRowidSql;

// The substring search's scan of every note, with `%query%` as ?1: pinned first, then newest.
extern const char* const kSubstringScanSql;

Result<std::vector<records::NoteListItem>> fts_search_notes(store::Db& db, const std::string& query);

}  // namespace vorda::brains
