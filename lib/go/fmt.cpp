/*
 * Implements Go's fmt formatting into a string. Each entry point (sprintf, errorf, sprint,
 * sprintln) builds a Printer and reads its buf afterwards. do_printf copies literal text, parses
 * each directive's flags, argument index, width and precision into f_, then hands the operand to
 * print_arg. print_arg dispatches on the operand's Kind to the basic formatters, to the Go-method
 * step (error messages, durations) or to the nested printers for JSON, errors and string lists. f_
 * is reset before every directive, and arg_ tracks the operand being printed so that bad_verb can
 * show it; errorf also collects the operands of %w in wrapped.
 */
#include "lib/go/fmt.h"

#include <algorithm>
#include <cmath>

#include "lib/go/strconv.h"
#include "lib/go/time.h"
#include "lib/go/utf8.h"

namespace go {

namespace fmt_detail {

// Mirrors what Go's encoding/json puts in an interface{}: every number, integers included, becomes
// a float64. Arrays and objects keep a pointer to j, so j must outlive the Arg. A null leaves the
// default kNil Arg.
Arg json_arg(const qov::Json& j) {
  Arg a;
  switch (j.type()) {
    case qov::Json::value_t::string:
      a.kind = Kind::kString;
      a.type = "string";
      a.str = j.get_ref<const std::string&>();
      break;
    case qov::Json::value_t::number_integer:
      a.kind = Kind::kFloat;
      a.type = "float64";
      // Integers beyond 2^53 are rounded to the nearest double, e.g. 9007199254740993 becomes
      // 9007199254740992.
      a.f = static_cast<double>(j.get<int64_t>());
      break;
    case qov::Json::value_t::number_unsigned:
      a.kind = Kind::kFloat;
      a.type = "float64";
      a.f = static_cast<double>(j.get<uint64_t>());
      break;
    case qov::Json::value_t::number_float:
      a.kind = Kind::kFloat;
      a.type = "float64";
      a.f = j.get<double>();
      break;
    case qov::Json::value_t::boolean:
      a.kind = Kind::kBool;
      a.type = "bool";
      a.b = j.get<bool>();
      break;
    case qov::Json::value_t::array:
      a.kind = Kind::kJson;
      a.type = "[]interface {}";
      a.ptr = &j;
      break;
    case qov::Json::value_t::object:
      a.kind = Kind::kJson;
      a.type = "map[string]interface {}";
      a.ptr = &j;
      break;
    default:
      break;  // null (and the library's binary and discarded values) print as Go's nil
  }
  return a;
}

// The Go type name shown by %T and in error forms depends only on whether the error has a cause.
// The Arg points at e, so e must outlive it.
Arg error_arg(const qov::Error& e) {
  Arg a;
  a.kind = Kind::kError;
  a.type = e.cause() != nullptr ? "*fmt.wrapError" : "*errors.errorString";
  a.ptr = &e;
  return a;
}

namespace {

// Index 16 holds the letter of the 0x/0X prefix, so digits[16] always matches the case of the hex
// digits.
constexpr char kLower[] = "0123456789abcdefx";
constexpr char kUpper[] = "0123456789ABCDEFX";

// Flags of one directive. For %v, do_printf moves '#' and '+' into sharp_v and plus_v and clears
// sharp and plus, so %#v selects the Go-syntax forms.
struct Flags {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  bool plus_v = false, sharp_v = false;
  bool wid_present = false, prec_present = false;
  int wid = 0, prec = 0;
};

// Bound on widths, precisions and argument indexes, so parsing can never overflow an int.
bool too_large(int x) { return x > 1000000 || x < -1000000; }

// One formatting run: output accumulates in buf; wrapped receives the operands of %w, but only
// when wrap_errs_ is set.
class Printer {
 public:
  explicit Printer(bool wrap_errs) : wrap_errs_(wrap_errs) {}

  std::string buf;
  std::vector<const qov::Error*> wrapped;

