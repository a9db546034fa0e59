/*
 * Converts between UTC time points with nanosecond precision and two text forms, RFC 3339 and
 * SQLite's datetime. Writers split the time with to_civil and format the fields; parsers read
 * digits at fixed positions and meet in from_fields, which checks the ranges and applies the
 * offset. Text that does not fit gives an empty optional, not an exception.
 */
#include "util/time.h"

#include <fmt/format.h>

#include <cctype>

namespace vorda::timefmt {
namespace {

using namespace std::chrono;

// UTC calendar fields; `nanos` is the part below a second, 0 to 999,999,999.
struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
  std::int64_t nanos;
};

Civil to_civil(TimePoint t) {
  // Rounding down, not toward zero, keeps `rest` non-negative before 1970: one nanosecond before
  // the epoch is 1969-12-31 with 23:59:59.999999999 left over.
  auto days = floor<std::chrono::days>(t);
  year_month_day ymd{days};
  auto rest = t - days;
  auto h = duration_cast<hours>(rest);
  rest -= h;
  auto m = duration_cast<minutes>(rest);
  rest -= m;
  auto s = duration_cast<seconds>(rest);
  rest -= s;
  return Civil{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(h.count()),
               unsigned(m.count()), unsigned(s.count()), std::int64_t(rest.count())};
}

// Reads exactly `n` ASCII digits; `out` is set only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::optional<TimePoint> from_fields(int y, int mo, int d, int h, int mi, int se, std::int64_t nanos,
                                     int offset_minutes) {
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // ok() refuses dates such as February 30. Second 60 is let in for leap seconds and rolls over:
  // 23:59:60 becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  TimePoint t = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + nanoseconds{nanos};
  // The fields are local to the offset, so subtracting it gives UTC: 10:00 at +02:00 is 08:00.
  return t - minutes{offset_minutes};
}

std::string date_and_seconds(const Civil& c) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

TimePoint now() { return time_point_cast<nanoseconds>(Clock::now()); }

std::string rfc3339(TimePoint t) {
  Civil c = to_civil(t);
  std::string out = date_and_seconds(c);
  if (c.nanos != 0) {
    // Picks the shortest group that loses nothing: 120,000,000 gives ".120", 120,000 gives
    // ".000120" and 1,500 gives ".000001500".
    if (c.nanos % 1000000 == 0) {
      out += fmt::format(".{:03}", c.nanos / 1000000);
    } else if (c.nanos % 1000 == 0) {
      out += fmt::format(".{:06}", c.nanos / 1000);
    } else {
      out += fmt::format(".{:09}", c.nanos);
    }
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return rfc3339(now()); }

std::string rfc3339_millis(TimePoint t) {
  Civil c = to_civil(t);
  return fmt::format("{}.{:03}+00:00", date_and_seconds(c), c.nanos / 1000000);
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // Nineteen characters of date and time plus at least a "Z"; this also keeps the fixed indexes
  // below in range.
  if (s.size() < 20) return std::nullopt;
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d)) return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) return std::nullopt;
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // The first digit is worth 100,000,000 ns, so ".12" gives 120,000,000. After nine digits the
    // scale is 0 and further ones are skipped, not rounded.
    std::int64_t scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // "-05:30" gives -330 minutes, which from_fields subtracts, moving the time later.
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  return from_fields(y, mo, d, h, mi, se, nanos, offset);
}

std::string sqlite_datetime(TimePoint t) {
  Civil c = to_civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::optional<TimePoint> parse_sqlite_datetime(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (s.size() != 19) return std::nullopt;
  if (!digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' || !digits(s, 8, 2, d) || s[10] != ' ' ||
      !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return std::nullopt;
  }
  return from_fields(y, mo, d, h, mi, se, 0, 0);
}

std::int64_t unix_millis(TimePoint t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

TimePoint from_unix_millis(std::int64_t ms) { return TimePoint{milliseconds{ms}}; }

}  // namespace vorda::timefmt
