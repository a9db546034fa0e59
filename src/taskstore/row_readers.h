// How the store's multi-row queries turn rows into records. A strict query (Conn::query_all)
// fails as a whole at its first unreadable row. A lenient one skips a row it cannot read and
// ends quietly, with what it gathered, when stepping fails.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "records/graph.h"
#include "store/db.h"
#include "store/notes.h"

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

// A column holding a JSON array of texts; anything else reads as the empty list.
using store::text_list_column;

// Search hits are read with store::note_list_item_from_row (store/notes.h).

// src, dst, label (texts) and strength (a real; an integer is widened).
records::NoteLink note_link_from_row(const store::Row& r);

// id, name, kind, source, status (texts) and node_count (an integer).
records::BrainRow brain_row_from_row(const store::Row& r);

}  // namespace vorda::taskstore