  void do_printf(std::string_view format, const Arg* a, size_t n);
  void do_print(const Arg* a, size_t n);
  void do_println(const Arg* a, size_t n);

 private:
  // ---- padding and the basic formats ----
  void write_padding(int n) {
    // Zeros only with the '0' flag and without '-'; a negative or zero count writes nothing.
    if (n <= 0) return;
    buf.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
  }

  void pad(std::string_view s) {
    if (!f_.wid_present || f_.wid == 0) {
      buf += s;
      return;
    }
    // Width counts runes, not bytes: "%5s" of "é" (two bytes, one rune) adds four padding
    // characters.
    const int width = f_.wid - static_cast<int>(utf8::RuneCount(s));
    if (!f_.minus) {
      write_padding(width);
      buf += s;
    } else {
      buf += s;
      write_padding(width);
    }
  }

  // Precision counts runes: "%.2s" of "héllo" keeps "hé" (three bytes); a precision of 0 gives an
  // empty text.
  std::string_view truncate(std::string_view s) const {
    if (f_.prec_present) {
      int n = f_.prec;
      for (size_t i = 0; i < s.size();) {
        if (--n < 0) return s.substr(0, i);
        i += static_cast<size_t>(utf8::DecodeRune(s.substr(i)).size);
      }
    }
    return s;
  }

  void fmt_s(std::string_view s) { pad(truncate(s)); }

  void fmt_q(std::string_view s) {
    s = truncate(s);
    // '#' prefers back quotes when the text allows them; '+' escapes everything outside ASCII.
    if (f_.sharp && CanBackquote(s)) {
      pad("`" + std::string(s) + "`");
      return;
    }
    pad(f_.plus ? QuoteToASCII(s) : Quote(s));
  }

  // Hex of each byte. width is the exact length of the output, so the padding can be computed
  // first: "% #x" of "ab" gives 2*2=4, doubled to 8 for the repeated prefix, plus one blank = 9,
  // matching "0x61 0x62".
  void fmt_sx(std::string_view s, const char* digits) {
    size_t length = s.size();
    if (f_.prec_present && static_cast<size_t>(f_.prec) < length) length = static_cast<size_t>(f_.prec);
    int width = 2 * static_cast<int>(length);
    if (width > 0) {
      if (f_.space) {
        if (f_.sharp) width *= 2;
        width += static_cast<int>(length) - 1;
      } else if (f_.sharp) {
        width += 2;
      }
    } else {
      // No bytes to show (empty text or precision 0): only the padding is written.
      if (f_.wid_present) write_padding(f_.wid);
      return;
    }
    if (f_.wid_present && f_.wid > width && !f_.minus) write_padding(f_.wid - width);
    if (f_.sharp) {
      buf += '0';
      buf += digits[16];
    }
    for (size_t i = 0; i < length; ++i) {
      if (f_.space && i > 0) {
        buf += ' ';
        if (f_.sharp) {
          buf += '0';
          buf += digits[16];
        }
      }
      const auto c = static_cast<unsigned char>(s[i]);
      buf += digits[c >> 4];
      buf += digits[c & 0xF];
    }
    if (f_.wid_present && f_.wid > width && f_.minus) write_padding(f_.wid - width);
  }

