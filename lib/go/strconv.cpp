/*
 * Implements Go's strconv conversions. Float formatting takes decimal digits from std::to_chars
 * into a Digits value and lays them out with fmt_e or fmt_f, while the 'b' and 'x' forms read the
 * IEEE bits directly. Quoting walks the text rune by rune through append_escaped_rune. ParseUint
 * and ParseInt share parse_uint, and Atoi and LeadingInt build on ParseInt. Every parse error
 * comes from num_error or num_error_text, which wrap the shared ErrSyntax and ErrRange causes in
 * Go's message form.
 */
#include "lib/go/strconv.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/ascii.h"
#include "lib/go/utf8.h"

namespace go {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The decimal digits of a value: d holds the significant digits without trailing zeros (empty for zero), and the
// value is 0.d × 10^dp.
struct Digits {
  // For 1234000, d is "1234" and dp is 7; for 0.0012, d is "12" and dp is -2.
  std::string d;
  int dp = 0;
};

// Parses the output of to_chars in scientific form ("1.2345e+06").
Digits digits_from_scientific(std::string_view s) {
  Digits out;
  // Callers pass only finite values, whose scientific form always contains an 'e', so e is a valid
  // index.
  size_t e = s.find('e');
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') out.d += s[i];
  }
  int exp = 0;
  // std::from_chars rejects a leading '+' but reads a '-', so only the plus sign is skipped.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  size_t lead = 0;
  while (lead < out.d.size() && out.d[lead] == '0') ++lead;  // only for zero
  out.d.erase(0, lead);
  // Zero prints as "0e+00", which strips to an empty d, and dp is then 0 rather than 1.
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

// to_chars without a precision gives the shortest digits that read back; going through float for
// 32 bits yields the float32's shortest form, so 0.1f gives "1e-01" rather than seventeen digits.
Digits shortest_digits(double v, int bit_size) {
  char buf[64];
  std::to_chars_result r;
  if (bit_size == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  return digits_from_scientific(std::string_view(buf, r.ptr - buf));
}

// The value rounded (exactly, ties to even) to n significant digits.
Digits rounded_digits(double v, int n) {
  // Room for n digits plus the sign, point and exponent.
  std::string buf(static_cast<size_t>(n) + 32, '\0');
  // A precision of n-1 after the point gives n significant digits.
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, n - 1);
  return digits_from_scientific(std::string_view(buf.data(), r.ptr - buf.data()));
}

// Writes one digit, a point and prec more digits, padding with zeros once d runs out, then an
// exponent of at least two digits. There is no rounding, so digs must already be rounded. For
// example, d "12345", dp 7 and prec 2 give "1.23e+06".
void fmt_e(std::string& dst, bool neg, const Digits& digs, int prec, char fmt) {
  if (neg) dst += '-';
  dst += digs.d.empty() ? '0' : digs.d[0];
  if (prec > 0) {
    dst += '.';
    int i = 1;
    int m = std::min<int>(static_cast<int>(digs.d.size()), prec + 1);
    if (i < m) {
      dst.append(digs.d, i, m - i);
      i = m;
    }
    // When d is too short the gap is filled with zeros: d "1" with prec 3 gives "1.000".
    for (; i <= prec; ++i) dst += '0';
  }
  dst += fmt;
  int exp = digs.dp - 1;
  // Zero has dp 0, which would print e-01, so its exponent is forced to 0.
  if (digs.d.empty()) exp = 0;
  if (exp < 0) {
    dst += '-';
    exp = -exp;
  } else {
    dst += '+';
  }
  // Double exponents reach three digits (up to 308 and down into the −300s for subnormals).
  if (exp < 10) {
    dst += '0';
    dst += static_cast<char>('0' + exp);
  } else if (exp < 100) {
    dst += static_cast<char>('0' + exp / 10);
    dst += static_cast<char>('0' + exp % 10);
  } else {
    dst += static_cast<char>('0' + exp / 100);
    dst += static_cast<char>('0' + exp / 10 % 10);
    dst += static_cast<char>('0' + exp % 10);
  }
}

// The integer part is the first dp digits of d, filled with zeros past its end, or "0" when dp ≤
// 0. Fraction digit i is d[dp+i-1], or zero outside d. For example, d "12", dp -2 and prec 4 read
// j = -2, -1, 0, 1, giving "0.0012". There is no rounding.
void fmt_f(std::string& dst, bool neg, const Digits& digs, int prec) {
  if (neg) dst += '-';
  const int nd = static_cast<int>(digs.d.size());
  if (digs.dp > 0) {
    int m = std::min(nd, digs.dp);
    dst.append(digs.d, 0, m);
    for (; m < digs.dp; ++m) dst += '0';
  } else {
    dst += '0';
  }
  if (prec > 0) {
    dst += '.';
    for (int i = 1; i <= prec; ++i) {
      int j = digs.dp + i - 1;
      dst += (j >= 0 && j < nd) ? digs.d[j] : '0';
    }
  }
}

// %b of a float: the integer mantissa and the binary exponent, -ddddp±dd, from the bits of the float32 or float64.
void fmt_b(std::string& dst, double v, int bit_size) {
  // Worked case: 1.0 as float64 has exponent field 1023 and mantissa 0. The implicit bit makes
  // mant 4503599627370496, and exp becomes 1023-1023-52 = -52, giving "4503599627370496p-52".
  uint64_t bits;
  int mant_bits;
  int exp_bits;
  int bias;
  if (bit_size == 32) {
    const auto f = static_cast<float>(v);
    uint32_t b32;
    std::memcpy(&b32, &f, sizeof b32);
    bits = b32;
    mant_bits = 23;
    exp_bits = 8;
    bias = -127;
  } else {
    std::memcpy(&bits, &v, sizeof bits);
    mant_bits = 52;
    exp_bits = 11;
    bias = -1023;
  }
  const bool neg = (bits >> (mant_bits + exp_bits)) & 1;
  int exp = static_cast<int>((bits >> mant_bits) & ((uint64_t{1} << exp_bits) - 1));
  uint64_t mant = bits & ((uint64_t{1} << mant_bits) - 1);
  // An exponent field of 0 (zero and subnormals) has no implicit leading bit and shares the scale
  // of field value 1.
  if (exp == 0) {
    exp = 1;
  } else {
    mant |= uint64_t{1} << mant_bits;
  }
  exp += bias - mant_bits;
  if (neg) dst += '-';
  dst += std::to_string(mant);
  dst += 'p';
  // std::to_string already writes the '-' of a negative exponent, so only '+' is added.
  if (exp >= 0) dst += '+';
  dst += std::to_string(exp);
}

// Go's float32(f): the nearest float32, ties to even, and an infinity from halfway between the largest float32 and
// 2^128 on (where a plain conversion would be undefined).
double to_float32(double f) {
  constexpr double kHalfwayToOverflow = 3.4028235677973366e+38;  // (2^24 - 1/2) * 2^104
  if (std::fabs(f) >= kHalfwayToOverflow) return std::copysign(std::numeric_limits<double>::infinity(), f);
  // Below the threshold, rounding to nearest stays within float range, and widening the float back
  // to double is exact.
  return static_cast<float>(f);
}

// %x of a float: -0x1.hhhhp±dd, the mantissa normalised to a leading 1 and rounded (ties to even) to prec hex
// digits, or as few as needed when prec < 0.
void fmt_x(std::string& dst, double v, int prec, char fmt) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bool neg = bits >> 63;
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  // Zero and subnormals have no implicit bit and a fixed exponent of -1022.
  if (exp == 0) {
    exp = -1022;
  } else {
    mant |= uint64_t{1} << 52;
    exp -= 1023;
  }
  // Zero prints as 0x0p+00.
  if (mant == 0) {
    exp = 0;
  } else {
    // Normalise so that the leading 1 sits at bit 60 (mantissa 1.xxx with 60 fraction bits).
    int shift = 60 - 52;
    mant <<= shift;
    // Normal values already have bit 52 set, so the shift by 8 places it at bit 60 at once; only
    // subnormals loop, lowering exp for each extra shift.
    while ((mant & (uint64_t{1} << 60)) == 0) {
      mant <<= 1;
      exp--;
    }
  }
  // Sixty fraction bits hold exactly 15 hex digits, so a prec of 15 or more, or a negative prec,
  // needs no rounding.
  if (prec >= 0 && prec < 15) {
    // Keeps 4*prec fraction bits and rounds the dropped bits against half of their range.
    int drop = 60 - 4 * prec;
    uint64_t extra = mant & ((uint64_t{1} << drop) - 1);
    mant >>= drop;
    uint64_t half = uint64_t{1} << (drop - 1);
    if (extra > half || (extra == half && (mant & 1))) mant++;
    mant <<= drop;
    // A carry can reach bit 61. For example, 0x1.f rounded to prec 0 becomes 2.0, which is
    // renormalised to 1 with exp+1, giving "0x1p+01".
    if (mant >> 61) {
      mant >>= 1;
      exp++;
    }
  }
  const char* hex = fmt == 'X' ? kUpperHex : kLowerHex;
  if (neg) dst += '-';
  dst += '0';
  dst += fmt;
  // The leading digit is 1, or 0 only for zero.
  dst += static_cast<char>('0' + ((mant >> 60) & 1));
  // The shift pushes bit 60 out of the 64-bit word.
  mant <<= 4;  // the fraction now fills the top 60 bits
  std::string frac;
  uint64_t m = mant;
  for (int i = 0; i < 15; ++i) {
    frac += hex[(m >> 60) & 0xF];
    m <<= 4;
  }
  if (prec < 0) {
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
  } else {
    // A prec above 15 pads with zeros; a smaller prec keeps the digits that were already rounded
    // above.
    frac.resize(static_cast<size_t>(prec), '0');
  }
  if (!frac.empty()) {
    dst += '.';
    dst += frac;
  }
  dst += fmt == 'X' ? 'P' : 'p';
  if (exp < 0) {
    dst += '-';
    exp = -exp;
  } else {
    dst += '+';
  }
  if (exp < 10) dst += '0';
  dst += std::to_string(exp);
}

