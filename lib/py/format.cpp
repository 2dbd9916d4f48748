// printf-style formatting with Python's % operator semantics.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace py {
namespace {

using T = qov::Json::value_t;

std::string type_name(const qov::Json& v) {
  switch (v.type()) {
    case T::string: return "str";
    case T::boolean: return "bool";
    case T::number_integer:
    case T::number_unsigned: return "int";
    case T::number_float: return "float";
    case T::null: return "NoneType";
    case T::array: return "list";
    case T::object: return "dict";
    default: return "object";
  }
}

// Flags and sizes of one conversion; width and precision stay -1 when the format gives none.
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = -1;
  int precision = -1;
};

// Pads to the width as measured by len(), not by bytes. With the zero flag the zeros go after the
// sign and any 0x/0o prefix: width 6 and body "-0x1f" give at 3, fill 1 and "-0x01f".
std::string pad(std::string body, const Spec& sp, bool numeric) {
  auto n = static_cast<int>(len(body));
  if (sp.width <= n) return body;
  std::size_t fill = static_cast<std::size_t>(sp.width - n);
  if (sp.left) return body + std::string(fill, ' ');
  if (numeric && sp.zero) {
    // Zeros go after the sign and a 0x/0o prefix.
    std::size_t at = 0;
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) at = 1;
    if (body.size() >= at + 2 && body[at] == '0' && (body[at + 1] == 'x' || body[at + 1] == 'X' ||
                                                     body[at + 1] == 'o')) {
      at += 2;
    }
    return body.substr(0, at) + std::string(fill, '0') + body.substr(at);
  }
  return std::string(fill, ' ') + body;
}

// The integer value of an argument for %d/%x/..., as Python's int() of it.
struct IntArg {
  bool negative;
  unsigned long long magnitude;
};

// Yields sign and magnitude separately, so the full unsigned 64-bit range and INT64_MIN both fit.
// Floats are allowed only for d/i/u and are truncated toward zero: -2.7 gives negative with
// magnitude 2.
IntArg int_arg(const qov::Json& v, char conv, bool allow_float) {
  switch (v.type()) {
    case T::boolean: return {false, v.get<bool>() ? 1ULL : 0ULL};
    case T::number_integer: {
      auto i = v.get<std::int64_t>();
      // Subtracting from 0ULL negates in unsigned arithmetic, so INT64_MIN becomes 2^63 without
      // signed overflow.
      return {i < 0, i < 0 ? 0ULL - static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i)};
    }
    case T::number_unsigned: return {false, v.get<std::uint64_t>()};
    case T::number_float: {
      if (!allow_float)
        throw TypeError(std::string("%") + conv + " format: an integer is required, not float");
      double d = v.get<double>();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
      double t = std::trunc(d);
      // 2^64 is the first magnitude that does not fit in unsigned long long.
      if (std::fabs(t) >= 18446744073709551616.0) throw OverflowError("int too large to format");
      return {t < 0, static_cast<unsigned long long>(std::fabs(t))};
    }
    default:
      if (allow_float)
        throw TypeError(std::string("%") + conv + " format: a real number is required, not " + type_name(v));
      throw TypeError(std::string("%") + conv + " format: an integer is required, not " + type_name(v));
  }
}

// Booleans and integers are widened to double; any other JSON type is refused.
double float_arg(const qov::Json& v) {
  switch (v.type()) {
    case T::boolean: return v.get<bool>() ? 1.0 : 0.0;
    case T::number_integer: return static_cast<double>(v.get<std::int64_t>());
    case T::number_unsigned: return static_cast<double>(v.get<std::uint64_t>());
    case T::number_float: return v.get<double>();
    default: throw TypeError("must be real number, not " + type_name(v));
  }
}

std::string sign_of(bool negative, const Spec& sp) {
  if (negative) return "-";
  if (sp.plus) return "+";
  if (sp.space) return " ";
  return "";
}

// Only d, i and u accept floats, and u prints like d. Precision pads the digits with zeros before
// the prefix goes on: "%#.4x" of 26 gives "1a", then "001a", then "0x001a".
std::string format_int(const qov::Json& v, char conv, const Spec& sp) {
  IntArg a = int_arg(v, conv, conv == 'd' || conv == 'i' || conv == 'u');
  std::string digits;
  // snprintf only sees the magnitude; the sign is added separately, so negative numbers in hex or
  // octal print as "-0x1f" rather than as two's complement.
  const char* fmt = conv == 'x' ? "%llx" : conv == 'X' ? "%llX" : conv == 'o' ? "%llo" : "%llu";
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a.magnitude);
  digits = buf;
  if (sp.precision > static_cast<int>(digits.size()))
    digits = std::string(static_cast<std::size_t>(sp.precision) - digits.size(), '0') + digits;
  std::string prefix;
  if (sp.alt) {
    if (conv == 'x') prefix = "0x";
    if (conv == 'X') prefix = "0X";
    if (conv == 'o') prefix = "0o";
  }
  return pad(sign_of(a.negative, sp) + prefix + digits, sp, true);
}