  void fmt_integer(uint64_t u, int base, bool is_signed, char32_t verb, const char* digits) {
    // u carries the operand's two's-complement bits; 0 - u yields the magnitude even for INT64_MIN
    // (2^63).
    const bool negative = is_signed && static_cast<int64_t>(u) < 0;
    if (negative) u = 0 - u;
    int prec = 0;
    if (f_.prec_present) {
      prec = f_.prec;
      // Go prints no digits for "%.0d" of 0, only the width in spaces.
      if (prec == 0 && u == 0) {
        const bool old_zero = f_.zero;
        f_.zero = false;
        write_padding(f_.wid);
        f_.zero = old_zero;
        return;
      }
    } else if (f_.zero && !f_.minus && f_.wid_present) {
      // The '0' flag turns the width into a minimum digit count, leaving room for a sign: "%05d"
      // of -42 gives prec 4, digits "0042", output "-0042".
      prec = f_.wid;
      if (negative || f_.plus || f_.space) prec--;
    }
    // Least significant digit first; the zeros, the reversed prefixes ("b0" becomes "0b") and the
    // sign are appended, then everything is reversed once.
    std::string out;  // built backwards
    const auto b = static_cast<uint64_t>(base);
    do {
      out += digits[u % b];
      u /= b;
    } while (u != 0);
    while (static_cast<int>(out.size()) < prec) out += '0';
    if (f_.sharp) {
      switch (base) {
        case 2:
          out += 'b';
          out += '0';
          break;
        case 8:
          // out.back() is the leading digit so far; no second zero is added when it is already 0.
          if (out.back() != '0') out += '0';
          break;
        case 16:
          out += digits[16];
          out += '0';
          break;
        default:
          break;
      }
    }
    // %O always carries the 0o prefix, flag or not.
    if (verb == 'O') {
      out += 'o';
      out += '0';
    }
    if (negative) {
      out += '-';
    } else if (f_.plus) {
      out += '+';
    } else if (f_.space) {
      out += ' ';
    }
    std::reverse(out.begin(), out.end());
    const bool old_zero = f_.zero;
    // The zeros are already in the digits as precision; leaving the flag on would make pad put
    // zeros before the sign.
    f_.zero = false;
    pad(out);
    f_.zero = old_zero;
  }

  void fmt_c(uint64_t c) {
    // Values above the largest code point print as the replacement character.
    char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
    pad(utf8::EncodeRune(r));
  }

  // %q of an integer: a single-quoted rune literal, whatever the '#' flag says (back quotes are for texts only).
  void fmt_qc(uint64_t c) {
    char32_t r = c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c);
    pad(f_.plus ? QuoteRuneToASCII(r) : QuoteRune(r));
  }

  // At least four upper-case hex digits: %U of 0x1F600 gives "U+1F600"; %#U of 'x' gives "U+0078
  // 'x'", and only printable runes get the quoted form.
  void fmt_unicode(uint64_t u) {
    int prec = 4;
    if (f_.prec_present && f_.prec > 4) prec = f_.prec;
    std::string hex;
    uint64_t v = u;
    do {
      hex.insert(hex.begin(), kUpper[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    while (static_cast<int>(hex.size()) < prec) hex.insert(hex.begin(), '0');
    std::string out = "U+" + hex;
    if (f_.sharp && u <= utf8::kMaxRune && utf8::IsPrint(static_cast<char32_t>(u))) {
      out += " '";
      utf8::AppendRune(out, static_cast<char32_t>(u));
      out += '\'';
    }
    const bool old_zero = f_.zero;
    f_.zero = false;
    pad(out);
    f_.zero = old_zero;
  }

  void fmt_float_fmt(double v, int size, char32_t verb, int prec) {
    if (f_.prec_present) prec = f_.prec;
    const char cverb = verb == 'F' ? 'f' : static_cast<char>(verb);
    std::string num = FormatFloat(v, cverb, prec, size);
    if (num[0] == '-' || num[0] == '+') {
    } else {
      // A '+' is prepended when FormatFloat gives no sign, so num[0] is always a sign and num[1]
      // the first character of the number.
      num.insert(num.begin(), '+');
    }
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    // Infinity or NaN: the padding uses spaces, and the added '+' of a NaN is dropped unless '+'
    // or ' ' was given.
    if (num[1] == 'I' || num[1] == 'N') {
      const bool old_zero = f_.zero;
      f_.zero = false;
      if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
      pad(num);
      f_.zero = old_zero;
      return;
    }
    // '#' keeps the decimal point and, for %v, %g, %G and %x, pads the significant digits up to
    // the precision (6 by default): %#g of 1.0 gives "+1" with 5 digits still due, becoming
    // "+1.00000".
    if (f_.sharp && verb != 'b') {
      int digits = 0;
      if (cverb == 'v' || cverb == 'g' || cverb == 'G' || cverb == 'x') {
        digits = prec;
        if (digits == -1) digits = 6;
      }
      std::string tail;
      bool has_point = false;
      bool saw_nonzero = false;
      for (size_t i = 1; i < num.size(); ++i) {
        const char c = num[i];
        if (c == '.') {
          has_point = true;
          continue;
        }
        // The exponent is split off and re-appended after the zeros; for %x, 'e' is a hex digit,
        // so only 'p' marks the exponent there.
        if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && cverb != 'x' && cverb != 'X')) {
          tail = num.substr(i);
          num.resize(i);
          break;
        }
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) digits--;
      }
      if (!has_point) {
        // A lone zero counts as one significant digit: %#g of 0 gives "0.00000".
        if (num.size() == 2 && num[1] == '0') digits--;
        num += '.';
      }
      while (digits > 0) {
        num += '0';
        digits--;
      }
      num += tail;
    }
    if (f_.plus || num[0] != '+') {
      // A shown sign goes before zero padding: "%08.2f" of -1.5 writes '-', three zeros, then
      // "1.50".
      if (f_.zero && !f_.minus && f_.wid_present && f_.wid > static_cast<int>(num.size())) {
        buf += num[0];
        write_padding(f_.wid - static_cast<int>(num.size()));
        buf.append(num, 1);
        return;
      }
      pad(num);
      return;
    }
    // A positive number without '+' drops the sign added above.
    pad(std::string_view(num).substr(1));
  }

