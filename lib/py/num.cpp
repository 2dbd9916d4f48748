/*
 * Implements Python's float repr and round, and the text readers behind int() and float(), for
 * 64-bit integers and doubles. The readers share one path. to_ascii_number maps Unicode digits and
 * spaces to ASCII, trim_ascii strips the ends, and the sign and any prefix are taken. The digits
 * are then checked against Python's grammar, underscores included, before any value is formed.
 * Decimal text is finally read by strtod_l in a C locale created once, so the process locale
 * cannot change the decimal point.
 */
#include "lib/py/num.h"

#include <unicode/uchar.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "lib/ascii.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/utf8.h"

namespace py {
namespace {

// Created on the first call and reused afterwards.
locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

// strtod of a text already checked against Python's float grammar (no underscores, ASCII only).
double read_double(const std::string& s) { return strtod_l(s.c_str(), nullptr, c_locale()); }

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Python reads numbers after turning every Unicode decimal digit into its ASCII digit and every whitespace
// into a space. A code point that is neither and not ASCII makes the text unreadable (nullopt).
std::optional<std::string> to_ascii_number(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::Reader r(text);
  while (!r.done()) {
    utf8::Step st = r.step();
    // Any invalid UTF-8 makes the whole text unreadable.
    if (st.fault != utf8::Fault::None) return std::nullopt;
    char32_t c = st.cp;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (is_space(c)) {
      out += ' ';
    } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
      out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every base up to 36, so any other character fails the caller's d >= b check.
  return 99;
}

// Digits of a run "d(_?d)*" starting at s[i]; returns the end index, or npos when the run is malformed or empty.
std::size_t digit_run(std::string_view s, std::size_t i, bool (*is_digit)(char)) {
  std::size_t start = i;
  bool last_digit = false;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      last_digit = true;
    } else if (s[i] == '_' && last_digit && i + 1 < s.size() && is_digit(s[i + 1])) {
      last_digit = false;
    } else {
      break;
    }
    ++i;
  }
  if (i == start) return std::string_view::npos;
  return i;
}

bool is_dec(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// to_chars in scientific form gives the shortest digits that read back to x; they are then laid
// out by decimal-point position decpt. Exponent form is used when decpt is at most -4 or above 16.
// Examples: 1234.5 has digits 12345 and decpt 4, giving 1234.5. 100.0 has decpt 3, giving 100.0.
// 1e16 has decpt 17, giving 1e+16. 0.0001 has decpt -3, but 1e-05 has decpt -4.
std::string repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int decpt = exp + 1;
  auto nd = static_cast<int>(digits.size());
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else if (decpt >= nd) {
    out += digits;
    out.append(static_cast<std::size_t>(decpt - nd), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(decpt));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(decpt));
  }
  return out;
}

double round(double x, int ndigits) {
  if (!std::isfinite(x) || x == 0.0) return x;
  // Above 323 digits nothing can change. Below -308 everything rounds to zero, and 0.0 * x keeps
  // the sign of x.
  if (ndigits > 323) return x;
  if (ndigits < -308) return 0.0 * x;
  if (ndigits >= 0 && ndigits <= 17 && std::fabs(x) < 1e17) {
    // Few digits: printing with `ndigits` fixed digits rounds the exact binary value half to even, as Python
    // does, and reading the text back gives the nearest double.
    char buf[64];
    const auto printed = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
    double r = 0.0;
    std::from_chars(buf, printed.ptr, r);
    return r;
  }
  // The exact decimal expansion of x (every double has at most 1074 fractional digits).
  static constexpr int kFrac = 1080;
  std::string buf(400 + kFrac, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(x), std::chars_format::fixed, kFrac);
  std::string_view exact(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  std::size_t dot = exact.find('.');
  std::string digits(exact.substr(0, dot));
  auto point = static_cast<long>(digits.size());
  digits += exact.substr(dot + 1);
  long keep = point + ndigits;  // digits kept before the rounding position
  std::string kept;
  // Example: round(1.5e20, -20) has 21 integer digits, so keep is 1, kept is "1" and next is '5'
  // with only zeros after it. The kept 1 is odd, so it rounds up to "2e20". keep < 0 always gives
  // zero. keep 0 compares the first digit with 5 against an empty, even kept part.
  if (keep < 0) {
    kept = "0";
  } else {
    kept = digits.substr(0, static_cast<std::size_t>(keep));
    char next = static_cast<std::size_t>(keep) < digits.size() ? digits[static_cast<std::size_t>(keep)] : '0';
    bool rest = digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
    bool last_odd = !kept.empty() && ((kept.back() - '0') & 1);
    bool up = next > '5' || (next == '5' && (rest || last_odd));
    if (kept.empty()) kept = "0";
    if (up) {
      long i = static_cast<long>(kept.size()) - 1;
      while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) {
        kept.insert(kept.begin(), '1');
      } else {
        ++kept[static_cast<std::size_t>(i)];
      }
    }
  }
  // Reads kept × 10^-ndigits back as the nearest double; "-0e5" keeps the sign of zero.
  std::string text = (x < 0 ? "-" : "") + kept + "e" + std::to_string(-ndigits);
  double r = read_double(text);
  if (std::isinf(r)) throw OverflowError("rounded value too large to represent");
  return r;
}

