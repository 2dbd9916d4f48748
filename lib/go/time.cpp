/*
 * Converts between Go's textual time forms and std::chrono values. Durations are printed by
 * peeling fraction and unit digits off an unsigned magnitude, and parsed component by component
 * with overflow checks against 2^63. Instants are split into civil fields at a given offset and
 * written by walking a Go reference layout token by token. Format, FormatLocal and the RFC 3339
 * printers all go through format_layout and differ only in the offset and zone name they pass.
 * ParseRFC3339 consumes a string_view field by field, checks each range as it goes and the
 * calendar day last, and words its errors with time_quote as Go does.
 */
#include "lib/go/time.h"

#include <ctime>

#include "lib/go/strconv.h"

namespace go {

namespace {

using std::chrono::nanoseconds;

// Nanoseconds per unit. kLimit is 2^63, the magnitude of the most negative int64, so parsed
// magnitudes may reach it; only positive results are later cut to 2^63-1.
constexpr uint64_t kNs = 1;
constexpr uint64_t kUs = 1000 * kNs;
constexpr uint64_t kMs = 1000 * kUs;
constexpr uint64_t kSec = 1000 * kMs;
constexpr uint64_t kMin = 60 * kSec;
constexpr uint64_t kHour = 60 * kMin;
constexpr uint64_t kLimit = uint64_t{1} << 63;

// The time package's own quoting: ASCII as is (with \" and \\), every other byte as a \x escape.
std::string time_quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes below space and every byte of a multi-byte UTF-8 sequence become \xNN, so a
    // two-byte character gives two escapes; 0x7F passes through unchanged.
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

// Writes v/10^prec's fraction (".12" style, trailing zeros dropped) and returns v/10^prec.
uint64_t fmt_frac(std::string& out, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  // Peels prec digits off the low end and drops low zeros until the first nonzero digit, after
  // which every digit is kept. For v=1500000000 and prec 9, eight zeros are skipped, 5 is kept and
  // 1 is returned, which FormatDuration turns into "1.5s".
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out = "." + digits + out;
  return v;
}

// Prepends rather than appends, because out is built from the unit leftwards.
void fmt_int_front(std::string& out, uint64_t v) { out = std::to_string(v) + out; }

bool is_digit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

}  // namespace

std::string FormatDuration(nanoseconds d) {
  const int64_t n = d.count();
  const bool neg = n < 0;
  // Negating through uint64_t keeps the most negative duration printable: its magnitude 2^63 fits
  // the unsigned value, where int64 negation would not.
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  // Below one second, one unit is chosen by size, with as many fraction digits as that unit needs.
  // For 1200ns, u is under kMs, so prec 3 peels off "2" and leaves 1, giving "1.2µs".
  if (u < kSec) {
    int prec = 0;
    if (u == 0) return "0s";
    if (u < kUs) {
      prec = 0;
      out = "ns";
    } else if (u < kMs) {
      prec = 3;
      out = "\xC2\xB5s";  // µs
    } else {
      prec = 6;
      out = "ms";
    }
    u = fmt_frac(out, u, prec);
    fmt_int_front(out, u);
  } else {
    // From one second up, the value is seconds with a nine-digit fraction, then minutes and hours
    // taken by repeated division by 60. Once hours appear, minutes are printed even when zero:
    // 3605 s gives 5s, then 0m, then 1h, i.e. "1h0m5s".
    out = "s";
    u = fmt_frac(out, u, 9);
    fmt_int_front(out, u % 60);
    u /= 60;
    if (u > 0) {
      out = "m" + out;
      fmt_int_front(out, u % 60);
      u /= 60;
      if (u > 0) {
        out = "h" + out;
        fmt_int_front(out, u);
      }
    }
  }
  if (neg) out = "-" + out;
  return out;
}

qov::Result<nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  auto invalid = [&] { return qov::Error("time: invalid duration " + time_quote(orig)); };
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", signed or not, is the only unitless number accepted; any other number without a
  // unit fails below with the missing-unit error.
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return invalid();
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // Leading integer.
    size_t pl = s.size();
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // The checks run both before and after the multiply-add, so v never wraps; a number above
      // 2^63 is invalid whatever its unit.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    s.remove_prefix(i);
    // pre and post record whether digits came before and after the point, so ".5s" and "5.s" pass
    // but "." alone fails the check below.
    const bool pre = pl != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      pl = s.size();
      bool overflow = false;
      i = 0;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Once the fraction would pass 2^63, the remaining digits are still consumed but ignored.
        // scale stops growing too, so f/scale stays the value of the digits kept.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      s.remove_prefix(i);
      post = pl != s.size();
    }
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or '.', so "1h30m" yields "h" here and the loop starts
    // again on "30m".
    i = 0;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '.' || (c >= '0' && c <= '9')) break;
    }
    if (i == 0) return qov::Error("time: missing unit in duration " + time_quote(orig));
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = 0;
    if (u == "ns") {
      unit = kNs;
    } else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") {
      unit = kUs;
    } else if (u == "ms") {
      unit = kMs;
    } else if (u == "s") {
      unit = kSec;
    } else if (u == "m") {
      unit = kMin;
    } else if (u == "h") {
      unit = kHour;
    } else {
      return qov::Error("time: unknown unit " + time_quote(u) + " in duration " + time_quote(orig));
    }
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // The fraction is scaled in double and truncated. For "1.5s", f=5 and scale=10, so 5 *
      // (1e9/10) adds 500000000 to v=1e9.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    // The running total may reach exactly 2^63, so that a leading '-' can still produce the
    // minimum int64; a positive total that large is rejected after the loop.
    if (d > kLimit) return invalid();
  }
  if (neg) return nanoseconds(static_cast<int64_t>(0 - d));
  if (d > kLimit - 1) return invalid();
  return nanoseconds(static_cast<int64_t>(d));
}

