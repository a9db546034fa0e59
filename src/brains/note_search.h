// Full-text note search: the words of a query against the notes' full-text index, pinned
// notes first and then by relevance, at most 50; a plain substring search when the index
// finds nothing; the ordinary note list for a blank query.
//
// Trashed, digest ("::live-digest") and board ("board::") notes never come back. Hits are
// filled as search rows (`store::note_list_item_from_row`): the title as stored, even
// empty, and an empty status message; a blank query answers the list rows instead.
#pragma once

#include <string>
#include <vector>

#include "records/views.h"
#include "store/db.h"

namespace vorda::brains {

inline constexpr int kSearchLimit = 50;

// The index query of `query` (already trimmed, not empty): every white-space separated
// word with its double quotes removed, as one quoted phrase, joined with " OR ". No
// character of the query acts as query syntax.
std::string fts_match_expression(const std::string& trimmed_query);

// The index query itself, with the match expression as ?1: pinned first, then by relevance.
extern const char* const kNoteMatchSql;

Result<std::vector<records::NoteListItem>> fts_search_notes(store::Db& db, const std::string& query);

}  // namespace vorda::brains
