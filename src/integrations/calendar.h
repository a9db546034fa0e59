// The calendar items around today from the maker's scheduling service, and the service key
// the user pastes into the settings (a secret, `kelpwise_mcp_key`).
//
// A fetch tries the calendar feed with the key as a bearer token, then in "X-Api-Key",
// then the service's MCP endpoint (bookings through `list_bookings`, day notes through
// `api_request`), and answers one result for the page.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "integrations/scheduling_records.h"
#include "json/record.h"
#include "records/calendar_event.h"
#include "store/db.h"
#include "util/result.h"

namespace vorda::integrations {

struct CalendarFetchResult {
  bool ok = false;
  std::string reason{};
  std::string message{};
  std::vector<records::CalendarEvent> events{};
  bool operator==(const CalendarFetchResult&) const = default;
};
const json::Record<CalendarFetchResult>& json_record(const CalendarFetchResult*);

struct KelpwiseSettings {
  bool hasKey = false;
  std::string keyHint{};
  bool operator==(const KelpwiseSettings&) const = default;
};
const json::Record<KelpwiseSettings>& json_record(const KelpwiseSettings*);

// The calendar items from yesterday to tomorrow (local dates of `today`, now when absent).
CalendarFetchResult fetch_calendar(store::Db& db, std::optional<std::time_t> today = std::nullopt);

KelpwiseSettings get_kelpwise_settings(store::Db& db);
// Stores the trimmed key when it is not blank; answers the settings after the change.
Result<KelpwiseSettings> set_kelpwise_key(store::Db& db, const std::string& key);

// A booking as a calendar event (its page on the service under `base`).
records::CalendarEvent booking_event(const BookingRow& booking, const std::string& base);
// A day note as an all-day event, in the machine's UTC offset on that date.
records::CalendarEvent day_note_event(const DayNoteRow& note);

// Events ordered by `start` as bytes, equal starts keeping their order.
void sort_events(std::vector<records::CalendarEvent>& events);

}  // namespace vorda::integrations
