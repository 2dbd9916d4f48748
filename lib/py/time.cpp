/*
 * Implements Python's datetime and time behaviour over a DateTime that carries an optional UTC
 * offset in seconds. Dates become a signed day count from 1970-01-01 in the proleptic Gregorian
 * calendar (days_from_civil and civil_from_days), and wall_us, instant_us and from_wall_us turn a
 * value into and out of a microsecond count, so addition, comparison and subtraction are integer
 * arithmetic. Aware values compare by instant, the wall reading minus the offset. fromisoformat
 * walks the text with an IsoReader and read_time, then validates with check_ranges. The clock
 * functions read CLOCK_REALTIME and break it down through gmtime_r or localtime_r and from_tm.
 */
#include "lib/py/time.h"

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <ctime>

#include "lib/py/errors.h"
#include "lib/py/repr.h"

namespace py {
namespace {

const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, since it indexes the table directly; only February changes, e.g.
  // days_in_month(2000, 2) is 29 and days_in_month(1900, 2) is 28.
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Starts each computational year in March, so January and February count in the previous year
  // and a leap day falls at its end.
  y -= m <= 2;
  // Each era is 400 Gregorian years (146097 days); subtracting 399 makes the division floor for
  // negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months March..February map to 0..11 and (153 * mp + 2) / 5 gives the days before that month:
  // March 1 gives 0, January 1 gives (1530 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant shifts the origin to 1970-01-01: for (1970, 1, 1), y = 1969, era = 4, yoe = 369,
  // doy = 306, doe = 135080, and 4 * 146097 + 135080 = 719468, giving 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: z = 0 gives era 4, doe 135080, yoe 369, doy 306, mp 10, so d = 1, m
// = 1 and y = 1969 + 1 = 1970.
void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Month is checked before day because days_in_month indexes its table by month. Microsecond and
// utcoffset are not checked here.
void check_ranges(const DateTime& d) {
  if (d.year < 1 || d.year > 9999) throw ValueError("year " + std::to_string(d.year) + " is out of range");
  if (d.month < 1 || d.month > 12) throw ValueError("month must be in 1..12");
  if (d.day < 1 || d.day > days_in_month(d.year, d.month)) throw ValueError("day is out of range for month");
  if (d.hour < 0 || d.hour > 23) throw ValueError("hour must be in 0..23");
  if (d.minute < 0 || d.minute > 59) throw ValueError("minute must be in 0..59");
  if (d.second < 0 || d.second > 59) throw ValueError("second must be in 0..59");
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// off is in seconds: -19800 gives "-05:30" with colon and "-0530" without; seconds appear only
// when nonzero, so 3661 gives "+01:01:01".
std::string offset_text(int off, bool colon) {
  std::string out = off < 0 ? "-" : "+";
  int a = off < 0 ? -off : off;
  out += two(a / 3600) + (colon ? ":" : "") + two(a / 60 % 60);
  if (a % 60) out += (colon ? ":" : "") + two(a % 60);
  return out;
}

DateTime from_tm(const std::tm& t, int micro) {
  DateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  // A leap-second reading of 60 is clamped, since DateTime keeps seconds in 0..59; the result is
  // naive.
  d.second = t.tm_sec > 59 ? 59 : t.tm_sec;
  d.microsecond = micro;
  return d;
}

// A cursor over the text with Python's "Invalid isoformat string" on any mismatch.
struct IsoReader {
  // The text being read, the read position, and the full text that the error message quotes.
  std::string_view s;
  std::size_t i = 0;
  std::string_view whole;
  [[noreturn]] void bad() const { throw ValueError("Invalid isoformat string: " + repr_str(whole)); }
  bool digit(std::size_t k) const { return k < s.size() && s[k] >= '0' && s[k] <= '9'; }
  // Reads exactly n digits, raising on the end of text or any non-digit.
  int num(int n) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (!digit(i)) bad();
      v = v * 10 + (s[i++] - '0');
    }
    return v;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool done() const { return i >= s.size(); }
};

// HH[:MM[:SS[.f+]]] or HH[MM[SS[.f+]]]; returns seconds-of-day fields.
void read_time(IsoReader& r, int& h, int& m, int& sec, int& us) {
  h = r.num(2);
  m = sec = us = 0;
  // A bare hour is accepted when the next character is neither ':' nor a digit, leaving it, such
  // as an offset sign, to the caller.
  if (r.done() || !(r.s[r.i] == ':' || r.digit(r.i))) return;
  bool extended = r.eat(':');
  m = r.num(2);
  if (r.done()) return;
  // Seconds follow only a second ':' in the extended form, or a digit in the basic form.
  if (extended ? !r.eat(':') : !r.digit(r.i)) return;
  sec = r.num(2);
  // The fraction needs at least one digit; digits past six are consumed but dropped, not rounded:
  // ".5" gives 500000 and ".1234567" gives 123456.
  if (r.eat('.') || r.eat(',')) {
    if (!r.digit(r.i)) r.bad();
    int digits = 0;
    while (r.digit(r.i)) {
      if (digits < 6) us = us * 10 + (r.s[r.i] - '0');
      ++digits;
      ++r.i;
    }
    for (; digits < 6; ++digits) us *= 10;
  }
}

// Microseconds of the wall-clock reading since 1970-01-01T00:00 (ignoring the zone).
std::int64_t wall_us(const DateTime& d) {
  std::int64_t days = days_from_civil(d.year, static_cast<unsigned>(d.month), static_cast<unsigned>(d.day));
  return ((days * 86400 + d.hour * 3600 + d.minute * 60 + d.second) * 1000000) + d.microsecond;
}

// Microseconds of the instant (aware) or of the reading (naive).
std::int64_t instant_us(const DateTime& d) {
  // 12:00+02:00 and 10:00+00:00 give the same count; a naive value keeps its reading.
  return wall_us(d) - (d.utcoffset ? static_cast<std::int64_t>(*d.utcoffset) * 1000000 : 0);
}

DateTime from_wall_us(std::int64_t us, std::optional<int> offset) {
  // Floors toward minus infinity so rest stays in one day: us = -1 gives day -1 and rest
  // 86399999999, i.e. 23:59:59.999999 on 1969-12-31.
  std::int64_t days = us >= 0 ? us / 86400000000LL : -((-us + 86400000000LL - 1) / 86400000000LL);
  std::int64_t rest = us - days * 86400000000LL;
  DateTime d;
  civil_from_days(days, d.year, d.month, d.day);
  d.hour = static_cast<int>(rest / 3600000000LL);
  d.minute = static_cast<int>(rest / 60000000LL % 60);
  d.second = static_cast<int>(rest / 1000000 % 60);
  d.microsecond = static_cast<int>(rest % 1000000);
  d.utcoffset = offset;
  return d;
}

}  // namespace

DateTime DateTime::plus_seconds(double seconds) const {
  // timedelta rounds to whole microseconds, ties to even.
  auto delta = static_cast<std::int64_t>(std::nearbyint(seconds * 1e6));
  // Adds to the wall reading and keeps the same offset, so an aware value shifts without any zone
  // conversion.
  DateTime d = from_wall_us(wall_us(*this) + delta, utcoffset);
  if (d.year < 1 || d.year > 9999) throw OverflowError("date value out of range");
  return d;
}

DateTime DateTime::without_zone() const {
  DateTime d = *this;
  d.utcoffset.reset();
  return d;
}

bool DateTime::operator==(const DateTime& o) const {
  // Mixed naive and aware values compare unequal instead of raising; aware values with different
  // offsets are equal when they name one instant.
  if (utcoffset.has_value() != o.utcoffset.has_value()) return false;
  return instant_us(*this) == instant_us(o);
}

bool DateTime::operator<(const DateTime& o) const {
  if (utcoffset.has_value() != o.utcoffset.has_value())
    throw TypeError("can't compare offset-naive and offset-aware datetimes");
  return instant_us(*this) < instant_us(o);
}

double operator-(const DateTime& a, const DateTime& b) {
  if (a.utcoffset.has_value() != b.utcoffset.has_value())
    throw TypeError("can't subtract offset-naive and offset-aware datetimes");
  return static_cast<double>(instant_us(a) - instant_us(b)) / 1e6;
}

std::string DateTime::isoformat(std::string_view timespec, char sep) const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  std::string out = buf;
  out += sep;
  std::string_view spec = timespec;
  // "auto" gives microseconds only when microsecond is nonzero; "milliseconds" truncates.
  if (spec == "auto") spec = microsecond ? "microseconds" : "seconds";
  if (spec == "hours") {
    out += two(hour);
  } else if (spec == "minutes") {
    out += two(hour) + ":" + two(minute);
  } else if (spec == "seconds") {
    out += two(hour) + ":" + two(minute) + ":" + two(second);
  } else if (spec == "milliseconds") {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", hour, minute, second, microsecond / 1000);
    out += buf;
  } else if (spec == "microseconds") {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", hour, minute, second, microsecond);
    out += buf;
  } else {
    throw ValueError("Unknown timespec value");
  }
  if (utcoffset) out += offset_text(*utcoffset, true);
  return out;
}

