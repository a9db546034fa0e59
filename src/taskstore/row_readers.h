// How the store's multi-row queries turn rows into records. A strict query (Conn::query_all)
// fails as a whole at its first unreadable row. A lenient one skips a row it cannot read and
// ends quietly, with what it gathered, when stepping fails.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/graph.h"
#include "records/views.h"
#include "store/db.h"

namespace vorda::taskstore {

// Runs the query leniently. Preparing and binding still fail (thrown as StoreError); a row
// whose `map` throws StoreError is skipped; a failing step ends the reading.
template <class M, class... A>
auto query_lenient(store::Conn& c, std::string_view sql, M&& map, const A&... args)
    -> std::vector<std::invoke_result_t<M, const store::Row&>> {
  std::vector<std::invoke_result_t<M, const store::Row&>> out;
  store::Stmt st = c.prepare(sql);
  st.bind_all(args...);
  for (;;) {
    try {
      if (!st.step()) break;
    } catch (const store::StoreError&) {
      break;
    }
    try {
      out.push_back(map(st.row()));
    } catch (const store::StoreError&) {
    }
  }
  return out;
}

// A column holding a JSON array of texts (white space around it allowed); any other text,
// the empty text included, gives the empty list. The column itself must be TEXT.
std::vector<std::string> text_list_column(const store::Row& r, int i);

// The first 140 characters of a text.
std::string preview_text(std::string_view text);

// The fourteen columns of a search hit, in the order `search_hit_from_row` reads them.
inline constexpr const char* kSearchHitColumns =
    "id, title, created_at, status, summary, duration_secs, category, session_id,\n"
    "pinned, trashed, tags_json, mind_map_confidence, project_id, lens";

// A note found by a search: the columns as stored (no placeholder for an empty title), the
// summary's first 140 characters as its preview, flags true when not 0, tags from the JSON
// text list, and an empty status message. A column of another type fails the row.
records::NoteListItem search_hit_from_row(const store::Row& r);

// src, dst, label (texts) and strength (a real; an integer is widened).
records::NoteLink note_link_from_row(const store::Row& r);

// id, name, kind, source, status (texts) and node_count (an integer).
records::BrainRow brain_row_from_row(const store::Row& r);

}  // namespace vorda::taskstore