// Keeps cause attached so callers can still match ErrSyntax or ErrRange, and the message reads
// like "strconv.Atoi: parsing \"x\": invalid syntax".
qov::Error num_error(std::string_view fn, std::string_view num, const qov::Error& cause) {
  return qov::Error::with_cause("strconv." + std::string(fn) + ": parsing " + Quote(num) + ": " + cause.message(),
                                cause);
}

// Used for a bad base or bit size; this error carries no cause.
qov::Error num_error_text(std::string_view fn, std::string_view num, const std::string& text) {
  return qov::Error("strconv." + std::string(fn) + ": parsing " + Quote(num) + ": " + text);
}

// Setting bit 0x20 turns ASCII capitals into lower case; lower-case letters and digits already
// have that bit and pass unchanged.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// saw holds the class of the last character: '^' for the start, '0' for a digit or base prefix,
// '_' for an underscore and '!' for anything else. An underscore must follow a digit or prefix and
// be followed by one. "1_2" and "0x_1" pass, while "_1", "1__2" and "1_" fail.
bool underscore_ok(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    // A non-digit straight after an underscore fails, as in "1_.5".
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

void append_escaped_rune(std::string& buf, char32_t r, char quote, bool ascii_only) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    buf += '\\';
    utf8::AppendRune(buf, r);
    return;
  }
  if (ascii_only) {
    if (r < 0x80 && utf8::IsPrint(r)) {
      buf += static_cast<char>(r);
      return;
    }
  } else if (utf8::IsPrint(r)) {
    utf8::AppendRune(buf, r);
    return;
  }
  switch (r) {
    case '\a': buf += "\\a"; return;
    case '\b': buf += "\\b"; return;
    case '\f': buf += "\\f"; return;
    case '\n': buf += "\\n"; return;
    case '\r': buf += "\\r"; return;
    case '\t': buf += "\\t"; return;
    case '\v': buf += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    buf += "\\x";
    buf += kLowerHex[(r >> 4) & 0xF];
    buf += kLowerHex[r & 0xF];
    return;
  }
  // Runes that utf8::ValidRune rejects are escaped as kRuneError.
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  if (r < 0x10000) {
    buf += "\\u";
    for (int s = 12; s >= 0; s -= 4) buf += kLowerHex[(r >> s) & 0xF];
  } else {
    buf += "\\U";
    for (int s = 28; s >= 0; s -= 4) buf += kLowerHex[(r >> s) & 0xF];
  }
}

