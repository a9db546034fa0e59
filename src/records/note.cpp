#include "records/note.h"

namespace vorda::records {

const json::Record<NoteDetail>& json_record(const NoteDetail*) {
  using N = NoteDetail;
  static const json::Record<N> r{
      "NoteDetail",
      {
          json::field("id", &N::id),
          json::field("title", &N::title),
          json::field("created_at", &N::created_at),
          json::field("status", &N::status),
          json::field("status_message", &N::status_message),
          json::field("duration_secs", &N::duration_secs),
          json::field("transcript", &N::transcript),
          json::field("summary", &N::summary),
          json::field("action_items", &N::action_items),
          json::field("mind_map", &N::mind_map),
          json::field("audio_path", &N::audio_path),
          json::field("category", &N::category),
          json::field("session_id", &N::session_id),
          json::field("pinned", &N::pinned),
          json::field("trashed", &N::trashed),
          json::field("tags", &N::tags),
          json::field("mind_map_confidence", &N::mind_map_confidence),
          json::field("project_id", &N::project_id, json::defaulted),
          json::field("lens", &N::lens, json::defaulted),
          // Written only when the note has an event, and only when the id is not empty:
          // read back, the absent keys give exactly the values that left them out.
          json::field("calendar", &N::calendar, json::defaulted | json::omit_empty),
          json::field("kelpwise_note_id", &N::kelpwise_note_id, json::defaulted | json::omit_empty),
      }};
  return r;
}

std::string note_detail_to_json(const NoteDetail& note) { return json::to_text(note); }

}  // namespace vorda::records
