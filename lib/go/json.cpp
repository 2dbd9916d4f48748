/*
 * Converts between qov::Json and Go-style JSON text, and holds the number and error helpers for
 * table-declared records. Encoding goes through write_value, which walks the value recursively,
 * sorts object keys and escapes every string through append_string; a null Indent pointer gives
 * the compact form. Decoding uses Parser, a recursive-descent reader over a string_view that
 * throws SyntaxFail on the first syntax error. DecodeFirst, Unmarshal and Valid each catch that
 * throw and turn it into Go's message or a false result. A number too large for a double is
 * recorded and reported only after the whole value has parsed, so a syntax error anywhere takes
 * precedence.
 */
#include "lib/go/json.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "lib/go/strconv.h"
#include "lib/go/utf8.h"

namespace go::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool html_safe(unsigned char b) { return b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&'; }
bool safe(unsigned char b) { return b >= 0x20 && b != '"' && b != '\\'; }

// Bytes that need no escape are not copied one at a time: start marks the first pending byte, and
// each escape first appends the run from start to i. Valid multi-byte UTF-8 is kept as it is.
void append_string(std::string& dst, std::string_view src, bool escape_html) {
  dst += '"';
  size_t start = 0;
  for (size_t i = 0; i < src.size();) {
    const auto b = static_cast<unsigned char>(src[i]);
    if (b < 0x80) {
      if (escape_html ? html_safe(b) : safe(b)) {
        ++i;
        continue;
      }
      dst.append(src, start, i - start);
      switch (b) {
        case '\\':
        case '"':
          dst += '\\';
          dst += static_cast<char>(b);
          break;
        case '\b': dst += "\\b"; break;
        case '\f': dst += "\\f"; break;
        case '\n': dst += "\\n"; break;
        case '\r': dst += "\\r"; break;
        case '\t': dst += "\\t"; break;
        default:
          dst += "\\u00";
          dst += kHex[b >> 4];
          dst += kHex[b & 0xF];
      }
      ++i;
      start = i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(src.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) {
      dst.append(src, start, i - start);
      dst += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      dst.append(src, start, i - start);
      dst += "\\u202";
      dst += kHex[d.rune & 0xF];
      i += static_cast<size_t>(d.size);
      start = i;
      continue;
    }
    i += static_cast<size_t>(d.size);
  }
  // Flushes the run left after the last escape, which is the whole input when nothing needed
  // escaping.
  dst.append(src, start, src.size() - start);
  dst += '"';
}

struct Indent {
  std::string_view prefix;
  std::string_view indent;
};

// Callers pass depth + 1 before each element and depth before the closing bracket, so the bracket
// lines up with its opener.
void newline(std::string& out, const Indent* ind, int depth) {
  out += '\n';
  out += ind->prefix;
  for (int i = 0; i < depth; ++i) out += ind->indent;
}

void write_value(std::string& out, const qov::Json& v, bool html, const Indent* ind, int depth) {
  switch (v.type()) {
    case qov::Json::value_t::null:
      out += "null";
      return;
    case qov::Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case qov::Json::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    case qov::Json::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case qov::Json::value_t::number_float: {
      const double f = v.get<double>();
      // Go refuses to encode NaN and infinity; here they become null instead.
      out += std::isfinite(f) ? FormatNumber(f) : "null";
      return;
    }
    case qov::Json::value_t::string:
      append_string(out, v.get_ref<const std::string&>(), html);
      return;
    case qov::Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (ind != nullptr) newline(out, ind, depth + 1);
        write_value(out, e, html, ind, depth + 1);
      }
      if (ind != nullptr) newline(out, ind, depth);
      out += ']';
      return;
    }
    case qov::Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      // Sorts pointers into v rather than copies of the members. The pointers stay valid because v
      // is not changed while they are used; std::string's < orders keys bytewise.
      std::vector<std::pair<const std::string*, const qov::Json*>> entries;
      entries.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) entries.emplace_back(&it.key(), &it.value());
      std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out += '{';
      bool first = true;
      for (const auto& [k, e] : entries) {
        if (!first) out += ',';
        first = false;
        if (ind != nullptr) newline(out, ind, depth + 1);
        append_string(out, *k, html);
        out += ind != nullptr ? ": " : ":";
        write_value(out, *e, html, ind, depth + 1);
      }
      if (ind != nullptr) newline(out, ind, depth);
      out += '}';
      return;
    }
    default:
      out += "null";
      return;
  }
}