// A one-byte decode to kRuneError marks an invalid byte, which is written as \x of that byte. A
// real U+FFFD in the text decodes as three bytes and goes through the normal escaping.
std::string quote_with(std::string_view s, char quote, bool ascii_only) {
  std::string buf;
  buf.reserve(s.size() + 2);
  buf += quote;
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (d.size == 1 && d.rune == utf8::kRuneError) {
      buf += "\\x";
      buf += kLowerHex[(static_cast<unsigned char>(s[i]) >> 4) & 0xF];
      buf += kLowerHex[static_cast<unsigned char>(s[i]) & 0xF];
      ++i;
      continue;
    }
    append_escaped_rune(buf, d.rune, quote, ascii_only);
    i += d.size;
  }
  buf += quote;
  return buf;
}

// An invalid rune is replaced first, so the literal always holds one valid rune escaped for single
// quotes.
std::string quote_rune_with(char32_t r, bool ascii_only) {
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  std::string buf = "'";
  append_escaped_rune(buf, r, '\'', ascii_only);
  buf += '\'';
  return buf;
}

}  // namespace

// Each error is built once on first use and shared, so every parse error can name the same cause.
const qov::Error& ErrSyntax() {
  static const qov::Error e("invalid syntax");
  return e;
}

const qov::Error& ErrRange() {
  static const qov::Error e("value out of range");
  return e;
}

