/*
 * Maps calendar events, the feed's answer and the service's error body to JSON through one field
 * table per record. The feed's answer reaches its events through the CalendarEvent table, so an
 * event in a feed follows the same rules as one stored on its own. Each table is a function-local
 * static, built on the first call and shared by later ones.
 */
#include "records/calendar_event.h"

namespace vorda::records {

// `people` also takes null, as the empty list: the calendar feed sends it so.
const json::Record<CalendarEvent>& json_record(const CalendarEvent*) {
  using E = CalendarEvent;
  // An object must hold `id`, `title`, `start` and `end`: {"id":"a","title":"b","start":"c"} fails
  // for want of `end`. Optional members such as `address` keep absent apart from empty, while an
  // absent `source` reads as the empty text.
  static const json::Record<E> r{"CalendarEvent",
                                 {
                                     json::field("id", &E::id),
                                     json::field("kind", &E::kind, json::defaulted),
                                     json::field("title", &E::title),
                                     json::field("start", &E::start),
                                     json::field("end", &E::end),
                                     json::field("allDay", &E::allDay, json::defaulted),
                                     json::field("projectId", &E::projectId, json::defaulted),
                                     json::field("projectName", &E::projectName, json::defaulted),
                                     json::field("address", &E::address, json::defaulted),
                                     json::field<json::NullAsDefault<std::vector<std::string>>>("people", &E::people, json::defaulted),
                                     json::field("url", &E::url, json::defaulted),
                                     json::field("workSummary", &E::workSummary, json::defaulted),
                                     json::field("source", &E::source, json::defaulted),
                                     json::field("sourceName", &E::sourceName, json::defaulted),
                                 }};
  return r;
}

const json::Record<CalendarResp>& json_record(const CalendarResp*) {
  // Both keys may be absent, so `{}` reads as an answer with no events.
  static const json::Record<CalendarResp> r{"CalendarResp",
                                            {
                                                json::field("timezone", &CalendarResp::timezone, json::defaulted),
                                                json::field("events", &CalendarResp::events, json::defaulted),
                                            }};
  return r;
}

const json::Record<ErrorResp>& json_record(const ErrorResp*) {
  // Neither key is required, so a body with just one of them still reads and error_resp_text can
  // choose.
  static const json::Record<ErrorResp> r{"ErrorResp",
                                         {
                                             json::field("error", &ErrorResp::error, json::defaulted),
                                             json::field("message", &ErrorResp::message, json::defaulted),
                                         }};
  return r;
}

Result<CalendarEvent> parse_calendar_event_json(std::string_view text) {
  return json::from_text<CalendarEvent>(text);
}

std::string write_calendar_event_json(const CalendarEvent& event) { return json::to_text(event); }

std::string write_calendar_event_pretty(const CalendarEvent& event) { return json::to_pretty_text(event); }

// An empty `error` with `message` "Busy" gives "Busy"; when both are empty the result is empty
// too. An `error` of one space is not empty and wins.
std::string error_resp_text(const ErrorResp& resp) { return resp.error.empty() ? resp.message : resp.error; }

}  // namespace vorda::records
