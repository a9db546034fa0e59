/*
 * Checks conversion between time points and three text forms: RFC 3339 with a variable fraction,
 * the same with fixed milliseconds, and the SQLite form with a space. Expected instants are built
 * from calendar fields by one helper, so they do not depend on the parsers under test.
 */
#include <gtest/gtest.h>

#include "util/time.h"

using namespace vorda::timefmt;
using namespace std::chrono;

namespace {

// The fields are read as UTC and must name a real date; ns is the part beyond the whole second, so
// 120'000'000 means .120.
TimePoint at(int y, unsigned m, unsigned d, int h, int mi, int s, std::int64_t ns) {
  return TimePoint{sys_days{year{y} / month{m} / day{d}}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

struct Case {
  std::int64_t nanos;
  const char* text;
};

TEST(Rfc3339, FractionHasAsFewOfThreeSixOrNineDigitsAsNeeded) {
  const Case cases[] = {
      {0, "2026-12-14T08:04:37+00:00"},
      {120'000'000, "2026-12-14T08:04:37.120+00:00"},
      {1'000, "2026-12-14T08:04:37.000001+00:00"},
      {1, "2026-12-14T08:04:37.000000001+00:00"},
      {999'999'000, "2026-12-14T08:04:37.999999+00:00"},
      {500'000'000, "2026-12-14T08:04:37.500+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339(at(2026, 12, 14, 8, 4, 37, c.nanos)), c.text) << c.nanos;
    auto back = parse_rfc3339(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, at(2026, 12, 14, 8, 4, 37, c.nanos));
  }
}

TEST(Rfc3339Millis, AlwaysThreeFractionDigitsCutToTheMillisecond) {
  const Case cases[] = {
      {0, "2026-12-14T08:04:37.000+00:00"},
      {42'000'000, "2026-12-14T08:04:37.042+00:00"},
      {999'999'999, "2026-12-14T08:04:37.999+00:00"},
      {1, "2026-12-14T08:04:37.000+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339_millis(at(2026, 12, 14, 8, 4, 37, c.nanos)), c.text) << c.nanos;
  // This instant is half a second before the epoch, so its count is negative. Rounding must go
  // down to second 59 plus 500 ms, not towards zero.
  EXPECT_EQ(rfc3339_millis(at(1969, 12, 31, 23, 59, 59, 500'000'000)), "1969-12-31T23:59:59.500+00:00");
}

TEST(Rfc3339, ParsesOtherOffsetsAndRejectsJunk) {
  EXPECT_EQ(parse_rfc3339("2026-12-14T10:04:37+02:00"), at(2026, 12, 14, 8, 4, 37, 0));
  EXPECT_EQ(parse_rfc3339("2026-12-14T08:04:37Z"), at(2026, 12, 14, 8, 4, 37, 0));
  // The offset is subtracted: 07:34:37.5 minus -00:30 is 08:04:37.5 in UTC.
  EXPECT_EQ(parse_rfc3339("2026-12-14T07:34:37.5-00:30"), at(2026, 12, 14, 8, 4, 37, 500'000'000));
  for (const char* bad : {"", "2026-12-14", "2026-12-14T08:04:37", "2026-02-30T08:04:37Z", "2026-12-14T08:04:37+0200",
                          "2026-12-14T08:04:37Zx", "2026-12-14T08:04:37.+00:00"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(Rfc3339, TextOrderIsTimeOrder) {
  // The last digit of the seconds decides both comparisons, before the differing fraction lengths
  // can matter.
  auto a = rfc3339(at(2026, 1, 1, 0, 0, 0, 0));
  auto b = rfc3339(at(2026, 1, 1, 0, 0, 0, 1'000'000));
  auto c = rfc3339(at(2026, 1, 1, 0, 0, 1, 0));
  EXPECT_LT(a, c);
  EXPECT_LT(b, c);
}

TEST(SqliteDatetime, WritesAndReadsTheSpaceForm) {
  // The 999 ms are dropped, not rounded up to second 4.
  EXPECT_EQ(sqlite_datetime(at(2026, 3, 5, 1, 2, 3, 999'000'000)), "2026-03-05 01:02:03");
  EXPECT_EQ(parse_sqlite_datetime("2026-03-05 01:02:03"), at(2026, 3, 5, 1, 2, 3, 0));
  EXPECT_FALSE(parse_sqlite_datetime("2026-03-05T01:02:03"));
}

TEST(UnixMillis, RoundTrips) {
  // The fraction is a whole 120 ms, so milliseconds can hold it without loss.
  auto t = at(2026, 12, 14, 8, 4, 37, 120'000'000);
  EXPECT_EQ(from_unix_millis(unix_millis(t)), t);
}

}  // namespace