namespace {

// Broken-down clock fields at one offset. weekday is 0 for Sunday, matching kLongDays; yday counts
// from 1; nsec is the fraction of the second.
struct Civil {
  int year, month, day, hour, minute, second, weekday, yday;
  int64_t nsec;
};

// The offset is applied before flooring to days, so the fields read the clock at that offset.
// floor, unlike truncation, puts instants before 1970 on the earlier day with a non-negative time
// of day.
Civil civil_of(TimePoint t, int offset_seconds) {
  using namespace std::chrono;
  const auto local = t + seconds(offset_seconds);
  const auto day = floor<days>(local);
  const year_month_day ymd{sys_days(day)};
  const auto in_day = local - day;
  Civil c{};
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  const int64_t ns = duration_cast<nanoseconds>(in_day).count();
  c.hour = static_cast<int>(ns / 3600000000000LL);
  c.minute = static_cast<int>(ns / 60000000000LL % 60);
  c.second = static_cast<int>(ns / 1000000000LL % 60);
  c.nsec = ns % 1000000000LL;
  c.weekday = static_cast<int>(weekday(sys_days(day)).c_encoding());
  c.yday = static_cast<int>((sys_days(day) - sys_days(ymd.year() / January / 1)).count()) + 1;
  return c;
}

// Zero-pads the digits, not the sign, to width. Width 0 means no padding, so 7 at width 2 is "07"
// and -5 at width 2 is "-05".
void append_int(std::string& b, int64_t x, int width) {
  if (x < 0) {
    b += '-';
    x = -x;
  }
  std::string digits = std::to_string(x);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) b += '0';
  b += digits;
}