  // ---- operands ----
  void bad_verb(char32_t verb) {
    // erroring_ makes handle_methods step aside while the operand is shown, so an error prints as
    // &{message}. The form is "%!verb(type=value)", or "%!verb(<nil>)" for a missing or nil
    // operand.
    erroring_ = true;
    buf += "%!";
    utf8::AppendRune(buf, verb);
    buf += '(';
    if (arg_ != nullptr && arg_->kind != Kind::kNil) {
      const Arg copy = *arg_;
      buf += copy.type;
      buf += '=';
      print_arg(copy, 'v', 0);
    } else {
      buf += "<nil>";
    }
    buf += ')';
    erroring_ = false;
  }

  void fmt_bool(bool v, char32_t verb) {
    if (verb == 't' || verb == 'v') {
      pad(v ? "true" : "false");
    } else {
      bad_verb(verb);
    }
  }

  void fmt_float(double v, int size, char32_t verb) {
    switch (verb) {
      // %v is %g with the shortest exact precision (-1); f, e, E and F default to 6 digits.
      case 'v':
        fmt_float_fmt(v, size, 'g', -1);
        break;
      case 'b':
      case 'g':
      case 'G':
      case 'x':
      case 'X':
        fmt_float_fmt(v, size, verb, -1);
        break;
      case 'f':
      case 'e':
      case 'E':
      case 'F':
        fmt_float_fmt(v, size, verb, 6);
        break;
      default:
        bad_verb(verb);
    }
  }

  void fmt_int(uint64_t v, bool is_signed, char32_t verb) {
    switch (verb) {
      case 'v':
        // %#v of an unsigned integer prints Go's hex literal, e.g. uint8(255) gives 0xff; sharp is
        // forced for the call and restored after.
        if (f_.sharp_v && !is_signed) {
          const bool sharp = f_.sharp;
          f_.sharp = true;
          fmt_integer(v, 16, false, 'v', kLower);
          f_.sharp = sharp;
        } else {
          fmt_integer(v, 10, is_signed, verb, kLower);
        }
        break;
      case 'd':
        fmt_integer(v, 10, is_signed, verb, kLower);
        break;
      case 'b':
        fmt_integer(v, 2, is_signed, verb, kLower);
        break;
      case 'o':
      case 'O':
        fmt_integer(v, 8, is_signed, verb, kLower);
        break;
      case 'x':
        fmt_integer(v, 16, is_signed, verb, kLower);
        break;
      case 'X':
        fmt_integer(v, 16, is_signed, verb, kUpper);
        break;
      case 'c':
        fmt_c(v);
        break;
      case 'q':
        fmt_qc(v);
        break;
      case 'U':
        fmt_unicode(v);
        break;
      default:
        bad_verb(verb);
    }
  }

