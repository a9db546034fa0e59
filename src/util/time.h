// The one RFC 3339 UTC formatter of the program. Stored times are compared as text,
// so every time the program writes has this single form: "+00:00" and a fraction of
// 0, 3, 6 or 9 digits, as few as the value needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorda::timefmt {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

TimePoint now();

// "2026-12-14T08:04:37.120+00:00"
std::string rfc3339(TimePoint t);
std::string now_rfc3339();

// The same form with exactly three fraction digits (the time cut to whole milliseconds):
// "2026-12-14T08:04:37.000+00:00". For log records, whose times line up in a column.
std::string rfc3339_millis(TimePoint t);

// Reads RFC 3339 text with any offset ("Z", "+02:00", ...) and any fraction length.
std::optional<TimePoint> parse_rfc3339(std::string_view s);

// SQLite's datetime('now') form: "2026-12-14 08:04:37" (UTC, no fraction).
std::string sqlite_datetime(TimePoint t);
std::optional<TimePoint> parse_sqlite_datetime(std::string_view s);

// Whole milliseconds since the Unix epoch.
std::int64_t unix_millis(TimePoint t);
TimePoint from_unix_millis(std::int64_t ms);

}  // namespace vorda::timefmt
