/*
 * Builds link and brain records from result columns by position, so a query that uses either
 * reader must select its columns in exactly the order read here.
 */
#include "taskstore/row_readers.h"

namespace vorda::taskstore {

records::NoteLink note_link_from_row(const store::Row& r) {
  return records::NoteLink{.src = r.text(0), .dst = r.text(1), .label = r.text(2), .strength = r.real(3)};
}

records::BrainRow brain_row_from_row(const store::Row& r) {
  return records::BrainRow{.id = r.text(0),
                           .name = r.text(1),
                           .kind = r.text(2),
                           .source = r.text(3),
                           .status = r.text(4),
                           .node_count = r.int64(5)};
}

}  // namespace vorda::taskstore