int DateTime::weekday() const {
  std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // 1970-01-01 was a Thursday (3).
  return static_cast<int>(((days % 7) + 7 + 3) % 7);
}

int DateTime::isoweekday() const { return weekday() + 1; }

double DateTime::timestamp() const {
  if (utcoffset) {
    std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Aware values are computed without the system zone; naive ones go through mktime as local
    // time, with tm_isdst = -1 leaving daylight saving to the C library.
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - *utcoffset) +
           microsecond / 1e6;
  }
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return static_cast<double>(std::mktime(&t)) + microsecond / 1e6;
}

// Directives are formatted here with English names, not the C locale; an unknown one is copied
// with its '%', and a '%' ending the format is copied as is.
std::string DateTime::strftime(std::string_view format) const {
  std::string out;
  char buf[32];
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char d = format[++i];
    switch (d) {
      case 'a': out += weekday_abbr(weekday()); break;
      case 'A': out += weekday_name(weekday()); break;
      case 'b': out += month_abbr(month); break;
      case 'B': out += month_name(month); break;
      case 'd': out += two(day); break;
      case 'm': out += two(month); break;
      case 'Y':
        std::snprintf(buf, sizeof buf, "%04d", year);
        out += buf;
        break;
      case 'y': out += two(year % 100); break;
      case 'H': out += two(hour); break;
      // Hours 0 and 12 both print as 12.
      case 'I': out += two(hour % 12 == 0 ? 12 : hour % 12); break;
      case 'p': out += hour < 12 ? "AM" : "PM"; break;
      case 'M': out += two(minute); break;
      case 'S': out += two(second); break;
      case 'f':
        std::snprintf(buf, sizeof buf, "%06d", microsecond);
        out += buf;
        break;
      case 'j': {
        int doy = day;
        // Day of year: the days of every earlier month plus day.
        for (int m = 1; m < month; ++m) doy += days_in_month(year, m);
        std::snprintf(buf, sizeof buf, "%03d", doy);
        out += buf;
        break;
      }
      case 'z':
        if (utcoffset) out += offset_text(*utcoffset, false);
        break;
      case 'Z':
        // Naive values print nothing for %z and %Z; a zero offset is "UTC", others "UTC+hh:mm".
        if (utcoffset) out += *utcoffset == 0 ? "UTC" : "UTC" + offset_text(*utcoffset, true);
        break;
      case '%': out += '%'; break;
      default:
        out += '%';
        out += d;
    }
  }
  return out;
}