// ---- decoding ----

std::string quote_char(unsigned char c) {
  // A single quote is written escaped and a double quote bare, so neither goes through the
  // Quote-and-strip path below.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  // Quote adds double quotes; stripping the first and last character and adding single quotes
  // gives the form used in messages such as 'x'.
  std::string q = Quote(utf8::EncodeRune(c));  // a byte reads as the code point of the same number, as Go does
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// A syntax error, or the end of the text inside a value (eof). At the end json.Unmarshal's scanner reads one more
// blank: inside a literal, a number's sign, point or exponent, or an escape that blank is the error it reports
// (`at_end`), elsewhere it reports "unexpected end of JSON input".
struct SyntaxFail {
  std::string message;
  bool eof;
  // Empty when no blank rule applies; Unmarshal then reports the generic end-of-input message, and
  // DecodeFirst never reads this field.
  std::string at_end;
};

// pos_ indexes into s_, and each reader leaves it just past what it consumed. Errors are thrown,
// never returned; an overflowing number is stored in number_error_ and the parse carries on.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // depth counts open objects and arrays. It is raised before entering one, so a top-level '[' is
  // depth 1.
  qov::Json value(int depth) {
    skip_ws();
    if (eof()) throw SyntaxFail{"", true, ""};
    const auto c = static_cast<unsigned char>(s_[pos_]);
    switch (c) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return qov::Json(string());
      case 't':
        literal("true");
        return qov::Json(true);
      case 'f':
        literal("false");
        return qov::Json(false);
      case 'n':
        literal("null");
        return qov::Json(nullptr);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail(c, "looking for beginning of value");
    }
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool eof() const { return pos_ >= s_.size(); }
  // Callers must check eof() or call need() first.
  unsigned char cur() const { return static_cast<unsigned char>(s_[pos_]); }
  size_t pos() const { return pos_; }
  const std::optional<std::string>& number_error() const { return number_error_; }

  // Static so Unmarshal can report a trailing character without a parser method.
  [[noreturn]] static void fail(unsigned char c, std::string_view context) {
    throw SyntaxFail{"invalid character " + quote_char(c) + " " + std::string(context), false, ""};
  }

 private:
  // Fails at the end of the text; `context` names the place for the blank json.Unmarshal's scanner reads there
  // when a blank is not allowed at that place.
  void need(std::string_view context = {}) {
    if (eof()) throw SyntaxFail{"", true, context.empty() ? "" : "invalid character ' ' " + std::string(context)};
  }

  void check_depth(unsigned char c, int depth) {
    // With 10001 nested '[' the last one fails with "invalid character '[' exceeded max depth".
    if (depth > 10000) fail(c, "exceeded max depth");
  }

  qov::Json object(int depth) {
    check_depth('{', depth);
    ++pos_;
    qov::Json obj = qov::Json::object();
    skip_ws();
    need();
    if (cur() == '}') {
      ++pos_;
      return obj;
    }
    for (;;) {
      if (cur() != '"') fail(cur(), "looking for beginning of object key string");
      std::string key = string();
      skip_ws();
      need();
      if (cur() != ':') fail(cur(), "after object key");
      ++pos_;
      qov::Json v = value(depth);
      // With a duplicate key, the later value replaces the earlier one.
      obj[key] = std::move(v);
      skip_ws();
      need();
      if (cur() == ',') {
        ++pos_;
        skip_ws();
        // After a comma the loop requires a '"', so "{\"a\":1,}" fails on '}' with "looking for
        // beginning of object key string".
        need();
        continue;
      }
      if (cur() == '}') {
        ++pos_;
        return obj;
      }
      fail(cur(), "after object key:value pair");
    }
  }

  qov::Json array(int depth) {
    check_depth('[', depth);
    ++pos_;
    qov::Json arr = qov::Json::array();
    skip_ws();
    need();
    if (cur() == ']') {
      ++pos_;
      return arr;
    }
    for (;;) {
      // value() skips the whitespace after a comma; "[1,]" fails there with "looking for beginning
      // of value".
      arr.push_back(value(depth));
      skip_ws();
      need();
      if (cur() == ',') {
        ++pos_;
        continue;
      }
      if (cur() == ']') {
        ++pos_;
        return arr;
      }
      fail(cur(), "after array element");
    }
  }

  void literal(std::string_view word) {
    // value() has already matched the first letter.
    ++pos_;
    for (size_t i = 1; i < word.size(); ++i) {
      const auto want = static_cast<unsigned char>(word[i]);
      if (eof() || cur() != want) {
        const std::string context = "in literal " + std::string(word) + " (expecting " + quote_char(want) + ")";
        // At the end this throws with the blank message: "nul" gives "invalid character ' ' in
        // literal null (expecting 'l')". Otherwise fail reports the wrong character.
        need(context);
        fail(cur(), context);
      }
      ++pos_;
    }
  }

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  qov::Json number() {
    const size_t start = pos_;
    if (cur() == '-') {
      ++pos_;
      need("in numeric literal");
      if (!is_digit(cur())) fail(cur(), "in numeric literal");
    }
    // A leading zero takes no more digits: in "01" only "0" is read, and Unmarshal then fails on
    // '1' after the top-level value.
    if (cur() == '0') {
      ++pos_;
    } else {
      while (!eof() && is_digit(cur())) ++pos_;
    }
    if (!eof() && cur() == '.') {
      ++pos_;
      need("after decimal point in numeric literal");
      if (!is_digit(cur())) fail(cur(), "after decimal point in numeric literal");
      while (!eof() && is_digit(cur())) ++pos_;
    }
    if (!eof() && (cur() == 'e' || cur() == 'E')) {
      ++pos_;
      need("in exponent of numeric literal");
      if (cur() == '+' || cur() == '-') {
        ++pos_;
        need("in exponent of numeric literal");
      }
      if (!is_digit(cur())) fail(cur(), "in exponent of numeric literal");
      while (!eof() && is_digit(cur())) ++pos_;
    }
    // Copied because strtod needs a null-terminated string and a string_view has no terminator.
    const std::string text(s_.substr(start, pos_ - start));
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    // "1e400" overflows to infinity. A null takes its place so parsing can continue and syntax
    // errors after it still surface first.
    if (std::isinf(v)) {
      // Go keeps decoding and reports the first such number once the value is read.
      if (!number_error_) number_error_ = "json: cannot unmarshal number " + text + " into Go value of type float64";
      return qov::Json(nullptr);
    }
    constexpr double kExact = 9007199254740992.0;  // 2^53
    // Whole values up to 2^53 become int64: "3.0" and "1e2" give 3 and 100. "1e16" exceeds 2^53
    // and stays a double, and "-0" stays a double so its sign survives.
    if (v == std::floor(v) && std::fabs(v) <= kExact && !(v == 0 && std::signbit(v))) {
      return qov::Json(static_cast<int64_t>(v));
    }
    return qov::Json(v);
  }

  static int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads \uXXXX after the backslash and 'u' (pos_ at the first hex digit).
  char32_t u4() {
    char32_t r = 0;
    for (int i = 0; i < 4; ++i) {
      need("in \\u hexadecimal character escape");
      const int h = hexval(cur());
      if (h < 0) fail(cur(), "in \\u hexadecimal character escape");
      r = r * 16 + static_cast<char32_t>(h);
      ++pos_;
    }
    return r;
  }

  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      need();
      const unsigned char c = cur();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        ++pos_;
        need("in string escape code");
        const unsigned char e = cur();
        ++pos_;
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            char32_t r = u4();
            if (r >= 0xD800 && r < 0xDC00) {
              // A high surrogate joins a following \u low surrogate; alone it reads as U+FFFD.
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                const size_t save = pos_;
                pos_ += 2;
                const char32_t r2 = u4();
                if (r2 >= 0xDC00 && r2 < 0xE000) {
                  r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
                } else {
                  // The second escape is not consumed, so the next loop pass reads it again as its
                  // own escape.
                  pos_ = save;
                  r = utf8::kRuneError;
                }
              } else {
                r = utf8::kRuneError;
              }
            } else if (r >= 0xDC00 && r < 0xE000) {
              // A low surrogate with no high surrogate before it reads as U+FFFD.
              r = utf8::kRuneError;
            }
            utf8::AppendRune(out, r);
            break;
          }
          default:
            --pos_;
            fail(e, "in string escape code");
        }
        continue;
      }
      // Raw control bytes are rejected; inside a string they must be escaped.
      if (c < 0x20) fail(c, "in string literal");
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      const utf8::Decoded d = utf8::DecodeRune(s_.substr(pos_));
      if (d.rune == utf8::kRuneError && d.size == 1) {
        // Each invalid byte becomes U+FFFD and advances by one, because d.size is 1.
        utf8::AppendRune(out, utf8::kRuneError);
      } else {
        out.append(s_.substr(pos_, static_cast<size_t>(d.size)));
      }
      pos_ += static_cast<size_t>(d.size);
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::optional<std::string> number_error_;
};