  void fmt_string(std::string_view s, char32_t verb) {
    switch (verb) {
      case 'v':
        if (f_.sharp_v) {
          fmt_q(s);
        } else {
          fmt_s(s);
        }
        break;
      case 's':
        fmt_s(s);
        break;
      case 'x':
        fmt_sx(s, kLower);
        break;
      case 'X':
        fmt_sx(s, kUpper);
        break;
      case 'q':
        fmt_q(s);
        break;
      default:
        bad_verb(verb);
    }
  }

  // The methods Go would find on the operand (error's Error, Duration's String) and the %w check.
  bool handle_methods(const Arg& a, char32_t& verb) {
    // The %w check: outside errorf or with a non-error operand it prints the bad-verb form; an
    // accepted error is recorded and then printed as %v.
    if (erroring_) return false;
    if (verb == 'w') {
      if (a.kind != Kind::kError || !wrap_errs_) {
        bad_verb(verb);
        return true;
      }
      wrapped.push_back(static_cast<const qov::Error*>(a.ptr));
      verb = 'v';
    }
    if (f_.sharp_v) return false;
    // Other verbs skip the methods, so %d of a duration prints its nanoseconds.
    if (verb != 'v' && verb != 's' && verb != 'x' && verb != 'X' && verb != 'q') return false;
    if (a.kind == Kind::kError) {
      fmt_string(static_cast<const qov::Error*>(a.ptr)->message(), verb);
      return true;
    }
    if (a.kind == Kind::kDuration) {
      // A duration's %v is its Go text form, e.g. 1500ms becomes "1.5s".
      fmt_string(FormatDuration(std::chrono::nanoseconds(a.i)), verb);
      return true;
    }
    return false;
  }

  // The element is formatted as a string operand under the same verb and flags: %q of a string
  // list quotes each element.
  void print_nested_string(std::string_view s, char32_t verb, int depth) {
    Arg e;
    e.kind = Kind::kString;
    e.type = "string";
    e.str = s;
    print_arg(e, verb, depth);
  }

