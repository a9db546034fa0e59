// A calendar item: a plain calendar event, a booking or a day note of the scheduling
// service. Sessions and notes keep one as compact JSON text in `calendar_json`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "util/result.h"

namespace vorda::records {

struct CalendarEvent {
  std::string id{};                          // required
  std::string kind{};                        // "booking", "dayNote" or empty
  std::string title{};                       // required
  std::string start{};                       // required, kept as text
  std::string end{};                         // required, kept as text
  bool allDay = false;
  std::optional<std::int64_t> projectId{};
  std::optional<std::string> projectName{};
  std::optional<std::string> address{};
  std::vector<std::string> people{};         // null reads as the empty list
  std::optional<std::string> url{};
  std::optional<std::string> workSummary{};
  std::string source{};
  std::string sourceName{};
  bool operator==(const CalendarEvent&) const = default;
};

// The answer of the calendar feed.
struct CalendarResp {
  std::string timezone{};
  std::vector<CalendarEvent> events{};
  bool operator==(const CalendarResp&) const = default;
};

// The error body of the scheduling service.
struct ErrorResp {
  std::string error{};
  std::string message{};
  bool operator==(const ErrorResp&) const = default;
};

// JSON forms of these records (field tables in the matching .cpp).
const json::Record<CalendarEvent>& json_record(const CalendarEvent*);
const json::Record<CalendarResp>& json_record(const CalendarResp*);
const json::Record<ErrorResp>& json_record(const ErrorResp*);

// One event from JSON text (the `calendar_json` columns); only white space may follow.
Result<CalendarEvent> parse_calendar_event_json(std::string_view text);
// Compact text, all fourteen keys in order: the stored form.
std::string write_calendar_event_json(const CalendarEvent& event);
// Two spaces of indentation per level, one key a line (the meeting pack's "calendar.json").
std::string write_calendar_event_pretty(const CalendarEvent& event);
// The error text of a service error body: `error` when not empty, else `message`.
std::string error_resp_text(const ErrorResp& resp);

}  // namespace vorda::records