// Separates blank input ("EOF") from input cut off inside a value ("unexpected EOF").
bool has_non_space(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

}  // namespace

std::string QuoteString(std::string_view s, bool escape_html) {
  std::string out;
  append_string(out, s, escape_html);
  return out;
}

std::string FormatNumber(double f) {
  const double a = std::fabs(f);
  char fmt = 'f';
  // 1e-7 takes the 'e' form, 0.000001 the 'f' form, and zero is kept in 'f' form by the a != 0
  // test.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
  std::string s = FormatFloat(f, fmt, -1, 64);
  if (fmt == 'e') {
    const size_t n = s.size();
    // Shortens only a negative two-digit exponent with a leading zero: "1e-07" becomes "1e-7". A
    // positive exponent is left as FormatFloat writes it.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s[n - 2] = s[n - 1];
      s.pop_back();
    }
  }
  return s;
}

std::string Marshal(const qov::Json& value, bool escape_html) {
  std::string out;
  write_value(out, value, escape_html, nullptr, 0);
  return out;
}

std::string MarshalIndent(const qov::Json& value, std::string_view prefix, std::string_view indent,
                          bool escape_html) {
  std::string out;
  const Indent ind{prefix, indent};
  write_value(out, value, escape_html, &ind, 0);
  return out;
}