std::string FormatFloat(double f, char fmt, int prec, int bit_size) {
  if (bit_size == 32) f = to_float32(f);  // every form below then shows the float32 value
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  std::string dst;
  if (fmt == 'b') {
    fmt_b(dst, f, bit_size);
    return dst;
  }
  if (fmt == 'x' || fmt == 'X') {
    fmt_x(dst, f, prec, fmt);
    return dst;
  }
  // signbit rather than f < 0, so -0.0 prints with its minus sign.
  const bool neg = std::signbit(f);
  const double a = std::fabs(f);
  // Shortest path: 'e' shows every digit (nd-1 after the point) and 'f' shows nd-dp fraction
  // digits. For example, 1234.5 gives d "12345" and dp 4, so 'f' prints one fraction digit:
  // "1234.5".
  if (prec < 0) {
    Digits digs = shortest_digits(a, bit_size);
    const int nd = static_cast<int>(digs.d.size());
    switch (fmt) {
      case 'e':
      case 'E':
        fmt_e(dst, neg, digs, std::max(nd - 1, 0), fmt);
        return dst;
      case 'f':
        fmt_f(dst, neg, digs, std::max(nd - digs.dp, 0));
        return dst;
      case 'g':
      case 'G': {
        const int exp = digs.dp - 1;
        if (nd != 0 && (exp < -4 || exp >= 6)) {  // shortest: the exponent form from 1e-5 down and 1e6 up
          fmt_e(dst, neg, digs, nd - 1, static_cast<char>(fmt + 'e' - 'g'));
          return dst;
        }
        fmt_f(dst, neg, digs, std::max(nd - digs.dp, 0));
        return dst;
      }
      // An unknown format letter comes back as "%" followed by the letter instead of a number.
      default:
        return std::string("%") + fmt;
    }
  }
  switch (fmt) {
    case 'f': {
      // to_chars rounds exactly at the given precision. The largest double has 309 integer digits,
      // and the extra room covers those plus the sign and point. The signed f is passed, so
      // to_chars writes the sign itself.
      std::string buf(static_cast<size_t>(prec) + 330, '\0');
      auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::fixed, prec);
      return std::string(buf.data(), r.ptr - buf.data());
    }
    case 'e':
    case 'E': {
      // prec+1 significant digits: one before the point and prec after.
      Digits digs = rounded_digits(a, prec + 1);
      fmt_e(dst, neg, digs, prec, fmt);
      return dst;
    }
    case 'g':
    case 'G': {
      // Precision 0 means one significant digit in 'g' form.
      if (prec == 0) prec = 1;
      Digits digs = rounded_digits(a, prec);
      const int nd = static_cast<int>(digs.d.size());
      int eprec = prec;
      // If rounding left fewer digits than prec and all of them reach the point, the switch to
      // exponent form uses nd. For example, 1.5 with prec 5 gives d "15", dp 1 and eprec 2, so it
      // prints "1.5". But 100 with prec 5 keeps eprec 5 and prints "100".
      if (eprec > nd && nd >= digs.dp) eprec = nd;
      const int exp = digs.dp - 1;
      if (nd != 0 && (exp < -4 || exp >= eprec)) {
        // Trailing zeros were dropped from d, so the exponent form shows only the remaining
        // digits: 1.5e10 with prec 5 gives "1.5e+10".
        if (prec > nd) prec = nd;
        fmt_e(dst, neg, digs, prec - 1, static_cast<char>(fmt + 'e' - 'g'));
        return dst;
      }
      // When prec reaches past the point, only the digits of d are shown, and the zeros that 'g'
      // leaves out are dropped.
      if (prec > digs.dp) prec = nd;
      fmt_f(dst, neg, digs, std::max(prec - digs.dp, 0));
      return dst;
    }
    default:
      return std::string("%") + fmt;
  }
}

