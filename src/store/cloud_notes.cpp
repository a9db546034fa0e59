/*
 * Brings cloud copies of notes into the local `notes` table. Both entry points run in one
 * transaction and share insert_on for a note the table lacks. For a note that exists, the merge
 * reads the local row, asks cloud_improves whether the copy is worth taking, and then writes a mix
 * of cloud and local values. Whenever title, transcript or summary may have changed, the full-text
 * row is rewritten in the same transaction, so that search and note agree.
 */
#include "store/cloud_notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "json/record.h"
#include "records/action_item.h"
#include "records/nested.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "util/text.h"

namespace vorda::store {

using records::NoteDetail;

namespace {

// Blank means what text::is_blank says, so the choice is not limited to an empty string; a kept
// cloud text is stored as it came, untrimmed.
const std::string& unless_blank(const std::string& cloud, const std::string& local) {
  return text::is_blank(cloud) ? local : cloud;
}

// The calendar column for a stored event: its JSON, or '' when it has none or it cannot
// be written.
std::string calendar_column(const std::optional<records::CalendarEvent>& event) {
  if (!event) return "";
  return calendar_json_text(*event).value_or("");
}

bool insert_on(Conn& c, const NoteDetail& n) {
  // Trashed notes count as well, so a note in the trash is not added a second time.
  if (c.query_int("SELECT COUNT(1) FROM notes WHERE id=?1", n.id) > 0) return false;
  std::string actions = records::action_items_to_json(n.action_items);
  std::string map = records::mind_map_to_json(n.mind_map);
  std::string tags = json::to_text(n.tags);
  std::string status = normalize_cloud_status(n.status);
  std::string calendar = calendar_column(n.calendar);
  c.execute(
      "INSERT INTO notes (\n"
      "id, title, created_at, status, status_message, duration_secs,\n"
      "transcript, summary, action_items_json, mind_map_json, audio_path,\n"
      "category, session_id, pinned, trashed, tags_json, mind_map_confidence,\n"
      "project_id, lens, calendar_json, kelpwise_note_id\n"
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, '', ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
      n.id, n.title, n.created_at, status, n.status_message, n.duration_secs, n.transcript, n.summary, actions, map,
      n.category, n.session_id, n.pinned, n.trashed, tags, n.mind_map_confidence, n.project_id, n.lens, calendar,
      n.kelpwise_note_id);
  // Must follow the INSERT within the same transaction, or the note would exist without being
  // found by search.
  replace_note_fts(c, n.id, n.title, n.transcript, n.summary);
  return true;
}

// A blank transcript makes a note unfinished whatever its status says. The status is normalized
// first, so a stored "filing" counts as "summarizing".
bool unfinished(const NoteDetail& local) {
  std::string s = normalize_cloud_status(local.status);
  return s == "pending" || s == "transcribing" || s == "summarizing" || s == "embedding" ||
         text::is_blank(local.transcript);
}

// Transcripts are compared by size in bytes, not by content: 120 bytes against 100 improves, 100
// against 120 does not by itself. A shorter copy still improves a note that lacks a summary the
// cloud has, or one that is unfinished here and "ready" there.
bool cloud_improves(const NoteDetail& cloud, const NoteDetail& local) {
  if (cloud.transcript.size() > local.transcript.size()) return true;
  if (text::is_blank(local.summary) && !text::is_blank(cloud.summary)) return true;
  return normalize_cloud_status(cloud.status) == "ready" && unfinished(local);
}

}  // namespace

std::string normalize_cloud_status(std::string_view status) {
  std::string s = text::trim(status);
  if (s.empty() || s == "filed") return "ready";
  if (s == "filing") return "summarizing";
  if (s == "recorded") return "pending";
  return s;
}

std::optional<std::string> calendar_json_text(const records::CalendarEvent& event) {
  return records::write_calendar_event_json(event);
}

Result<bool> insert_cloud_note(Db& db, const NoteDetail& note) {
  return db.transact([&](Conn& c) -> Result<bool> { return insert_on(c, note); });
}

Result<bool> merge_cloud_note(Db& db, const NoteDetail& cloud) {
  // The local row is read and updated in one transaction, so the comparison below is made on the
  // same row that is then written.
  return db.transact([&](Conn& c) -> Result<bool> {
    auto local = c.query_opt(fmt::format("SELECT {}\nFROM notes WHERE id=?1", kNoteDetailColumns),
                             read_note_detail_row, cloud.id);
    if (!local) return insert_on(c, cloud);

    if (!text::is_blank(local->audio_path) || !cloud_improves(cloud, *local)) {
      // Only the trash flag follows the cloud copy.
      if (cloud.trashed == local->trashed) return false;
      // Reached only when the flags differ, so merging the same copy again answers false and
      // writes nothing.
      return set_note_trashed(c, cloud.id, cloud.trashed) > 0;
    }

    // Action items, mind map and tags take the cloud's value even when it is empty, unlike the
    // texts that go through unless_blank.
    std::string actions = records::action_items_to_json(cloud.action_items);
    std::string map = records::mind_map_to_json(cloud.mind_map);
    std::string tags = json::to_text(cloud.tags);
    // The cloud's event, else the local one; with neither the column stays as stored
    // (empty, or text that does not read and so is not overwritten).
    std::optional<std::string> calendar;
    // When `calendar` stays unset it is bound as NULL, and COALESCE in the UPDATE then picks the
    // column's present value.
    if (cloud.calendar) {
      calendar = calendar_column(cloud.calendar);
    } else if (local->calendar) {
      calendar = calendar_column(local->calendar);
    }
    // A cloud length of zero or less counts as unknown: cloud 0 and local 95 keep 95.
    std::int64_t duration = cloud.duration_secs > 0 ? cloud.duration_secs : local->duration_secs;
    // The larger one wins, so a merge does not lower it: cloud 40 and local 70 store 70.
    std::int64_t confidence = std::max(cloud.mind_map_confidence, local->mind_map_confidence);
    // A local audio path of only spaces passed the test above but does not match here:
    // such a note is left as it is.
    std::int64_t changed = c.execute(
        "UPDATE notes SET\n"
        "title=?2, status=?3, status_message=?4, duration_secs=?5,\n"
        "transcript=?6, summary=?7, action_items_json=?8, mind_map_json=?9,\n"
        "category=?10, session_id=?11, pinned=?12, trashed=?13, tags_json=?14,\n"
        "mind_map_confidence=?15, project_id=?16, lens=?17, calendar_json=COALESCE(?18, calendar_json),\n"
        "kelpwise_note_id=?19\n"
        "WHERE id=?1 AND audio_path = ''",
        cloud.id, unless_blank(cloud.title, local->title), normalize_cloud_status(cloud.status), cloud.status_message,
        duration, unless_blank(cloud.transcript, local->transcript), unless_blank(cloud.summary, local->summary),
        actions, map, unless_blank(cloud.category, local->category), unless_blank(cloud.session_id, local->session_id),
        cloud.pinned, cloud.trashed, tags, confidence, unless_blank(cloud.project_id, local->project_id),
        unless_blank(cloud.lens, local->lens), calendar, unless_blank(cloud.kelpwise_note_id, local->kelpwise_note_id));
    // No row was written, so the full-text row must stay untouched too.
    if (changed == 0) return false;

    // The full-text row is built from the stored row, not from the cloud copy, because the UPDATE
    // may have kept local texts: a cloud copy with a blank title leaves the local title, and
    // search must find that one.
    auto stored = c.query_row("SELECT title, transcript, summary FROM notes WHERE id=?1",
                              [](const Row& r) {
                                return std::array<std::string, 3>{r.text(0), r.text(1), r.text(2)};
                              },
                              cloud.id);
    replace_note_fts(c, cloud.id, stored[0], stored[1], stored[2]);
    return true;
  });
}

}  // namespace vorda::store