qov::Result<qov::Json> DecodeFirst(std::string_view text) {
  Parser p(text);
  try {
    qov::Json v = p.value(0);
    // Checked only after a whole value has parsed, so a syntax error in the same text wins over an
    // overflowing number.
    if (p.number_error()) return qov::Error(*p.number_error());
    return v;
  } catch (const SyntaxFail& f) {
    if (f.eof) return qov::Error(has_non_space(text) ? "unexpected EOF" : "EOF");
    return qov::Error(f.message);
  }
}

qov::Result<qov::Json> Unmarshal(std::string_view text) {
  Parser p(text);
  try {
    qov::Json v = p.value(0);
    p.skip_ws();
    // "1 2" fails with "invalid character '2' after top-level value", and this is checked before
    // any number overflow.
    if (!p.eof()) Parser::fail(p.cur(), "after top-level value");
    if (p.number_error()) return qov::Error(*p.number_error());
    return v;
  } catch (const SyntaxFail& f) {
    if (f.eof) return qov::Error(f.at_end.empty() ? "unexpected end of JSON input" : f.at_end);
    return qov::Error(f.message);
  }
}

// A number too large for a double still counts as valid, because number_error is not checked here.
bool Valid(std::string_view text) {
  Parser p(text);
  try {
    p.value(0);
    p.skip_ws();
    return p.eof();
  } catch (const SyntaxFail&) {
    return false;
  }
}

const qov::Json& Member(const qov::Json& value, std::string_view key) {
  // A function-local static, so the returned reference stays valid after the call.
  static const qov::Json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

// Keeps only the first error, so later mismatches in the same decode are dropped. The path joins
// every pushed name under the innermost struct name: a bad login inside Project's owner gives "Go
// struct field Owner.owner.login".
void DecodeState::type_error(const std::string& value, std::string_view go_type) {
  if (error_) return;
  std::string msg = "json: cannot unmarshal " + value;
  if (!struct_name_.empty() || !fields_.empty()) {
    msg += " into Go struct field ";
    msg += struct_name_;
    msg += '.';
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (i > 0) msg += '.';
      msg += fields_[i];
    }
    msg += " of type ";
  } else {
    msg += " into Go value of type ";
  }
  msg += go_type;
  error_ = qov::Error(std::move(msg));
}