// An out-of-range base silently falls back to 10. Sixty-five bytes fit the 64 binary digits of the
// largest value, written from the end backwards.
std::string FormatUint(uint64_t u, int base) {
  if (base < 2 || base > 36) base = 10;
  constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buf[65];
  int i = 65;
  do {
    buf[--i] = digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  return std::string(buf + i, buf + 65);
}

std::string FormatInt(int64_t i, int base) {
  // Negating in unsigned arithmetic handles INT64_MIN: 0 - 2^63 wraps to 2^63, giving
  // "-9223372036854775808".
  if (i < 0) return "-" + FormatUint(0 - static_cast<uint64_t>(i), base);
  return FormatUint(static_cast<uint64_t>(i), base);
}

std::string Quote(std::string_view s) { return quote_with(s, '"', false); }
std::string QuoteToASCII(std::string_view s) { return quote_with(s, '"', true); }
std::string QuoteRune(char32_t r) { return quote_rune_with(r, false); }
std::string QuoteRuneToASCII(char32_t r) { return quote_rune_with(r, true); }

// Multi-byte runes pass except U+FEFF. An invalid byte (a one-byte kRuneError), controls other
// than tab, the backquote and DEL all fail.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    i += d.size;
    if (d.size > 1) {
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == utf8::kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

qov::Result<std::string> Unquote(std::string_view s) {
  // Errors from Unquote are the bare syntax cause, not wrapped by num_error.
  const qov::Error bad = ErrSyntax();
  if (s.size() < 2) return bad;
  const char q = s[0];
  if (q != s.back()) return bad;
  std::string_view in = s.substr(1, s.size() - 2);
  // Raw literals take their bytes as they are, except that carriage returns are removed; an inner
  // backquote fails.
  if (q == '`') {
    if (in.find('`') != std::string_view::npos) return bad;
    std::string out;
    for (char c : in) {
      if (c != '\r') out += c;
    }
    return out;
  }
  if (q != '"' && q != '\'') return bad;
  std::string out;
  // Counts literal runes and escapes alike, so a single-quoted literal can be checked for exactly
  // one character at the end.
  size_t runes = 0;
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    if (c == q && q == '"') return bad;
    if (c == '\n') return bad;
    if (c != '\\') {
      utf8::Decoded d = utf8::DecodeRune(in.substr(i));
      // Inside single quotes an invalid UTF-8 byte fails; in double quotes it is copied unchanged.
      if (q == '\'' && d.size == 1 && d.rune == utf8::kRuneError) return bad;
      out.append(in.substr(i, d.size));
      i += d.size;
      ++runes;
      continue;
    }
    if (i + 1 >= in.size()) return bad;
    char e = in[i + 1];
    i += 2;
    ++runes;
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': out += '\\'; break;
      case '\'':
      case '"':
        // \' is accepted only in single quotes and \" only in double quotes.
        if (e != q) return bad;
        out += e;
        break;
      case 'x':
      case 'u':
      case 'U': {
        int n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (i + n > in.size()) return bad;
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
          int h = hexval(in[i + k]);
          if (h < 0) return bad;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += n;
        // In a single-quoted literal, \x names a code point written as UTF-8, so '\xff' gives two
        // bytes. In a double-quoted string it is one raw byte.
        if (e == 'x') {
          if (q == '\'') {
            utf8::AppendRune(out, v);
          } else {
            out += static_cast<char>(v);
          }
        } else {
          if (!utf8::ValidRune(v)) return bad;
          utf8::AppendRune(out, v);
        }
        break;
      }
      default:
        // An octal escape has exactly three digits and must not exceed 255: "\377" is accepted and
        // "\400" fails.
        if (e >= '0' && e <= '7') {
          if (i + 1 >= in.size() + 0 && i + 2 > in.size()) return bad;
          uint32_t v = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2; ++k) {
            if (i >= in.size() || in[i] < '0' || in[i] > '7') return bad;
            v = v * 8 + static_cast<uint32_t>(in[i] - '0');
            ++i;
          }
          if (v > 255) return bad;
          out += static_cast<char>(v);
          break;
        }
        return bad;
    }
  }
  // A single-quoted literal must hold exactly one character, so '' and 'ab' fail.
  if (q == '\'' && runes != 1) return bad;
  return out;
}