// Indexed by month-1 and by the c_encoding weekday; the three-letter forms are prefixes of these
// names.
constexpr const char* kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string format_layout(TimePoint t, std::string_view layout, int offset, std::string_view zone_name) {
  const Civil c = civil_of(t, offset);
  std::string b;
  auto starts = [&](size_t i, std::string_view p) { return layout.substr(i, p.size()) == p; };
  // z selects "Z" for a zero offset, as the Z07 forms need. Otherwise the lambda writes a sign and
  // the hours, then the minutes unless hours_only, with a colon when asked. Offsets are truncated
  // to whole minutes, so -5400 s prints "-01:30".
  auto zone = [&](bool z, bool colon, bool hours_only) {
    if (z && offset == 0) {
      b += 'Z';
      return;
    }
    int zmin = offset / 60;
    if (zmin < 0) {
      b += '-';
      zmin = -zmin;
    } else {
      b += '+';
    }
    append_int(b, zmin / 60, 2);
    if (hours_only) return;
    if (colon) b += ':';
    append_int(b, zmin % 60, 2);
  };
  for (size_t i = 0; i < layout.size();) {
    // Fractions of a second: ".000" (fixed) or ".999" (trailing zeros dropped), also with a comma.
    if ((layout[i] == '.' || layout[i] == ',') && i + 1 < layout.size() &&
        (layout[i + 1] == '0' || layout[i + 1] == '9')) {
      const char digit = layout[i + 1];
      size_t j = i + 1;
      while (j < layout.size() && layout[j] == digit) ++j;
      // A run of 0s or 9s followed by yet another digit is not a fraction, so the separator falls
      // through and is copied literally.
      if (!(j < layout.size() && layout[j] >= '0' && layout[j] <= '9')) {
        const int n = static_cast<int>(j - i - 1);
        // Adding 1e9 gives a ten-digit string whose last nine digits are nsec zero-padded; the
        // first n of them are kept, truncating rather than rounding. nsec 5000000 with ".000"
        // gives "005".
        std::string frac = std::to_string(c.nsec + 1000000000LL).substr(1, static_cast<size_t>(std::min(n, 9)));
        // With 9s, trailing zeros are dropped, and if none remain the separator is left out too.
        if (digit == '9') {
          while (!frac.empty() && frac.back() == '0') frac.pop_back();
          if (!frac.empty()) {
            b += layout[i];
            b += frac;
          }
        } else {
          b += layout[i];
          b += frac;
        }
        i = j;
        continue;
      }
    }
    // Longer elements are tested before their prefixes (January before Jan, 2006 before 2, Z07:00
    // before Z07), so the longest match wins. Anything unmatched is copied one byte at a time.
    if (starts(i, "January")) {
      b += kLongMonths[c.month - 1];
      i += 7;
    } else if (starts(i, "Jan")) {
      b += std::string_view(kLongMonths[c.month - 1]).substr(0, 3);
      i += 3;
    } else if (starts(i, "Monday")) {
      b += kLongDays[c.weekday];
      i += 6;
    } else if (starts(i, "Mon")) {
      b += std::string_view(kLongDays[c.weekday]).substr(0, 3);
      i += 3;
    } else if (starts(i, "MST")) {
      // MST prints the zone name when there is one, else the numeric offset in the -0700 form.
      if (!zone_name.empty()) {
        b += zone_name;
      } else {
        zone(false, false, false);
      }
      i += 3;
    } else if (starts(i, "2006")) {
      append_int(b, c.year, 4);
      i += 4;
    } else if (starts(i, "2")) {
      append_int(b, c.day, 0);
      i += 1;
    } else if (starts(i, "_2")) {
      if (c.day < 10) b += ' ';
      append_int(b, c.day, 0);
      i += 2;
    } else if (starts(i, "01")) {
      append_int(b, c.month, 2);
      i += 2;
    } else if (starts(i, "02")) {
      append_int(b, c.day, 2);
      i += 2;
    } else if (starts(i, "03")) {
      // Twelve-hour clock: hours 0 and 12 both print as 12.
      append_int(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2);
      i += 2;
    } else if (starts(i, "04")) {
      append_int(b, c.minute, 2);
      i += 2;
    } else if (starts(i, "05")) {
      append_int(b, c.second, 2);
      i += 2;
    } else if (starts(i, "06")) {
      append_int(b, c.year % 100, 2);
      i += 2;
    } else if (starts(i, "15")) {
      append_int(b, c.hour, 2);
      i += 2;
    } else if (starts(i, "1")) {
      append_int(b, c.month, 0);
      i += 1;
    } else if (starts(i, "3")) {
      append_int(b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0);
      i += 1;
    } else if (starts(i, "4")) {
      append_int(b, c.minute, 0);
      i += 1;
    } else if (starts(i, "5")) {
      append_int(b, c.second, 0);
      i += 1;
    } else if (starts(i, "PM")) {
      b += c.hour >= 12 ? "PM" : "AM";
      i += 2;
    } else if (starts(i, "pm")) {
      b += c.hour >= 12 ? "pm" : "am";
      i += 2;
    } else if (starts(i, "Z07:00")) {
      zone(true, true, false);
      i += 6;
    } else if (starts(i, "-07:00")) {
      zone(false, true, false);
      i += 6;
    } else if (starts(i, "Z0700")) {
      zone(true, false, false);
      i += 5;
    } else if (starts(i, "-0700")) {
      zone(false, false, false);
      i += 5;
    } else if (starts(i, "Z07")) {
      zone(true, false, true);
      i += 3;
    } else if (starts(i, "-07")) {
      zone(false, false, true);
      i += 3;
    } else {
      b += layout[i];
      i += 1;
    }
  }
  return b;
}

}  // namespace