  void print_json(const qov::Json& j, char32_t verb, int depth) {
    if (j.is_array()) {
      if (f_.sharp_v) {
        buf += "[]interface {}{";
      } else {
        buf += '[';
      }
      bool first = true;
      for (const auto& e : j) {
        if (!first) buf += f_.sharp_v ? ", " : " ";
        first = false;
        print_arg(json_arg(e), verb, depth + 1);
      }
      buf += f_.sharp_v ? '}' : ']';
      return;
    }
    std::vector<std::pair<const std::string*, const qov::Json*>> entries;
    entries.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) entries.emplace_back(&it.key(), &it.value());
    // Go prints maps with sorted keys; this sorts by byte-wise key comparison, so {"b":1,"a":null}
    // prints as map[a:<nil> b:1]. The pointers stay valid while j lives.
    std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return *x.first < *y.first; });
    buf += f_.sharp_v ? "map[string]interface {}{" : "map[";
    bool first = true;
    for (const auto& [k, v] : entries) {
      if (!first) buf += f_.sharp_v ? ", " : " ";
      first = false;
      print_nested_string(*k, verb, depth + 1);
      buf += ':';
      print_arg(json_arg(*v), verb, depth + 1);
    }
    buf += f_.sharp_v ? '}' : ']';
  }

  void print_arg(const Arg& a, char32_t verb, int depth) {
    // Points at the operand for bad_verb; nested calls overwrite it with each element.
    arg_ = &a;
    if (a.kind == Kind::kNil) {
      if (depth > 0) {
        // A nil element of a list or map is written as is: neither the verb nor the width applies to it.
        buf += f_.sharp_v ? "interface {}(nil)" : "<nil>";
      } else if (verb == 'T' || verb == 'v') {
        pad("<nil>");
      } else {
        bad_verb(verb);
      }
      return;
    }
    // %T names only the top-level operand's type.
    if (depth == 0 && verb == 'T') {
      fmt_s(a.type);
      return;
    }
    if (verb == 'p') {
      bad_verb(verb);
      return;
    }
    switch (a.kind) {
      case Kind::kBool:
        fmt_bool(a.b, verb);
        return;
      case Kind::kFloat:
        fmt_float(a.f, a.bits, verb);
        return;
      case Kind::kInt:
        fmt_int(static_cast<uint64_t>(a.i), true, verb);
        return;
      case Kind::kUint:
        fmt_int(a.u, false, verb);
        return;
      case Kind::kString:
        fmt_string(a.str, verb);
        return;
      default:
        break;
    }
    // Basic kinds have returned above; only durations, errors, string lists and JSON reach this
    // point.
    if (handle_methods(a, verb)) return;
    switch (a.kind) {
      case Kind::kDuration:
        fmt_int(static_cast<uint64_t>(a.i), true, verb);
        return;
      case Kind::kError: {
        const auto* e = static_cast<const qov::Error*>(a.ptr);
        if (f_.sharp_v) {
          buf += "&errors.errorString{s:";
          buf += Quote(e->message());
          buf += '}';
          return;
        }
        // Reached when handle_methods declined, e.g. while erroring or for %d: %d of an error
        // prints "&{%!d(string=msg)}".
        buf += "&{";
        print_nested_string(e->message(), verb, depth + 1);
        buf += '}';
        return;
      }
      case Kind::kStrings: {
        const auto& v = *static_cast<const std::vector<std::string>*>(a.ptr);
        buf += f_.sharp_v ? "[]string{" : "[";
        for (size_t i = 0; i < v.size(); ++i) {
          if (i > 0) buf += f_.sharp_v ? ", " : " ";
          print_nested_string(v[i], verb, depth + 1);
        }
        buf += f_.sharp_v ? '}' : ']';
        return;
      }
      case Kind::kJson:
        print_json(*static_cast<const qov::Json*>(a.ptr), verb, depth);
        return;
      default:
        return;
    }
  }

  // ---- the format string ----
  struct ArgNumber {
    // Result of parsing "[n]": the operand index to use next, the format position after the
    // brackets, and whether a valid index was read.
    size_t arg_num;
    size_t i;
    bool found;
  };

  // Reads the decimal digits of s from start to end; isnum means at least one digit. A number past
  // the bound yields no number and newi = end, so "%99999999d" ends in %!(NOVERB).
  static void parsenum(std::string_view s, size_t start, size_t end, int& num, bool& isnum, size_t& newi) {
    num = 0;
    isnum = false;
    if (start >= end) {
      newi = end;
      return;
    }
    for (newi = start; newi < end && s[newi] >= '0' && s[newi] <= '9'; ++newi) {
      if (too_large(num)) {
        num = 0;
        isnum = false;
        newi = end;
        return;
      }
      num = num * 10 + (s[newi] - '0');
      isnum = true;
    }
  }

  ArgNumber arg_number(size_t arg_num, std::string_view format, size_t i, size_t num_args) {
    if (format.size() <= i || format[i] != '[') return {arg_num, i, false};
    // An explicit index turns off the EXTRA report at the end.
    reordered_ = true;
    // "[n]": at least three bytes.
    std::string_view rest = format.substr(i);
    size_t wid = 1;
    bool ok = false;
    int index = 0;
    if (rest.size() >= 3) {
      for (size_t k = 1; k < rest.size(); ++k) {
        if (rest[k] == ']') {
          int width;
          bool isnum;
          size_t newi;
          parsenum(rest, 1, k, width, isnum, newi);
          // "[n]" is 1-based: "%[2]d" selects a[1] and skips three bytes. Without a closing ']'
          // only the '[' is skipped; a malformed or out-of-range index marks the directive
          // BADINDEX.
          if (!isnum || newi != k) {
            wid = k + 1;
            ok = false;
          } else {
            index = width - 1;
            wid = k + 1;
            ok = true;
          }
          break;
        }
      }
    }
    if (ok && index >= 0 && static_cast<size_t>(index) < num_args) return {static_cast<size_t>(index), i + wid, true};
    good_arg_num_ = false;
    return {arg_num, i + wid, ok};
  }

  // Takes the operand for '*'. It is consumed whatever its kind, but only integers and durations
  // that fit an int and stay within the bound count.
  static bool int_from_arg(const Arg* a, size_t n, size_t& arg_num, int& num) {
    bool is_int = false;
    num = 0;
    if (arg_num < n) {
      const Arg& x = a[arg_num];
      if (x.kind == Kind::kInt || x.kind == Kind::kDuration) {
        if (x.i >= INT32_MIN && x.i <= INT32_MAX) {
          num = static_cast<int>(x.i);
          is_int = true;
        }
      } else if (x.kind == Kind::kUint) {
        if (x.u <= INT32_MAX) {
          num = static_cast<int>(x.u);
          is_int = true;
        }
      }
      arg_num++;
      if (too_large(num)) {
        num = 0;
        is_int = false;
      }
    }
    return is_int;
  }

  Flags f_;
  bool erroring_ = false;
  bool wrap_errs_ = false;
  bool reordered_ = false;
  bool good_arg_num_ = true;
  const Arg* arg_ = nullptr;
};