std::string format_float(const qov::Json& v, char conv, const Spec& sp) {
  double d = float_arg(v);
  // Upper-case conversions also print NAN and INF in capitals.
  bool upper = conv == 'E' || conv == 'F' || conv == 'G';
  if (!std::isfinite(d)) {
    std::string body = std::isnan(d) ? "nan" : "inf";
    if (upper) body = std::isnan(d) ? "NAN" : "INF";
    // nan and inf ignore the zero flag, so the width is filled with spaces.
    Spec s2 = sp;
    s2.zero = false;
    // nan never gets a minus sign; -inf does.
    return pad(sign_of(!std::isnan(d) && d < 0, sp) + body, s2, true);
  }
  std::string f = "%";
  if (sp.alt) f += '#';
  f += '.';
  f += std::to_string(sp.precision < 0 ? 6 : sp.precision);
  f += conv;
  // The absolute value is formatted so that sign_of alone decides the sign, and signbit makes -0.0
  // print as "-0.000000". The first call only measures the length of the result.
  int n = std::snprintf(nullptr, 0, f.c_str(), std::fabs(d));
  std::string body(static_cast<std::size_t>(n), '\0');
  std::snprintf(body.data(), body.size() + 1, f.c_str(), std::fabs(d));
  return pad(sign_of(std::signbit(d), sp) + body, sp, true);
}

// A string must have len 1. An integer or bool is taken as a code point up to 0x10FFFF and turned
// into text by chr.
std::string format_char(const qov::Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (len(s) != 1) throw TypeError("%c requires int or char");
    return s;
  }
  if (v.is_number_integer() || v.is_boolean()) {
    std::int64_t c = v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<std::int64_t>();
    if (c < 0 || c > 0x10FFFF) throw OverflowError("%c arg not in range(0x110000)");
    return chr(static_cast<char32_t>(c));
  }
  throw TypeError("%c requires int or char");
}

// Arguments are taken as Python takes them: from the tuple in order or, with a mapping, the mapping itself once
// (a bare "%s" shows it) and each "%(key)" value once. A conversion takes its argument before its conversion
// character is checked, so "%5%" with nothing left to take reports the missing argument.
class Formatter {
 public:
  // With a mapping, arglen_ -1 and argidx_ -2 let next_arg succeed exactly once: -2 passes the
  // check and becomes -1, and the next call fails.
  Formatter(std::string_view fmt, const std::vector<qov::Json>& args, const qov::Json* mapping)
      : fmt_(fmt), args_(args), mapping_(mapping), current_(mapping) {
    if (mapping_) {
      arglen_ = -1;
      argidx_ = -2;
    } else {
      arglen_ = static_cast<std::int64_t>(args_.size());
    }
  }