std::string Format(TimePoint t, std::string_view layout, int offset_seconds) {
  // Only a zero offset gets a name ("UTC"); any other offset prints MST as a number.
  return format_layout(t, layout, offset_seconds, offset_seconds == 0 ? "UTC" : "");
}

int LocalOffset(TimePoint t) {
  // The instant is floored to whole seconds for time_t, and the offset is read from localtime_r's
  // tm_gmtoff.
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(t)));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return static_cast<int>(tm.tm_gmtoff);
}

std::string FormatLocal(TimePoint t, std::string_view layout) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::floor<std::chrono::seconds>(t)));
  std::tm tm{};
  localtime_r(&secs, &tm);
  // Uses the same local conversion as LocalOffset and also passes tm_zone as the name for MST, or
  // "" when the platform gives none.
  return format_layout(t, layout, static_cast<int>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : "");
}

std::string FormatRFC3339(TimePoint t, int offset_seconds) {
  // An empty zone name is fine because the layout has no MST; Z07:00 prints "Z" for a zero offset.
  return format_layout(t, "2006-01-02T15:04:05Z07:00", offset_seconds, "");
}
std::string FormatRFC3339(const Time& t) { return FormatRFC3339(t.instant, t.offset_seconds); }

std::string FormatRFC3339Nano(TimePoint t, int offset_seconds) {
  return format_layout(t, "2006-01-02T15:04:05.999999999Z07:00", offset_seconds, "");
}
std::string FormatRFC3339Nano(const Time& t) { return FormatRFC3339Nano(t.instant, t.offset_seconds); }