namespace {

// ParseUint's work; its errors name the function `fn` and the text `s0` that the caller was given, so that ParseInt
// reports its own name and the sign it read, whichever check fails.
qov::Result<uint64_t> parse_uint(std::string_view s, int base, int bit_size, std::string_view fn,
                                 std::string_view s0) {
  // An empty text fails before the base or bit size is checked.
  if (s.empty()) return num_error(fn, s0, ErrSyntax());
  const bool base0 = base == 0;
  // The text with its prefix is kept for underscore_ok, which counts the prefix as a digit.
  const std::string_view unsigned_text = s;
  if (base >= 2 && base <= 36) {
  } else if (base == 0) {
    base = 10;
    // With base 0, a 0b, 0o or 0x prefix needs at least one more character. Otherwise a leading 0
    // means octal and is dropped, so "010" reads 8 and "0" leaves no digits and reads 0.
    if (s[0] == '0') {
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else {
    return num_error_text(fn, s0, "invalid base " + std::to_string(base));
  }
  if (bit_size == 0) {
    bit_size = 64;
  } else if (bit_size < 0 || bit_size > 64) {
    return num_error_text(fn, s0, "invalid bit size " + std::to_string(bit_size));
  }
  const uint64_t max_u = std::numeric_limits<uint64_t>::max();
  // Once n reaches cutoff, n*base cannot fit in 64 bits. In base 10, cutoff is
  // 1844674407370955162.
  const uint64_t cutoff = max_u / static_cast<uint64_t>(base) + 1;
  // For example, bit_size 8 allows values up to 255.
  const uint64_t max_val = bit_size == 64 ? max_u : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    // Underscores are skipped only with base 0; their placement is checked once the loop ends.
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return num_error(fn, s0, ErrSyntax());
    }
    if (d >= base) return num_error(fn, s0, ErrSyntax());
    if (n >= cutoff) return num_error(fn, s0, ErrRange());
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // n1 < n catches a wrap when the digit is added.
    if (n1 < n || n1 > max_val) return num_error(fn, s0, ErrRange());
    n = n1;
  }
  if (underscores && !underscore_ok(unsigned_text)) return num_error(fn, s0, ErrSyntax());
  return n;
}

}  // namespace

qov::Result<uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  return parse_uint(s, base, bit_size, "ParseUint", s);
}

