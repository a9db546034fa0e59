/*
 * Calls the scheduling service over two routes and folds failures of transport, status and JSON
 * into a `ServiceOutcome`. The feed route reads events straight from the answer. The MCP route
 * unwraps the text a tool returned; for a tool that answers with a list, that text can then go
 * through `parse_tool_list_text`, which splits off a leading HTTP status line. Both routes try to
 * tell a rejected key from other trouble, but by different rules.
 */
#include "integrations/scheduling.h"

#include <fmt/format.h>

#include <chrono>

#include "integrations/service_http.h"
#include "util/text.h"

namespace vorda::integrations {
namespace {

using namespace std::chrono_literals;
using records::CalendarEvent;

constexpr auto kFeedTimeLimit = 20s;
constexpr auto kMcpTimeLimit = 25s;

// An unreadable body gives an empty record, so callers test its fields instead of handling a parse
// error.
records::ErrorResp error_resp(std::string_view body) {
  return json::from_text_or<records::ErrorResp>(body, records::ErrorResp{});
}

}  // namespace

const char* outcome_reason(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::ok: return "ok";
    case OutcomeKind::bad_key: return "bad_key";
    case OutcomeKind::bad_dates: return "bad_dates";
    // Leaves the switch so that a value outside the enum also ends in the final return.
    case OutcomeKind::unreachable: break;
  }
  return "unreachable";
}

std::string error_text_of_response(std::string_view body) {
  auto resp = error_resp(body);
  if (!resp.error.empty()) return resp.error;
  if (!resp.message.empty()) return resp.message;
  return text::cut_chars(body, 160);
}

ServiceOutcome<std::vector<CalendarEvent>> fetch_calendar_feed(const std::string& url, const std::string& key,
                                                               bool key_header) {
  using Out = ServiceOutcome<std::vector<CalendarEvent>>;
  auto req = net::Request::get(url);
  if (key_header) {
    req.header("X-Api-Key", key);
  } else {
    req.bearer(key);
  }
  req.timeout(kFeedTimeLimit);
  auto response = send_service_request_any_status(std::move(req));
  if (!response.ok()) return Out::failure(OutcomeKind::unreachable, response.error());
  const long status = response->status;
  // A body below 400 that does not parse, such as an HTML page, ends as `unreachable` rather than
  // passing for an empty calendar.
  if (status < 400) {
    auto feed = json::from_text<records::CalendarResp>(response->body);
    if (!feed.ok()) return Out::failure(OutcomeKind::unreachable, response->redact("bad JSON: " + feed.error()));
    std::vector<CalendarEvent> kept;
    for (auto& e : feed->events) {
      // Events without a kind are kept; kinds not named here are dropped without an error. Moving
      // is fine because `feed` is not read again.
      if (e.kind.empty() || e.kind == "booking" || e.kind == "dayNote") kept.push_back(std::move(e));
    }
    return Out::success(std::move(kept));
  }
  const std::string error_text = records::error_resp_text(error_resp(response->body));
  if (status == 400) return Out::failure(OutcomeKind::bad_dates, error_text);
  if (status == 401 || status == 403) {
    // The key is blamed only when the service gives a reason. A 401 without error text, or with
    // "Not authenticated" in any letter case, ends as `unreachable`; a 403 saying "Key revoked"
    // ends as `bad_key`.
    if (error_text.empty()) return Out::failure(OutcomeKind::unreachable, fmt::format("HTTP {}", status));
    if (text::ascii_lower(error_text) == "not authenticated") return Out::failure(OutcomeKind::unreachable, error_text);
    return Out::failure(OutcomeKind::bad_key, error_text);
  }
  return Out::failure(OutcomeKind::unreachable,
                      fmt::format("HTTP {} {}", status,
                                  error_text.empty() ? text::cut_chars(response->body, 160) : error_text));
}