qov::Result<Time> ParseRFC3339(std::string_view text) {
  static constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";
  std::string_view value = text;
  // Errors name the unparsed rest of the input and the layout element expected at that point, as
  // Go's do.
  auto cannot = [&](std::string_view value_elem, std::string_view layout_elem) {
    return qov::Error("parsing time " + time_quote(text) + " as " + time_quote(kLayout) + ": cannot parse " +
                      time_quote(value_elem) + " as " + time_quote(layout_elem));
  };
  auto message = [&](std::string_view msg) { return qov::Error("parsing time " + time_quote(text) + std::string(msg)); };
  // getnum: one or two digits (exactly two when fixed).
  auto getnum = [](std::string_view& s, bool fixed, int& out) {
    if (!is_digit(s, 0)) return false;
    // Without a second digit, a fixed field fails while an unfixed one takes a single digit. Only
    // the hour is unfixed, so "T5:04:05" parses.
    if (!is_digit(s, 1)) {
      if (fixed) return false;
      out = s[0] - '0';
      s.remove_prefix(1);
      return true;
    }
    out = (s[0] - '0') * 10 + (s[1] - '0');
    s.remove_prefix(2);
    return true;
  };
  auto skip = [](std::string_view& s, std::string_view prefix) {
    if (s.substr(0, prefix.size()) != prefix) return false;
    s.remove_prefix(prefix.size());
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nsec = 0;
  // 2006
  {
    std::string_view hold = value;
    // Exactly four digits are read; a fifth digit then fails the "-" check.
    if (value.size() < 4 || !is_digit(value, 0) || !is_digit(value, 1) || !is_digit(value, 2) ||
        !is_digit(value, 3)) {
      return cannot(hold, "2006");
    }
    year = std::stoi(std::string(value.substr(0, 4)));
    value.remove_prefix(4);
  }
  if (!skip(value, "-")) return cannot(value, "-");
  {
    std::string_view hold = value;
    if (!getnum(value, true, month)) return cannot(hold, "01");
    if (month < 1 || month > 12) return message(": month out of range");
  }
  if (!skip(value, "-")) return cannot(value, "-");
  {
    std::string_view hold = value;
    if (!getnum(value, true, day)) return cannot(hold, "02");
  }
  if (!skip(value, "T")) return cannot(value, "T");
  {
    std::string_view hold = value;
    if (!getnum(value, false, hour)) return cannot(hold, "15");
    if (hour < 0 || hour >= 24) return message(": hour out of range");
  }
  if (!skip(value, ":")) return cannot(value, ":");
  {
    std::string_view hold = value;
    if (!getnum(value, true, minute)) return cannot(hold, "04");
    if (minute < 0 || minute >= 60) return message(": minute out of range");
  }
  if (!skip(value, ":")) return cannot(value, ":");
  {
    std::string_view hold = value;
    if (!getnum(value, true, second)) return cannot(hold, "05");
    if (second < 0 || second >= 60) return message(": second out of range");
    // A fraction is taken only when a digit follows the '.' or ','. Every digit is consumed, but
    // only the first nine count.
    if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && is_digit(value, 1)) {
      size_t n = 2;
      while (n < value.size() && is_digit(value, n)) ++n;
      // used covers the separator plus at most nine digits, and the missing places are filled by
      // multiplying. ".5" has n=2, so digits is "5" and eight multiplications give 500000000 ns.
      const size_t used = std::min<size_t>(n, 10);
      std::string digits(value.substr(1, used - 1));
      nsec = std::stoll(digits);
      for (size_t k = used; k < 10; ++k) nsec *= 10;
      value.remove_prefix(n);
    }
  }
  int offset = 0;
  {
    std::string_view hold = value;
    if (!value.empty() && value[0] == 'Z') {
      value.remove_prefix(1);
    } else {
      // The offset must be exactly "±hh:mm". The checks run in the order format, digits, sign,
      // then ranges, with hours up to 24 and minutes up to 60 accepted.
      if (value.size() < 6 || value[3] != ':') return cannot(hold, "Z07:00");
      std::string_view hh = value.substr(1, 2), mm = value.substr(4, 2);
      int hr = 0, mi = 0;
      if (!getnum(hh, true, hr) || !getnum(mm, true, mi)) return cannot(hold, "Z07:00");
      if (value[0] != '+' && value[0] != '-') return cannot(hold, "Z07:00");
      if (hr > 24) return message(": time zone offset hour out of range");
      if (mi > 60) return message(": time zone offset minute out of range");
      // "+05:30" gives (5*60+30)*60 = 19800 seconds east; the sign is applied afterwards.
      offset = (hr * 60 + mi) * 60;
      if (value[0] == '-') offset = -offset;
      value.remove_prefix(6);
    }
  }
  // Trailing text is checked only after the offset parsed, so a bad offset reports the
  // cannot-parse error instead.
  if (!value.empty()) return message(": extra text: " + time_quote(value));
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  // The day is checked last, against the real month and year, so day 00 or a day past the end of
  // the month fails here rather than at its own field.
  if (day < 1 || !ymd.ok()) return message(": day out of range");
  Time t;
  // The fields are a clock reading at the offset, so subtracting the offset gives the UTC instant;
  // offset_seconds keeps the offset for printing the value back.
  t.instant = TimePoint(sys_days(ymd).time_since_epoch()) + hours(hour) + minutes(minute) + seconds(second) +
              nanoseconds(nsec) - seconds(offset);
  t.offset_seconds = offset;
  return t;
}

}  // namespace go
