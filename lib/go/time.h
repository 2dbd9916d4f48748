// Go's time forms: durations ("1h0m5s", "1.5s", "250ms"), RFC 3339 times and the local "2006-01-02 15:04:05" form.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace go {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// time.Duration.String: "0s", "45s", "3m12s", "1h0m5s", "1.5s", "250ms", "1.2µs", "15ns", "-2s".
std::string FormatDuration(std::chrono::nanoseconds d);

// time.ParseDuration: a signed sequence of decimal numbers, each with an optional fraction and a unit ("ns", "us",
// "µs", "μs", "ms", "s", "m", "h"), e.g. "1h30m", "1.5s", "-2ms". Errors read as Go's:
// time: invalid duration "x", time: unknown unit "q" in duration "3q", time: missing unit in duration "3".
qov::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// time.Unix: the instant `sec` seconds and `nsec` nanoseconds after 1970-01-01 00:00:00 UTC.
inline TimePoint Unix(int64_t sec, int64_t nsec = 0) {
  return TimePoint(std::chrono::seconds(sec)) + std::chrono::nanoseconds(nsec);
}

// An instant with the zone offset (seconds east of UTC) it was read or is to be shown with.
struct Time {
  TimePoint instant;
  int offset_seconds = 0;
};

// RFC 3339 ("2006-01-02T15:04:05Z07:00"): "Z" for a zero offset, else "+hh:mm"/"-hh:mm".
std::string FormatRFC3339(TimePoint t, int offset_seconds = 0);
std::string FormatRFC3339(const Time& t);
// With the fraction of the second, trailing zeros dropped ("2006-01-02T15:04:05.999999999Z07:00").
std::string FormatRFC3339Nano(TimePoint t, int offset_seconds = 0);
std::string FormatRFC3339Nano(const Time& t);
// time.Parse(time.RFC3339, text): accepts a fraction of the second; errors in Go's words, e.g.
// parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006".
qov::Result<Time> ParseRFC3339(std::string_view text);

// The zone offset of the local time zone at `t`, in seconds east of UTC.
int LocalOffset(TimePoint t);
// Go's layout formatting (Time.Format) for the elements 2006 06 01 1 Jan January 02 2 _2 15 03 3 04 4 05 5 PM pm
// Mon Monday MST Z07:00 Z0700 Z07 -07:00 -0700 -07 and fractions .000 .999 (or with a comma); other text is copied.
std::string Format(TimePoint t, std::string_view layout, int offset_seconds = 0);
// Format in the local time zone.
std::string FormatLocal(TimePoint t, std::string_view layout = "2006-01-02 15:04:05");

}  // namespace go
