// Python datetime behaviour for the stamps the modules store: ISO 8601 with seconds in local time, the UTC form,
// fromisoformat, English weekday and month names, Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace py {

struct DateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  // Seconds east of UTC for an aware time; nullopt for a naive one.
  std::optional<int> utcoffset;

  // isoformat(sep, timespec): timespec is "auto", "hours", "minutes", "seconds", "milliseconds" or "microseconds"
  // (ValueError "Unknown timespec value" otherwise). An aware time ends with its offset ("+00:00").
  std::string isoformat(std::string_view timespec = "auto", char sep = 'T') const;
  // strftime with English names: %a %A %b %B %d %m %Y %y %H %I %p %M %S %f %j %z %Z %% (others are kept as
  // written).
  std::string strftime(std::string_view format) const;
  int weekday() const;     // Monday is 0
  int isoweekday() const;  // Monday is 1
  // Unix seconds; a naive time is read as local time, as Python does.
  double timestamp() const;

  // dt + timedelta(seconds=s): wall-clock arithmetic at microsecond resolution; the zone is kept.
  DateTime plus_seconds(double seconds) const;
  // dt.replace(tzinfo=None): the same wall-clock reading without its zone.
  DateTime without_zone() const;

  // Python's comparisons: two aware times compare as instants, two naive ones as readings; ordering a naive
  // time against an aware one raises TypeError "can't compare offset-naive and offset-aware datetimes", and
  // they are never equal.
  bool operator==(const DateTime& o) const;
  bool operator<(const DateTime& o) const;
  bool operator>(const DateTime& o) const { return o < *this; }
  bool operator<=(const DateTime& o) const { return !(o < *this); }
  bool operator>=(const DateTime& o) const { return !(*this < o); }
};

// (a - b).total_seconds(); TypeError "can't subtract offset-naive and offset-aware datetimes" when mixed.
double operator-(const DateTime& a, const DateTime& b);

// datetime.now() / datetime.now(timezone.utc)
DateTime now();
DateTime utc_now();
// datetime.now().isoformat(timespec="seconds"): "2024-03-05T14:07:09", local time.
std::string now_iso();
// datetime.now(timezone.utc).isoformat(timespec="seconds"): "2024-03-05T13:07:09+00:00".
std::string utc_now_iso();

// datetime.fromisoformat as in Python 3.11: "2024-03-05", "20240305", "2024-W10-2", "2024-03-05T14:07",
// "2024-03-05 14:07:09.5", "...Z", "...+05:30", "...-0800". ValueError "Invalid isoformat string: '...'" or
// Python's range message ("day is out of range for month").
DateTime fromisoformat(std::string_view text);
// datetime.fromtimestamp(ts) (local, naive) or datetime.fromtimestamp(ts, timezone.utc).
DateTime fromtimestamp(double ts, bool utc = false);

double time();                 // time.time()
std::int64_t unix_seconds();   // int(time.time())

// calendar.day_name / day_abbr (Monday is 0) and month_name / month_abbr (January is 1).
std::string weekday_name(int weekday);
std::string weekday_abbr(int weekday);
std::string month_name(int month);
std::string month_abbr(int month);

}  // namespace py