void Printer::do_printf(std::string_view format, const Arg* a, size_t n) {
  const size_t end = format.size();
  size_t arg_num = 0;
  bool after_index = false;
  reordered_ = false;
  for (size_t i = 0; i < end;) {
    good_arg_num_ = true;
    const size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // the '%'
    f_ = Flags{};
    bool done = false;
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        // A '0' after '-' is ignored, and '-' later clears it.
        f_.zero = !f_.minus;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
        f_.zero = false;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        // Fast path: a lower-case verb with an operand left. Anything else breaks out with i on
        // that character for the general parse.
        if (c >= 'a' && c <= 'z' && arg_num < n) {
          // The common case: a lower-case verb right after the flags.
          if (c == 'v') {
            f_.sharp_v = f_.sharp;
            f_.sharp = false;
            f_.plus_v = f_.plus;
            f_.plus = false;
          }
          print_arg(a[arg_num], static_cast<char32_t>(c), 0);
          ++arg_num;
          ++i;
          done = true;
        }
        break;
      }
    }
    if (done) continue;

    ArgNumber an = arg_number(arg_num, format, i, n);
    arg_num = an.arg_num;
    i = an.i;
    after_index = an.found;

    if (i < end && format[i] == '*') {
      ++i;
      f_.wid_present = int_from_arg(a, n, arg_num, f_.wid);
      if (!f_.wid_present) buf += "%!(BADWIDTH)";
      // A negative width from '*' means left-justified: -5 becomes width 5 with '-'.
      if (f_.wid < 0) {
        f_.wid = -f_.wid;
        f_.minus = true;
        f_.zero = false;
      }
      after_index = false;
    } else {
      parsenum(format, i, end, f_.wid, f_.wid_present, i);
      // A number right after an explicit index, as in "%[1]5d", makes the directive BADINDEX.
      if (after_index && f_.wid_present) good_arg_num_ = false;
    }

    // A '.' that ends the format is not a precision but the verb ("%." prints "%!.(int=2)").
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index) good_arg_num_ = false;
      an = arg_number(arg_num, format, i, n);
      arg_num = an.arg_num;
      i = an.i;
      after_index = an.found;
      if (i < end && format[i] == '*') {
        ++i;
        f_.prec_present = int_from_arg(a, n, arg_num, f_.prec);
        // A negative precision counts as absent and is reported as BADPREC.
        if (f_.prec < 0) {
          f_.prec = 0;
          f_.prec_present = false;
        }
        if (!f_.prec_present) buf += "%!(BADPREC)";
        after_index = false;
      } else {
        parsenum(format, i, end, f_.prec, f_.prec_present, i);
        // A '.' without digits means precision 0: "%.f" of 2.5 rounds to an integer.
        if (!f_.prec_present) {
          f_.prec = 0;
          f_.prec_present = true;
        }
      }
    }

    // An index may also follow the width and precision, as in "%5.2[2]f".
    if (!after_index) {
      an = arg_number(arg_num, format, i, n);
      arg_num = an.arg_num;
      i = an.i;
      after_index = an.found;
    }

    // The format ended inside a directive; nothing after it is read.
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    int size = 1;
    // A non-ASCII verb is decoded whole, so the error forms show the full rune.
    if (verb >= 0x80) {
      utf8::Decoded d = utf8::DecodeRune(format.substr(i));
      verb = d.rune;
      size = d.size;
    }
    i += static_cast<size_t>(size);

    // "%%" takes no operand; BADINDEX is checked before MISSING.
    if (verb == '%') {
      buf += '%';
    } else if (!good_arg_num_) {
      buf += "%!";
      utf8::AppendRune(buf, verb);
      buf += "(BADINDEX)";
    } else if (arg_num >= n) {
      buf += "%!";
      utf8::AppendRune(buf, verb);
      buf += "(MISSING)";
    } else {
      if (verb == 'v') {
        f_.sharp_v = f_.sharp;
        f_.sharp = false;
        f_.plus_v = f_.plus;
        f_.plus = false;
      }
      print_arg(a[arg_num], verb, 0);
      ++arg_num;
    }
  }

  // Leftover operands are listed with plain %v: Sprintf("%d", 1, "x") gives "1%!(EXTRA string=x)".
  if (!reordered_ && arg_num < n) {
    f_ = Flags{};
    buf += "%!(EXTRA ";
    for (size_t k = arg_num; k < n; ++k) {
      if (k > arg_num) buf += ", ";
      if (a[k].kind == Kind::kNil) {
        buf += "<nil>";
      } else {
        buf += a[k].type;
        buf += '=';
        print_arg(a[k], 'v', 0);
      }
    }
    buf += ')';
  }
}