qov::Result<int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  const std::string_view fn = "ParseInt";
  if (s.empty()) return num_error(fn, s, ErrSyntax());
  const std::string_view s0 = s;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  // The digits after the sign are read as ParseUint reads them, and its first failing check (an empty text before
  // the base, the base before the bit size) gives the error.
  auto un = parse_uint(s, base, bit_size, fn, s0);
  // A range error saturates u, so the signed checks below still report ErrRange, while other
  // errors pass through as they are.
  uint64_t u = 0;
  if (un.ok()) {
    u = *un;
  } else if (un.error().is(ErrRange())) {
    u = std::numeric_limits<uint64_t>::max();
  } else {
    return un.error();
  }
  // parse_uint has already rejected sizes outside 0–64, so the shift stays within 0–63.
  if (bit_size == 0) bit_size = 64;
  // The magnitude may reach cutoff-1 when positive and cutoff when negative: with 8 bits "127" and
  // "-128" pass, but "128" fails.
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && u >= cutoff) return num_error(fn, s0, ErrRange());
  if (neg && u > cutoff) return num_error(fn, s0, ErrRange());
  // 0 - u wraps, so u = 2^63 gives INT64_MIN.
  return neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

qov::Result<int64_t> Atoi(std::string_view s) {
  auto r = ParseInt(s, 10, 0);
  if (r.ok()) return r;
  // Any failure other than range is reported as syntax, under Atoi's name with a bare cause.
  const qov::Error& cause = r.error().is(ErrRange()) ? ErrRange() : ErrSyntax();
  return num_error("Atoi", s, cause);
}

qov::Result<bool> ParseBool(std::string_view s) {
  // Only these exact spellings are accepted; "yes" or " true" fail.
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return num_error("ParseBool", s, ErrSyntax());
}

qov::Result<double> ParseFloat(std::string_view s, int bit_size) {
  const std::string_view fn = "ParseFloat";
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  const auto ieq = qov::ascii::equal_fold;
  // inf, infinity and nan are matched with ASCII case folding. A sign before nan is accepted and
  // dropped.
  if (ieq(body, "inf") || ieq(body, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ieq(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Only the decimal form: digits, an optional fraction and an optional exponent.
  size_t i = 0;
  size_t mant_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mant_digits;
  }
  // At least one mantissa digit is needed: "5." and ".5" pass, while "." and "e5" fail.
  if (mant_digits == 0) return num_error(fn, s, ErrSyntax());
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return num_error(fn, s, ErrSyntax());
  }
  // The grammar is checked before strtod, so forms strtod would also take, such as hex, leading
  // spaces or trailing text, fail here.
  if (i != body.size()) return num_error(fn, s, ErrSyntax());
  std::string text(body);
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (bit_size == 32) v = static_cast<float>(v);
  // Overflow to infinity is a range error; underflow to zero is returned as it is.
  if (std::isinf(v)) return num_error(fn, s, ErrRange());
  // The sign is applied last, so "-0" gives -0.0.
  return neg ? -v : v;
}

qov::Result<int64_t> LeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (!utf8::IsSpace(d.rune)) break;
    i += d.size;
  }
  // Text that is empty or only white space gives "EOF".
  if (i >= s.size()) return qov::Error("EOF");
  std::string tok;
  if (s[i] == '+' || s[i] == '-') tok += s[i++];
  // Underscores enter the token and are judged by ParseInt, so "1__2" fails there with a syntax
  // error.
  std::string_view digits = "0123456789_";
  bool have_digits = false;
  // A leading 0 counts as a digit, so "0" or "0x" alone go on to ParseInt; "0x" then fails there.
  if (i < s.size() && s[i] == '0') {
    tok += s[i++];
    have_digits = true;
    digits = "01234567_";
    if (i < s.size()) {
      const char c = s[i];
      if (c == 'b' || c == 'B') {
        tok += s[i++];
        digits = "01_";
      } else if (c == 'o' || c == 'O') {
        tok += s[i++];
        digits = "01234567_";
      } else if (c == 'x' || c == 'X') {
        tok += s[i++];
        digits = "0123456789aAbBcCdDeEfF_";
      }
    }
  }
  if (!have_digits) {
    // A lone sign at the end also gives "EOF".
    if (i >= s.size()) return qov::Error("EOF");
    if (digits.find(s[i]) == std::string_view::npos) return qov::Error("expected integer");
  }
  while (i < s.size() && digits.find(s[i]) != std::string_view::npos) tok += s[i++];
  // For example, "0x1Fg" builds the token "0x1F", which base 0 reads as 31.
  return ParseInt(tok, 0, 64);
}

}  // namespace go
