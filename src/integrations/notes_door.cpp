/*
 * Sends one note to the scheduling service and keeps the id that comes back. The push is a chain
 * of early returns: load the note, build its text, check that it qualifies, read the key, post,
 * and only then parse the answer and store the id. A step that fails ends the push with at most a
 * log line, so the caller learns nothing of the outcome.
 */
#include "integrations/notes_door.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "integrations/service_http.h"
#include "store/note_updates.h"
#include "store/notes.h"
#include "store/secrets.h"
#include "util/log.h"
#include "util/text.h"

namespace vorda::integrations {
namespace {

constexpr const char* kKeySetting = "kelpwise_mcp_key";

// The service's id of the note: "kelpwiseNoteId", or "id" only when that key is absent; a
// positive JSON integer only.
std::optional<std::string> answered_note_id(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("kelpwiseNoteId");
  if (it == answer.end()) it = answer.find("id");
  if (it == answer.end()) return std::nullopt;
  // The JSON parser stores a non-negative integer as unsigned, so an ordinary id arrives here; the
  // upper bound keeps it within a signed 64-bit integer. A text such as "12" or a fraction such as
  // 12.0 matches neither branch and gives nothing.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v >= 1 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::to_string(v);
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    if (v >= 1) return std::to_string(v);
  }
  return std::nullopt;
}

}  // namespace

std::string note_push_content(std::string_view title_in, std::string_view summary, std::string_view transcript) {
  const std::string title = text::trim(title_in);
  const std::string body = text::is_blank(summary) ? text::trim(transcript) : text::trim(summary);
  if (title.empty()) return body;
  if (body.empty()) return title;
  // Keeps the title from appearing twice: "Roof" with the body "Roof leak found" posts the body
  // alone. The prefix test is case-sensitive and ignores word ends, so "Roofing quote" matches as
  // well.
  if (body.starts_with(title)) return body;
  return fmt::format("{}\n\n{}", title, body);
}

void push_note_to_notes_door(store::Db& db, const std::string& note_id) {
  auto log = log::get("calendar");
  auto note = store::get_note(db, note_id);
  if (!note.ok()) {
    log->warn("kelpwise notes: missing {}: {}", note_id, note.error());
    return;
  }
  const std::string content = note_push_content(note->title, note->summary, note->transcript);
  if (note->trashed || text::is_blank(content) || note_id.starts_with("kwn:") || !note->calendar) return;
  const auto& event = *note->calendar;
  if (text::ascii_iequals(event.source, "kelpwise")) return;
  // The body below dereferences `projectId`, so a missing one has to end the push here; 0 and
  // negative ids end it too.
  if (!event.projectId || *event.projectId < 1) return;

  auto stored_key = store::get_secret(db, kKeySetting);
  // A failed read, an absent key and a blank key end alike, without a log line.
  if (!stored_key.ok() || !*stored_key || text::is_blank(**stored_key)) return;
  const std::string key = text::trim(**stored_key);

  std::string address = event.address.value_or("");
  // An empty address counts as a missing one, and the project's name takes its place when there is
  // one.
  if (address.empty() && event.projectName) address = *event.projectName;
  nlohmann::ordered_json body;
  body["projectId"] = *event.projectId;
  body["vordaNoteId"] = note_id;
  body["content"] = content;
  body["recordedAt"] = note->created_at;
  body["source"] = "vorda";
  body["address"] = address;

  const std::string url = join_base(scheduling_base(), kNotesDoorPath);
  // The `replace` handler swaps invalid UTF-8 for U+FFFD; the default handler would throw out of
  // `dump` and break the promise that a push never fails.
  net::Request req = net::Request::post_json(url, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  req.bearer(key);
  req.time_limit = kNotesDoorTimeLimit;
  req.max_body_bytes = kNotesDoorMaxAnswerBytes;
  auto answer = send_service_request_any_status(std::move(req));
  if (!answer.ok()) {
    log->warn("kelpwise notes push: {}", answer.error());
    return;
  }
  // Has to come before the general failure test, which would log these two statuses as warnings.
  if (answer->status == 404 || answer->status == 501) {
    log->info("kelpwise notes door is not on yet");
    return;
  }
  if (!answer->success()) {
    log->warn("kelpwise notes push: {}", net::status_error(*answer, url)
                                             .value_or(fmt::format("HTTP status {} for url ({})", answer->status, url)));
    return;
  }
  // With exceptions turned off, malformed JSON gives a discarded value, which has to be ruled out
  // before it is used.
  const nlohmann::json parsed = nlohmann::json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded()) return;
  if (auto id = answered_note_id(parsed)) (void)store::set_kelpwise_note_id(db, note_id, *id);
}

}  // namespace vorda::integrations