std::int64_t round(double x) {
  if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
  if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
  double r = std::nearbyint(x);  // the default rounding mode is to nearest, ties to even
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
    throw OverflowError("int too large to convert to a 64-bit integer");
  return static_cast<std::int64_t>(r);
}

// Base 0 takes its base from a 0x, 0o or 0b prefix, else uses 10. With an explicit base, a prefix
// is consumed only when it names that base. So int_("0b1", 16) reads b as a hex digit and gives
// 0xb1 = 177.
std::int64_t int_(std::string_view text, int base) {
  if (base != 0 && (base < 2 || base > 36)) throw ValueError("int() base must be >= 2 and <= 36, or 0");
  auto invalid = [&]() {
    return ValueError("invalid literal for int() with base " + std::to_string(base) + ": " + repr_str(text));
  };
  auto ascii = to_ascii_number(text);
  if (!ascii) throw invalid();
  std::string_view s = trim_ascii(*ascii);
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int b = base;
  bool prefixed = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    int pb = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 0;
    if (pb != 0 && (base == 0 || base == pb)) {
      b = pb;
      prefixed = true;
      s.remove_prefix(2);
      if (!s.empty() && s[0] == '_') s.remove_prefix(1);  // "0x_1f" is allowed
    }
  }
  if (b == 0) b = 10;
  if (s.empty()) throw invalid();
  // Digits, with single underscores between them.
  unsigned __int128 value = 0;
  bool last_digit = false;
  bool nonzero = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // An underscore must follow a digit and precede another, so "1__0", "_1" and "1_" are
      // refused.
      if (!last_digit || i + 1 == s.size()) throw invalid();
      last_digit = false;
      continue;
    }
    int d = digit_value(c);
    if (d >= b) throw invalid();
    last_digit = true;
    if (d != 0) nonzero = true;
    value = value * static_cast<unsigned>(b) + static_cast<unsigned>(d);
    // Saturating at 2^64 + 1 stays above every 64-bit limit, and the 128-bit value cannot wrap on
    // the next multiply.
    if (value > (static_cast<unsigned __int128>(1) << 64)) {
      // Keep reading to report malformed text before overflow, as Python would.
      value = (static_cast<unsigned __int128>(1) << 64) + 1;
    }
  }
  // Base 0 refuses leading zeros in a non-zero decimal ("010").
  if (base == 0 && !prefixed && s.size() > 1 && s[0] == '0' && nonzero) throw invalid();
  // A negative value may reach 2^63, which has no positive int64 form, so it maps straight to
  // INT64_MIN.
  const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
  if (value > limit) throw OverflowError("int too large to convert to a 64-bit integer");
  if (negative) return value == limit ? INT64_MIN : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

// Checks the text against Python's grammar first, because strtod_l alone would also accept forms
// float() refuses, such as hex floats. inf, infinity and nan match in any letter case. A digit is
// needed on at least one side of the point: ".5" and "5." pass, "." does not. An exponent needs
// digits, and nothing may follow it. Underscores pass the checks and are then dropped, so
// "1_000.5" reads as 1000.5.
double float_(std::string_view text) {
  auto invalid = [&]() { return ValueError("could not convert string to float: " + repr_str(text)); };
  auto ascii = to_ascii_number(text);
  if (!ascii) throw invalid();
  std::string_view s = trim_ascii(*ascii);
  std::string clean;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    clean += s[0];
    s.remove_prefix(1);
  }
  const std::string lowered = qov::ascii::lower(s);
  if (lowered == "inf" || lowered == "infinity") return clean == "-" ? -HUGE_VAL : HUGE_VAL;
  if (lowered == "nan") return clean == "-" ? -std::nan("") : std::nan("");
  std::size_t i = 0;
  bool any = false;
  if (i < s.size() && is_dec(s[i])) {
    std::size_t e = digit_run(s, i, is_dec);
    if (e == std::string_view::npos) throw invalid();
    i = e;
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i < s.size() && is_dec(s[i])) {
      std::size_t e = digit_run(s, i, is_dec);
      if (e == std::string_view::npos) throw invalid();
      i = e;
      any = true;
    }
  }
  if (!any) throw invalid();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t e = digit_run(s, i, is_dec);
    if (e == std::string_view::npos) throw invalid();
    i = e;
  }
  if (i != s.size()) throw invalid();
  for (char c : s)
    if (c != '_') clean += c;
  return read_double(clean);
}

}  // namespace py
