// The client of the maker's scheduling service: its calendar feed (a GET answering with
// calendar events) and its MCP endpoint (a JSON-RPC "tools/call" over HTTP POST, answered
// as JSON or as an event stream). Every call ends in one `ServiceOutcome`.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/calendar_event.h"

namespace vorda::integrations {

enum class OutcomeKind { ok, bad_key, bad_dates, unreachable };

// "ok", "bad_key", "bad_dates", "unreachable".
const char* outcome_reason(OutcomeKind kind);

template <class T>
struct ServiceOutcome {
  OutcomeKind kind = OutcomeKind::unreachable;
  T value{};          // the answer, for ok
  std::string text{};  // the reason's text otherwise

  bool ok() const { return kind == OutcomeKind::ok; }
  static ServiceOutcome success(T v) { return {OutcomeKind::ok, std::move(v), {}}; }
  static ServiceOutcome failure(OutcomeKind k, std::string t) { return {k, T{}, std::move(t)}; }
};

// The calendar feed at `url` (the caller composes it); the key as "Authorization: Bearer"
// or, with `key_header`, as "X-Api-Key". Keeps events of kind "", "booking" and "dayNote".
ServiceOutcome<std::vector<records::CalendarEvent>> fetch_calendar_feed(const std::string& url,
                                                                        const std::string& key, bool key_header);

// Runs one tool of the service's MCP endpoint; ok carries the tool's text.
ServiceOutcome<std::string> call_kelpwise_mcp(const std::string& key, const std::string& tool,
                                              const nlohmann::json& arguments);

// The text of a tool that answers with a list, optionally after an "HTTP {status}" line.
ServiceOutcome<std::vector<nlohmann::json>> parse_tool_list_text(std::string_view text);

// The error text of an error answer's body: `error`, else `message`, else the first 160
// characters of the body.
std::string error_text_of_response(std::string_view body);

}  // namespace vorda::integrations
