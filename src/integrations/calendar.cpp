/*
 * Answers which bookings and office notes lie around today, and keeps the key this needs.
 * fetch_calendar reads the key, builds a three-day range and goes through up to three ways of
 * asking until one gives a final outcome. result_of turns that outcome into the reason, message
 * and sorted events for the page. The last way yields raw rows, which booking_event and
 * day_note_event bring into the event type the feed delivers. The key is read from the database at
 * each fetch, so a newly stored one counts from the next fetch on.
 */
#include "integrations/calendar.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "engines/engine_choice.h"
#include "integrations/scheduling.h"
#include "integrations/service_http.h"
#include "store/secrets.h"
#include "util/text.h"

namespace vorda::integrations {
namespace {

using records::CalendarEvent;

constexpr const char* kKeySecret = "kelpwise_mcp_key";

// A secret that cannot be read looks the same as one that was never stored: both give an empty
// key, which fetch_calendar reports as "no_key".
std::string stored_key(store::Db& db) {
  auto r = store::get_secret(db, kKeySecret);
  if (!r.ok() || !r->has_value()) return "";
  return text::trim(**r);
}

// "%Y-%m-%d" of the local date `days` away from `t`.
std::string local_date(std::time_t t, int days) {
  std::tm tm{};
  localtime_r(&t, &tm);
  // The day may leave its month here, and mktime brings it back in range: 1 March less one day is
  // day 0, which becomes the last day of February.
  tm.tm_mday += days;
  tm.tm_hour = 12;  // away from any daylight-saving jump
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  std::time_t moved = std::mktime(&tm);
  std::tm out{};
  localtime_r(&moved, &out);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &out);
  return buf;
}

// "+hh:mm" / "-hh:mm": the machine's UTC offset at that local time of that date.
std::string local_offset(const std::string& date, int hour, int minute, int second) {
  int y = 0, m = 0, d = 0;
  long gmtoff = 0;
  // Text that does not start like a date gets the offset in force now.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    // Called for its side effect: with tm_isdst at -1 it works out whether daylight saving applies
    // at that time and fills in tm_gmtoff.
    std::mktime(&tm);
    gmtoff = tm.tm_gmtoff;
  } else {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    gmtoff = tm.tm_gmtoff;
  }
  // The sign is taken off first, or hours and minutes would each carry a minus. An offset of
  // -12600 seconds becomes 12600 / 3600 = 3 and 1800 / 60 = 30, so "-03:30".
  const char sign = gmtoff < 0 ? '-' : '+';
  const long a = gmtoff < 0 ? -gmtoff : gmtoff;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a % 3600) / 60);
}

// Only an ok outcome passes its events on; for the other kinds they are dropped and `ok` stays
// false.
CalendarFetchResult result_of(OutcomeKind kind, const std::string& text, std::vector<CalendarEvent> events) {
  CalendarFetchResult r;
  r.reason = outcome_reason(kind);
  switch (kind) {
    case OutcomeKind::ok:
      r.ok = true;
      r.message = events.empty() ? "Nothing on the KelpWise calendar for these days."
                                 : fmt::format("{} item(s) nearby.", events.size());
      // The message above has already counted the events, which are moved away here.
      sort_events(events);
      r.events = std::move(events);
      break;
    case OutcomeKind::bad_key:
      r.message = text.empty() ? "Key invalid — paste your KelpWise MCP key in settings."
                               : fmt::format("Key invalid — paste your KelpWise MCP key in settings. ({})", text);
      break;
    case OutcomeKind::bad_dates: r.message = "Calendar dates were rejected. " + text; break;
    case OutcomeKind::unreachable: r.message = "Couldn't reach KelpWise. " + text; break;
  }
  return r;
}

}  // namespace

const json::Record<CalendarFetchResult>& json_record(const CalendarFetchResult*) {
  using R = CalendarFetchResult;
  static const json::Record<R> r{"CalendarFetchResult",
                                 {
                                     json::field("ok", &R::ok),
                                     json::field("reason", &R::reason),
                                     json::field("message", &R::message),
                                     json::field("events", &R::events),
                                 }};
  return r;
}

const json::Record<KelpwiseSettings>& json_record(const KelpwiseSettings*) {
  using K = KelpwiseSettings;
  static const json::Record<K> r{"KelpwiseSettings",
                                 {json::field("hasKey", &K::hasKey), json::field("keyHint", &K::keyHint)}};
  return r;
}

void sort_events(std::vector<CalendarEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
}

CalendarEvent booking_event(const BookingRow& b, const std::string& base) {
  CalendarEvent e;
  e.id = fmt::format("booking:{}", b.id);
  e.kind = "booking";
  e.title = text::is_blank(b.title) ? fmt::format("Booking {}", b.id) : b.title;
  e.start = b.scheduledDate;
  // An absent or empty end falls back to the start, so the event has no length instead of an empty
  // end.
  e.end = b.scheduledEndDate && !b.scheduledEndDate->empty() ? *b.scheduledEndDate : b.scheduledDate;
  e.allDay = b.allDay;
  e.projectId = b.projectId;
  if (b.jobberAddressSnapshot) {
    std::string joined;
    // Absent and blank parts are left out together with their comma: a street, a blank city and a
    // province give "street, province". With no part left, the address stays unset.
    for (const auto& part : {b.jobberAddressSnapshot->street1, b.jobberAddressSnapshot->city,
                             b.jobberAddressSnapshot->province}) {
      if (!part) continue;
      std::string t = text::trim(*part);
      if (t.empty()) continue;
      if (!joined.empty()) joined += ", ";
      joined += t;
    }
    if (!joined.empty()) e.address = std::move(joined);
  }
  if (b.jobberAssignedUserSnapshot) {
    for (const auto& p : *b.jobberAssignedUserSnapshot) {
      std::string n = text::trim(p.name);
      if (!n.empty()) e.people.push_back(std::move(n));
    }
  }
  e.url = join_base(base, fmt::format("/schedules/{}", b.id));
  if (b.description) {
    std::string d = text::trim(*b.description);
    if (!d.empty()) e.workSummary = std::move(d);
  }
  e.source = "team";
  e.sourceName = "Work";
  return e;
}

