// The full note, as the store keeps it and the commands return it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "records/action_item.h"
#include "records/calendar_event.h"
#include "records/nested.h"
#include "util/result.h"

namespace vorda::records {

struct NoteDetail {
  std::string id{};
  std::string title{};
  std::string created_at{};
  std::string status{};
  std::string status_message{};
  std::int64_t duration_secs = 0;
  std::string transcript{};
  std::string summary{};
  std::vector<ActionItem> action_items{};
  std::vector<MindMapNode> mind_map{};
  std::string audio_path{};
  std::string category{};
  std::string session_id{};
  bool pinned = false;
  bool trashed = false;
  std::vector<std::string> tags{};
  std::int64_t mind_map_confidence = 0;
  std::string project_id{};                 // defaulted
  std::string lens{};                       // defaulted
  std::optional<CalendarEvent> calendar{};  // defaulted; written only when present
  std::string kelpwise_note_id{};           // defaulted; written only when not empty
  bool operator==(const NoteDetail&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<NoteDetail>& json_record(const NoteDetail*);

// A note as compact JSON text: `calendar` only when present, `kelpwise_note_id` only when
// not empty; every other field always.
std::string note_detail_to_json(const NoteDetail& note);

}  // namespace vorda::records