std::string ValueKind(const qov::Json& v) {
  switch (v.type()) {
    case qov::Json::value_t::string: return "string";
    case qov::Json::value_t::boolean: return "bool";
    case qov::Json::value_t::array: return "array";
    case qov::Json::value_t::object: return "object";
    case qov::Json::value_t::number_integer:
    case qov::Json::value_t::number_unsigned:
    case qov::Json::value_t::number_float: return "number";
    // Covers null and any other value type.
    default: return "null";
  }
}

namespace detail {

namespace {
std::string number_text(const qov::Json& j) {
  // nlohmann counts unsigned values as integers too, so they are excluded here and printed by the
  // next branch.
  if (j.is_number_integer() && !j.is_number_unsigned()) return std::to_string(j.get<int64_t>());
  if (j.is_number_unsigned()) return std::to_string(j.get<uint64_t>());
  const double f = j.get<double>();
  // Whole doubles below 1e21 print every digit (1e20 gives "100000000000000000000"); other values
  // use the JSON float form.
  if (f == std::floor(f) && std::fabs(f) < 1e21) return FormatFloat(f, 'f', -1, 64);
  return FormatNumber(f);
}
}  // namespace

bool decode_int(const qov::Json& j, int64_t lo, int64_t hi, int64_t& out, DecodeState& st, std::string_view type) {
  if (!j.is_number()) {
    st.type_error(ValueKind(j), type);
    return false;
  }
  if (j.is_number_unsigned()) {
    const uint64_t u = j.get<uint64_t>();
    // An unsigned value cannot be below lo, so only the upper bound is checked.
    if (u > static_cast<uint64_t>(hi)) {
      st.type_error("number " + number_text(j), type);
      return false;
    }
    out = static_cast<int64_t>(u);
    return true;
  }
  if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    if (v < lo || v > hi) {
      st.type_error("number " + number_text(j), type);
      return false;
    }
    out = v;
    return true;
  }
  const double f = j.get<double>();
  // For int8, 127.5 fails as not whole and 128.0 fails as reaching hi + 1. For int64, hi as a
  // double rounds to 2^63, and adding 1.0 leaves 2^63, so 2^63 itself is rejected.
  if (f != std::floor(f) || f < static_cast<double>(lo) || f >= static_cast<double>(hi) + 1.0) {
    st.type_error("number " + number_text(j), type);
    return false;
  }
  out = static_cast<int64_t>(f);
  return true;
}

bool decode_uint(const qov::Json& j, uint64_t hi, uint64_t& out, DecodeState& st, std::string_view type) {
  if (!j.is_number()) {
    st.type_error(ValueKind(j), type);
    return false;
  }
  if (j.is_number_unsigned()) {
    out = j.get<uint64_t>();
  } else if (j.is_number_integer()) {
    const int64_t v = j.get<int64_t>();
    if (v < 0) {
      st.type_error("number " + number_text(j), type);
      return false;
    }
    out = static_cast<uint64_t>(v);
  } else {
    const double f = j.get<double>();
    // 2^64 is the first whole double that does not fit in uint64; the type's own limit is checked
    // below for every representation.
    if (f != std::floor(f) || f < 0 || f >= 18446744073709551616.0) {
      st.type_error("number " + number_text(j), type);
      return false;
    }
    out = static_cast<uint64_t>(f);
  }
  if (out > hi) {
    st.type_error("number " + number_text(j), type);
    return false;
  }
  return true;
}

// A fresh state has no struct name or field path, so the message reads "into Go value of type
// <type>".
qov::Error top_level_error(const qov::Json& j, std::string_view type) {
  DecodeState st;
  st.type_error(ValueKind(j), type);
  return *st.error();
}

}  // namespace detail

}  // namespace go::json