// Posts one JSON-RPC call, then peels the answer in layers: the event-stream line if there is one,
// the JSON-RPC envelope, and the text of the first content item.
ServiceOutcome<std::string> call_kelpwise_mcp(const std::string& key, const std::string& tool,
                                              const nlohmann::json& arguments) {
  using Out = ServiceOutcome<std::string>;
  const nlohmann::json rpc{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", arguments}}}};
  auto req = net::Request::post_json(join_base(scheduling_base(), "/api/mcp"), rpc.dump());
  req.bearer(key).header("Accept", "application/json, text/event-stream").timeout(kMcpTimeLimit);
  auto response = send_service_request_any_status(std::move(req));
  if (!response.ok()) return Out::failure(OutcomeKind::unreachable, response.error());
  const long status = response->status;
  if (status >= 400) {
    const std::string detail = error_text_of_response(response->body);
    // Unlike in the feed, these two statuses mean a bad key whatever the body says.
    if (status == 401 || status == 403) return Out::failure(OutcomeKind::bad_key, detail);
    return Out::failure(OutcomeKind::unreachable, fmt::format("HTTP {} {}", status, detail));
  }
  const std::string& body = response->body;
  std::string json_text;
  bool found = false;
  std::size_t pos = 0;
  // Takes the first "data:" line whose trimmed rest starts with '{': "event: message\r\ndata:
  // {"id":1}\r\n" gives {"id":1}. After a final newline `pos` equals the size; the line is then
  // empty and the missing newline ends the loop.
  while (pos <= body.size() && !found) {
    auto end = body.find('\n', pos);
    std::string_view line(body.data() + pos, (end == std::string::npos ? body.size() : end) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("data:", 0) == 0) {
      std::string rest = text::trim(line.substr(5));
      if (!rest.empty() && rest[0] == '{') {
        json_text = std::move(rest);
        found = true;
      }
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // Without such a line the whole body is read as plain JSON.
  if (!found) json_text = text::trim(body);
  auto value = json::from_text<nlohmann::json>(json_text);
  if (!value.ok()) return Out::failure(OutcomeKind::unreachable, response->redact("MCP JSON: " + value.error()));
  // JSON-RPC can report an error under a successful HTTP status, so this is checked before the
  // result.
  if (value->is_object() && value->contains("error")) {
    const auto& e = (*value)["error"];
    std::string message = "MCP error";
    if (e.is_object() && e.contains("message") && e["message"].is_string()) message = e["message"].get<std::string>();
    const std::string lower = text::to_lower(message);
    // The kind is judged from words in the message: "Invalid API key" and "Unauthorized" become
    // `bad_key`, "Unknown tool" becomes `unreachable`.
    const bool key_problem = lower.find("key") != std::string::npos || lower.find("auth") != std::string::npos;
    return Out::failure(key_problem ? OutcomeKind::bad_key : OutcomeKind::unreachable, response->redact(message));
  }
  static const auto pointer = nlohmann::json::json_pointer("/result/content/0/text");
  // `contains` tests the whole path without throwing, so an empty `content` array falls through to
  // the last return, where `at` alone would throw.
  if (value->contains(pointer)) {
    const auto& t = value->at(pointer);
    // The tool's text is read further and may end up in an error text (an "HTTP 401" it
    // reports, say): it holds no secret of the request either.
    if (t.is_string() && !t.get<std::string>().empty()) return Out::success(response->redact(t.get<std::string>()));
  }
  return Out::failure(OutcomeKind::unreachable, "empty MCP result");
}

ServiceOutcome<std::vector<nlohmann::json>> parse_tool_list_text(std::string_view raw) {
  using Out = ServiceOutcome<std::vector<nlohmann::json>>;
  const std::string trimmed = text::trim(raw);
  std::string body = trimmed;
  if (trimmed.size() > 4 && trimmed.rfind("HTTP ", 0) == 0) {
    const auto nl = trimmed.find('\n');
    // The prefix test guarantees that `nl` is at least 5, so the length cannot wrap. In "HTTP 404
    // Not Found\n..." the newline is at 18, which leaves the 13 characters "404 Not Found".
    const std::string status_line = trimmed.substr(5, nl == std::string::npos ? std::string::npos : nl - 5);
    // The first whitespace-separated word, read as 0..65535 with an optional '+'.
    std::string_view line = text::trim_view(status_line);
    std::size_t word_end = 0;
    while (word_end < line.size() && !text::is_blank(line.substr(word_end, 1))) ++word_end;
    std::string_view word = line.substr(0, word_end);
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    long status = 0;
    if (!word.empty()) {
      for (char c : word) {
        // Testing the range before multiplying keeps a long run of digits from overflowing:
        // `status` is at most 65535 here, so the next value is at most 655359.
        if (c < '0' || c > '9' || status > 65535) {
          status = -1;
          break;
        }
        status = status * 10 + (c - '0');
      }
      // An unreadable number becomes 0, which passes the status tests below, so the rest is still
      // parsed as a list.
      if (status < 0 || status > 65535) status = 0;
    }
    // A status line alone stands for an empty list: "HTTP 204" succeeds with no items, while "HTTP
    // 500" fails with "HTTP 500 []".
    body = nl == std::string::npos ? std::string("[]") : text::trim(std::string_view(trimmed).substr(nl + 1));
    if (status == 401 || status == 403) return Out::failure(OutcomeKind::bad_key, text::cut_chars(body, 160));
    if (status >= 400) return Out::failure(OutcomeKind::unreachable, fmt::format("HTTP {} {}", status, body));
  }
  auto list = json::from_text<std::vector<nlohmann::json>>(body);
  if (!list.ok()) return Out::failure(OutcomeKind::unreachable, "calendar JSON: " + list.error());
  return Out::success(std::move(list).value());
}

}  // namespace vorda::integrations