double time() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::int64_t unix_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec);
}

DateTime fromtimestamp(double ts, bool utc) {
  double whole = std::floor(ts);
  // Rounding the fraction can reach a full second, as 1.9999999 gives lround(999999.9) = 1000000,
  // so it carries into whole (2, 0).
  int micro = static_cast<int>(std::lround((ts - whole) * 1e6));
  if (micro >= 1000000) {
    whole += 1;
    micro -= 1000000;
  }
  auto secs = static_cast<std::time_t>(whole);
  std::tm t{};
  if (utc) {
    gmtime_r(&secs, &t);
  } else {
    localtime_r(&secs, &t);
  }
  DateTime d = from_tm(t, micro);
  // The UTC result is aware with offset 0; the local one stays naive.
  if (utc) d.utcoffset = 0;
  return d;
}

DateTime now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  localtime_r(&ts.tv_sec, &t);
  return from_tm(t, static_cast<int>(ts.tv_nsec / 1000));
}

DateTime utc_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  gmtime_r(&ts.tv_sec, &t);
  DateTime d = from_tm(t, static_cast<int>(ts.tv_nsec / 1000));
  d.utcoffset = 0;
  return d;
}

std::string now_iso() { return now().isoformat("seconds"); }
std::string utc_now_iso() { return utc_now().isoformat("seconds"); }