  std::string run() {
    std::string out;
    std::size_t i = 0;
    while (i < fmt_.size()) {
      std::size_t pct = fmt_.find('%', i);
      if (pct == std::string_view::npos) {
        out += fmt_.substr(i);
        break;
      }
      out += fmt_.substr(i, pct - i);
      i = pct + 1;
      if (i < fmt_.size() && fmt_[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      out += one(i);
    }
    // Arguments left unused are an error only for positional arguments; a mapping may hold unused
    // keys.
    if (!mapping_ && argidx_ < arglen_) throw TypeError("not all arguments converted during string formatting");
    return out;
  }

 private:
  // With a mapping, each call returns what current_ points to; otherwise it returns the argument
  // at the old index.
  const qov::Json& next_arg() {
    if (argidx_ >= arglen_) throw TypeError("not enough arguments for format string");
    ++argidx_;
    if (arglen_ < 0) return *current_;
    return args_[static_cast<std::size_t>(argidx_ - 1)];
  }

  // A '*' takes its value from the arguments; bool counts as an int, and the value must lie within
  // ±INT_MAX.
  int star() {
    const qov::Json& v = next_arg();
    if (!v.is_number_integer() && !v.is_boolean()) throw TypeError("* wants int");  // bool is an int in Python
    std::int64_t n = v.is_boolean() ? static_cast<std::int64_t>(v.get<bool>()) : v.get<std::int64_t>();
    if (n > INT_MAX || n < -INT_MAX) throw OverflowError("Python int too large to convert to C int");
    return static_cast<int>(n);
  }

  std::string one(std::size_t& i) {
    auto incomplete = [] { return ValueError("incomplete format"); };
    if (i >= fmt_.size()) throw incomplete();
    // Parentheses may nest, so "%(a(b))s" looks up the key "a(b)". The key's value becomes
    // current_, and the counters are reset so that this value is taken exactly once.
    if (fmt_[i] == '(') {
      if (!mapping_) throw TypeError("format requires a mapping");
      int depth = 1;
      std::size_t k = i + 1;
      while (k < fmt_.size() && depth > 0) {
        if (fmt_[k] == '(') ++depth;
        if (fmt_[k] == ')') --depth;
        ++k;
      }
      if (depth > 0) throw ValueError("incomplete format key");
      // k is one past the closing parenthesis, so k - i - 2 leaves out both outer parentheses.
      std::string key(fmt_.substr(i + 1, k - i - 2));
      auto it = mapping_->find(key);
      if (it == mapping_->end()) throw KeyError(repr_str(key));
      current_ = &*it;
      arglen_ = -1;
      argidx_ = -2;
      i = k;
    }
    Spec sp;
    for (; i < fmt_.size(); ++i) {
      char c = fmt_[i];
      if (c == '-') sp.left = true;
      else if (c == '+') sp.plus = true;
      else if (c == ' ') sp.space = true;
      else if (c == '#') sp.alt = true;
      else if (c == '0') sp.zero = true;
      else break;
    }
    if (i < fmt_.size() && fmt_[i] == '*') {
      sp.width = star();
      // A negative '*' width means left-justify, as with the '-' flag.
      if (sp.width < 0) {
        sp.left = true;
        sp.width = -sp.width;
      }
      ++i;
    } else {
      while (i < fmt_.size() && fmt_[i] >= '0' && fmt_[i] <= '9') {
        int w = sp.width < 0 ? 0 : sp.width;
        // Refuses digits that would push the width past INT_MAX.
        if (w > (INT_MAX - 9) / 10) throw ValueError("width too big");
        sp.width = w * 10 + (fmt_[i] - '0');
        ++i;
      }
    }
    if (i < fmt_.size() && fmt_[i] == '.') {
      ++i;
      sp.precision = 0;
      if (i < fmt_.size() && fmt_[i] == '*') {
        // A negative '*' precision counts as 0.
        sp.precision = std::max(0, star());
        ++i;
      } else {
        while (i < fmt_.size() && fmt_[i] >= '0' && fmt_[i] <= '9') {
          if (sp.precision > (INT_MAX - 9) / 10) throw ValueError("precision too big");
          sp.precision = sp.precision * 10 + (fmt_[i] - '0');
          ++i;
        }
      }
    }
    // Length modifiers are accepted and ignored, as in Python.
    while (i < fmt_.size() && (fmt_[i] == 'h' || fmt_[i] == 'l' || fmt_[i] == 'L')) ++i;
    if (i >= fmt_.size()) throw incomplete();
    char conv = fmt_[i++];
    const qov::Json& arg = next_arg();
    switch (conv) {
      case 's':
      case 'r':
      case 'a': {
        std::string body = conv == 's' ? str(arg) : conv == 'r' ? repr(arg) : ascii(arg);
        // For s, r and a the precision caps the length of the text before it is padded.
        if (sp.precision >= 0) body = cut(body, static_cast<std::size_t>(sp.precision));
        return pad(body, sp, false);
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': return format_int(arg, conv, sp);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G': return format_float(arg, conv, sp);
      case 'c': return pad(format_char(arg), sp, false);
      default: {
        // The index given is the len() of the format text before the bad character, and a
        // character outside 31..126 is shown as '?'.
        char32_t c = ord(cut(fmt_.substr(i - 1), 1));
        char buf[96];
        std::snprintf(buf, sizeof buf, "unsupported format character '%c' (0x%x) at index %zu",
                      c >= 31 && c <= 126 ? static_cast<char>(c) : '?', static_cast<unsigned>(c),
                      len(fmt_.substr(0, i - 1)));
        throw ValueError(buf);
      }
    }
  }

  std::string_view fmt_;
  const std::vector<qov::Json>& args_;
  const qov::Json* mapping_;
  const qov::Json* current_;  // with a mapping: what the next argument is (the mapping, or a key's value)
  std::int64_t arglen_ = 0;   // the number of arguments; -1 with a mapping, as one argument at a time
  std::int64_t argidx_ = 0;
};

}  // namespace

// Positional form: every argument must be used, and none may be missing.
std::string percent_format(std::string_view fmt, const std::vector<qov::Json>& args) {
  return Formatter(fmt, args, nullptr).run();
}

// Anything but a JSON object is refused. The empty static vector only satisfies the reference
// member; in mapping mode args_ is never indexed.
std::string percent_format_map(std::string_view fmt, const qov::Json& mapping) {
  if (!mapping.is_object()) throw TypeError("format requires a mapping");
  static const std::vector<qov::Json> none;
  return Formatter(fmt, none, &mapping).run();
}

}  // namespace py