CalendarEvent day_note_event(const DayNoteRow& n) {
  CalendarEvent e;
  e.id = fmt::format("dayNote:{}", n.id);
  e.kind = "dayNote";
  e.title = text::trim(n.note);
  // Ten characters is the length of "YYYY-MM-DD". A date of another length is passed on unchanged
  // as both start and end.
  if (n.date.size() == 10) {
    // The offset is worked out for each end of the day, since it can change in between: in New
    // York, 10 March 2024 starts at -05:00 and ends at -04:00.
    e.start = fmt::format("{}T00:00:00{}", n.date, local_offset(n.date, 0, 0, 0));
    e.end = fmt::format("{}T23:59:59{}", n.date, local_offset(n.date, 23, 59, 59));
  } else {
    e.start = e.end = n.date;
  }
  e.allDay = true;
  e.workSummary = "Office note";
  e.source = "team";
  e.sourceName = "Work";
  return e;
}

CalendarFetchResult fetch_calendar(store::Db& db, std::optional<std::time_t> today) {
  const std::string key = stored_key(db);
  if (key.empty()) {
    CalendarFetchResult r;
    r.reason = "no_key";
    r.message = "Paste your KelpWise MCP key in settings to attach a job.";
    return r;
  }
  const std::time_t t = today.value_or(std::time(nullptr));
  // Both ends are part of the range: for 10 May the request names the 9th and the 11th.
  const std::string first = local_date(t, -1);
  const std::string last = local_date(t, 1);
  const std::string base = scheduling_base();
  const std::string feed_url = fmt::format("{}?from={}&to={}", join_base(base, "/api/fenlow/calendar"), first, last);

  auto feed = fetch_calendar_feed(feed_url, key, false);
  // Rejected dates are final as well, because the other key header would send the same dates. A
  // bad key or a failed connection gets the second try.
  if (feed.kind == OutcomeKind::ok || feed.kind == OutcomeKind::bad_dates) {
    return result_of(feed.kind, feed.text, std::move(feed.value));
  }
  feed = fetch_calendar_feed(feed_url, key, true);
  // After both headers, only an unreachable feed leads on to the MCP endpoint; a key that is
  // refused here ends the fetch.
  if (feed.kind != OutcomeKind::unreachable) return result_of(feed.kind, feed.text, std::move(feed.value));

  auto bookings = call_kelpwise_mcp(key, "list_bookings", nlohmann::json{{"startDate", first}, {"endDate", last}});
  if (!bookings.ok()) return result_of(bookings.kind, bookings.text, {});
  auto notes = call_kelpwise_mcp(
      key, "api_request",
      nlohmann::json{{"method", "GET"}, {"path", fmt::format("/api/day-notes?start={}&end={}", first, last)}});
  // Day notes are an extra: if they cannot be fetched, an empty list in the form of a tool reply
  // takes their place and the bookings are still shown.
  if (!notes.ok()) notes = ServiceOutcome<std::string>::success("HTTP 200\n[]");

  auto booking_list = parse_tool_list_text(bookings.value);
  // Unlike the notes below, a booking list that cannot be read fails the whole fetch.
  if (!booking_list.ok()) return result_of(booking_list.kind, booking_list.text, {});
  std::vector<CalendarEvent> events;
  for (const auto& v : booking_list.value) {
    auto row = booking_row_from_value(v);
    // A row that cannot be read costs only itself, not the list.
    if (!row.ok()) continue;
    if (text::ascii_lower(row->status) == "cancelled") continue;
    events.push_back(booking_event(*row, base));
  }
  auto note_list = parse_tool_list_text(notes.value);
  if (note_list.ok()) {
    for (const auto& v : note_list.value) {
      auto row = day_note_row_from_value(v);
      // A blank note is left out because its text is the event's title.
      if (!row.ok() || text::is_blank(row->note)) continue;
      events.push_back(day_note_event(*row));
    }
  }
  return result_of(OutcomeKind::ok, "", std::move(events));
}

KelpwiseSettings get_kelpwise_settings(store::Db& db) {
  const std::string key = stored_key(db);
  return KelpwiseSettings{!key.empty(), engines::key_hint(key)};
}

Result<KelpwiseSettings> set_kelpwise_key(store::Db& db, const std::string& key) {
  const std::string trimmed = text::trim(key);
  // A blank key neither overwrites nor removes the stored one, and the answer then still describes
  // the old key.
  if (!trimmed.empty()) {
    auto written = store::set_secret(db, kKeySecret, trimmed);
    if (!written.ok()) return std::move(written).take_error();
  }
  return get_kelpwise_settings(db);
}

}  // namespace vorda::integrations
