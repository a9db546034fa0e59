#include "taskstore/row_readers.h"

#include "json/record.h"
#include "util/text.h"

namespace vorda::taskstore {

std::vector<std::string> text_list_column(const store::Row& r, int i) {
  return json::from_text_or<std::vector<std::string>>(r.text(i), {});
}

std::string preview_text(std::string_view text) { return text::cut_chars(text, 140); }

records::NoteListItem search_hit_from_row(const store::Row& r) {
  records::NoteListItem n;
  n.id = r.text(0);
  n.title = r.text(1);
  n.created_at = r.text(2);
  n.status = r.text(3);
  n.summary_preview = preview_text(r.text(4));
  n.duration_secs = r.int64(5);
  n.category = r.text(6);
  n.session_id = r.text(7);
  n.pinned = r.int64(8) != 0;
  n.trashed = r.int64(9) != 0;
  n.tags = text_list_column(r, 10);
  n.mind_map_confidence = r.int64(11);
  n.project_id = r.text(12);
  n.lens = r.text(13);
  return n;
}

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
