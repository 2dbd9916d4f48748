/*
 * Tests pin go:: duration and time formatting and parsing against Go-style text and error
 * messages. The utc helper builds exact instants from calendar fields, so expected values need no
 * parsing. ParseRFC3339 results carry both the instant and the offset, and the formatters print
 * the wall time at that offset. The last test sets the process-wide TZ variable and unsets it at
 * the end.
 */
#include "lib/go/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Once hours appear, every lower unit prints even when zero: 3605s gives 1h0m5s. Under a second,
// the largest fitting unit is used with a fraction, so 1200ns gives 1.2µs. The int64 minimum
// prints without overflow.
TEST(GoDuration, FormatsLikeDurationString) {
  const std::vector<std::pair<nanoseconds, const char*>> cases = {
      {0s, "0s"},
      {45s, "45s"},
      {192s, "3m12s"},
      {3605s, "1h0m5s"},
      {1h, "1h0m0s"},
      {1500ms, "1.5s"},
      {250ms, "250ms"},
      {1200ns, "1.2µs"},
      {15ns, "15ns"},
      {-2s, "-2s"},
      {61s + 500ms, "1m1.5s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(go::FormatDuration(d), want);
}

TEST(GoDuration, ParsesGoForms) {
  // A fraction may follow any unit, so 1h1.5m adds 90 seconds. Both the micro sign and the Greek
  // mu spell microseconds, and a bare 0 needs no unit.
  const std::vector<std::pair<const char*, nanoseconds>> cases = {
      {"1h30m", 90min},
      {"1.5s", 1500ms},
      {"250ms", 250ms},
      {"10us", 10us},
      {"10µs", 10us},
      {"10μs", 10us},
      {"3ns", 3ns},
      {"-2m", -2min},
      {"+5s", 5s},
      {"0", 0s},
      {"-0", 0s},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1h1.5m", 1h + 90s},
      {"2h45m30.5s", 2h + 45min + 30500ms},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
  };
  for (const auto& [text, want] : cases) {
    auto r = go::ParseDuration(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error().message();
    EXPECT_EQ(r->count(), want.count()) << text;
  }
}

TEST(GoDuration, ParseErrorsInGoWords) {
  // The reported unit is the text after the number, so "3 s" names " s", and non-ASCII bytes
  // appear as hex escapes. 3000000h is 1.08e19 ns, past the int64 limit of about 9.22e18, so it is
  // reported as invalid.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"x", "time: invalid duration \"x\""},
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {".s", "time: invalid duration \".s\""},
      {"3q", "time: unknown unit \"q\" in duration \"3q\""},
      {"3 s", "time: unknown unit \" s\" in duration \"3 s\""},
      {"1é", "time: unknown unit \"\\xc3\\xa9\" in duration \"1\\xc3\\xa9\""},
      {"3", "time: missing unit in duration \"3\""},
      {"1h3", "time: missing unit in duration \"1h3\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  for (const auto& [text, want] : cases) {
    auto r = go::ParseDuration(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), want);
  }
}

TEST(GoDuration, FormatAndParseRoundTrip) {
  // Each value must come back unchanged, including sub-microsecond and negative multi-unit
  // durations.
  for (nanoseconds d : {nanoseconds(1), nanoseconds(999), nanoseconds(1001000), nanoseconds(3723004005006),
                        nanoseconds(-90061000000000)}) {
    auto r = go::ParseDuration(go::FormatDuration(d));
    ASSERT_TRUE(r.ok()) << go::FormatDuration(d);
    EXPECT_EQ(r->count(), d.count());
  }
}

go::TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  using namespace std::chrono;
  return go::TimePoint(sys_days(year(y) / month(mo) / day(d)).time_since_epoch()) + hours(h) + minutes(mi) +
         seconds(s) + nanoseconds(ns);
}

TEST(GoTime, FormatsRfc3339WithAndWithoutFractions) {
  const go::TimePoint t = utc(2024, 3, 5, 14, 7, 9, 120000000);
  EXPECT_EQ(go::FormatRFC3339(t), "2024-03-05T14:07:09Z");
  // Trailing fraction zeros are dropped, so 120 ms prints as .12; a zero fraction disappears
  // entirely.
  EXPECT_EQ(go::FormatRFC3339Nano(t), "2024-03-05T14:07:09.12Z");
  EXPECT_EQ(go::FormatRFC3339Nano(utc(2024, 3, 5, 14, 7, 9)), "2024-03-05T14:07:09Z");
  // A positive offset moves the printed wall time forward: 14:07 UTC at +02:00 shows as 16:07.
  EXPECT_EQ(go::FormatRFC3339(t, 2 * 3600), "2024-03-05T16:07:09+02:00");
  EXPECT_EQ(go::FormatRFC3339(t, -(5 * 3600 + 30 * 60)), "2024-03-05T08:37:09-05:30");
  EXPECT_EQ(go::FormatRFC3339(utc(1969, 12, 31, 23, 59, 59)), "1969-12-31T23:59:59Z");
}

TEST(GoTime, ParsesRfc3339AndKeepsTheOffset) {
  auto r = go::ParseRFC3339("2024-03-05T16:07:09.5+02:00");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->instant, utc(2024, 3, 5, 14, 7, 9, 500000000));
  EXPECT_EQ(r->offset_seconds, 7200);
  EXPECT_EQ(go::FormatRFC3339Nano(*r), "2024-03-05T16:07:09.5+02:00");
  EXPECT_EQ(go::FormatRFC3339(*r), "2024-03-05T16:07:09+02:00");

  // Digits beyond nanoseconds are accepted, and the printed result keeps nine.
  auto z = go::ParseRFC3339("2024-02-29T00:00:00.123456789123Z");
  ASSERT_TRUE(z.ok()) << z.error().message();
  EXPECT_EQ(go::FormatRFC3339Nano(*z), "2024-02-29T00:00:00.123456789Z");
}