DateTime fromisoformat(std::string_view text) {
  IsoReader r{text, 0, text};
  DateTime d;
  // Shorter text cannot hold even the shortest week date such as "2024W01".
  if (text.size() < 7) r.bad();
  d.year = r.num(4);
  bool extended = r.eat('-');
  // An ISO week date: 'W', two week digits and an optional weekday digit, which defaults to
  // Monday.
  if (r.eat('W')) {
    int week = r.num(2);
    int wday = 1;
    if (extended ? r.eat('-') : r.digit(r.i)) wday = r.num(1);
    if (week < 1 || week > 53) throw ValueError("Invalid week: " + std::to_string(week));
    if (wday < 1 || wday > 7) throw ValueError("Invalid weekday: " + std::to_string(wday) + " (range is [1, 7])");
    // ISO week 1 holds the year's first Thursday.
    std::int64_t jan4 = days_from_civil(d.year, 1, 4);
    int jan4_wd = static_cast<int>(((jan4 % 7) + 7 + 3) % 7);
    // Jan 4 always lies in week 1, so subtracting its weekday gives that week's Monday; this day
    // can fall in the previous year, and civil_from_days then sets year, month and day from it.
    std::int64_t day0 = jan4 - jan4_wd + (week - 1) * 7 + (wday - 1);
    civil_from_days(day0, d.year, d.month, d.day);
  } else {
    d.month = r.num(2);
    if (extended && !r.eat('-')) r.bad();
    d.day = r.num(2);
  }
  if (!r.done()) {
    ++r.i;  // the separator: any single character
    // A separator must be followed by a time.
    if (r.done()) r.bad();
    read_time(r, d.hour, d.minute, d.second, d.microsecond);
    if (!r.done()) {
      char c = r.s[r.i++];
      if (c == 'Z') {
        d.utcoffset = 0;
      } else if (c == '+' || c == '-') {
        int h, m, s, us;
        // The offset is 'Z' or a sign with HH[:MM[:SS[.f]]]; any fraction is read but ignored.
        read_time(r, h, m, s, us);
        int off = h * 3600 + m * 60 + s;
        if (h > 23 || m > 59 || s > 59) r.bad();
        d.utcoffset = c == '-' ? -off : off;
      } else {
        r.bad();
      }
      if (!r.done()) r.bad();
    }
  }
  // Runs last, so week dates whose days fall outside years 1..9999 are rejected too.
  check_ranges(d);
  return d;
}

std::string weekday_name(int weekday) {
  // 0 is Monday, as from weekday(); the names are English whatever the locale.
  if (weekday < 0 || weekday > 6) throw IndexError("list index out of range");
  return kDays[weekday];
}
std::string weekday_abbr(int weekday) { return weekday_name(weekday).substr(0, 3); }
std::string month_name(int month) {
  if (month < 1 || month > 12) throw IndexError("list index out of range");
  return kMonths[month - 1];
}
std::string month_abbr(int month) { return month_name(month).substr(0, 3); }

}  // namespace py