void Printer::do_print(const Arg* a, size_t n) {
  bool prev_string = false;
  for (size_t k = 0; k < n; ++k) {
    const bool is_string = a[k].kind == Kind::kString;
    // A blank only between two non-text operands: Sprint("a", 1, 2, "b") gives "a1 2b".
    if (k > 0 && !is_string && !prev_string) buf += ' ';
    f_ = Flags{};
    print_arg(a[k], 'v', 0);
    prev_string = is_string;
  }
}

void Printer::do_println(const Arg* a, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    // Unlike Sprint, a blank separates every pair of operands.
    if (k > 0) buf += ' ';
    f_ = Flags{};
    print_arg(a[k], 'v', 0);
  }
  buf += '\n';
}

}  // namespace

std::string sprintf(std::string_view format, const Arg* args, size_t n) {
  // wrap_errs is false, so %w prints its bad-verb form.
  Printer p(false);
  p.do_printf(format, args, n);
  return std::move(p.buf);
}

qov::Error errorf(std::string_view format, const Arg* args, size_t n) {
  Printer p(true);
  p.do_printf(format, args, n);
  if (p.wrapped.empty()) return qov::Error(std::move(p.buf));
  // Only the first %w operand becomes the cause; the others just show their message.
  return qov::Error::with_cause(std::move(p.buf), *p.wrapped.front());
}

std::string sprint(const Arg* args, size_t n) {
  Printer p(false);
  p.do_print(args, n);
  return std::move(p.buf);
}

std::string sprintln(const Arg* args, size_t n) {
  Printer p(false);
  p.do_println(args, n);
  return std::move(p.buf);
}

}  // namespace fmt_detail

void WriteAll(std::FILE* out, std::string_view text) {
  // A null stream or empty text writes nothing; the bytes go out as they are.
  if (out == nullptr || text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace go