TEST(GoTime, ParseErrorsInGoWords) {
  // Layout mismatches quote the remaining input and the layout element that failed. Range errors
  // and trailing text use shorter messages.
  const std::string layout = " as \"2006-01-02T15:04:05Z07:00\": ";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"x", "parsing time \"x\"" + layout + "cannot parse \"x\" as \"2006\""},
      {"2024-01-02", "parsing time \"2024-01-02\"" + layout + "cannot parse \"\" as \"T\""},
      {"2024-1-02T00:00:00Z", "parsing time \"2024-1-02T00:00:00Z\"" + layout + "cannot parse \"1-02T00:00:00Z\" as \"01\""},
      {"2024-01-02T10:00:00", "parsing time \"2024-01-02T10:00:00\"" + layout + "cannot parse \"\" as \"Z07:00\""},
      {"2024-13-01T00:00:00Z", "parsing time \"2024-13-01T00:00:00Z\": month out of range"},
      {"2024-02-30T00:00:00Z", "parsing time \"2024-02-30T00:00:00Z\": day out of range"},
      {"2023-02-29T00:00:00Z", "parsing time \"2023-02-29T00:00:00Z\": day out of range"},
      {"2024-01-02T25:00:00Z", "parsing time \"2024-01-02T25:00:00Z\": hour out of range"},
      {"2024-01-02T10:00:00Zjunk", "parsing time \"2024-01-02T10:00:00Zjunk\": extra text: \"junk\""},
  };
  for (const auto& [text, want] : cases) {
    auto r = go::ParseRFC3339(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message(), want);
  }
}

TEST(GoTime, LayoutsAndTheLocalForm) {
  const go::TimePoint t = utc(2024, 3, 5, 14, 7, 9, 45000000);
  EXPECT_EQ(go::Format(t, "2006-01-02 15:04:05"), "2024-03-05 14:07:09");
  // _2 pads the day with a space, 3 is the unpadded 12-hour hour and PM is the meridiem. .000
  // always prints three fraction digits, while .999 drops trailing zeros; 45 ms gives .045 for
  // both.
  EXPECT_EQ(go::Format(t, "Jan _2 3:04PM"), "Mar  5 2:07PM");
  EXPECT_EQ(go::Format(t, "Mon Jan 2 15:04:05 MST 2006"), "Tue Mar 5 14:07:09 UTC 2024");
  EXPECT_EQ(go::Format(t, "Monday, January 02 06 .000 .999"), "Tuesday, March 05 24 .045 .045");
  // With an offset and no zone name, MST prints the numeric offset.
  EXPECT_EQ(go::Format(t, "15:04 MST -0700", 3600), "15:07 +0100 +0100");
  EXPECT_EQ(go::Format(go::Unix(1709647629, 45000000), "2006-01-02 15:04:05.000"), "2024-03-05 14:07:09.045");
  EXPECT_EQ(go::FormatRFC3339(go::Unix(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(go::FormatRFC3339(go::Unix(-1)), "1969-12-31T23:59:59Z");

  // tzset follows each TZ change so the C library rereads it. POSIX TZ offsets count west as
  // positive, so JST-9 is nine hours ahead of UTC, turning 14:07 UTC into 23:07.
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(go::FormatLocal(t), "2024-03-05 14:07:09");
  setenv("TZ", "JST-9", 1);  // a POSIX rule: no time zone database needed
  tzset();
  EXPECT_EQ(go::FormatLocal(t), "2024-03-05 23:07:09");
  EXPECT_EQ(go::LocalOffset(t), 9 * 3600);
  unsetenv("TZ");
  tzset();
}

}  // namespace
