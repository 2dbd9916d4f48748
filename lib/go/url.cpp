/*
 * Implements net/url-style percent-encoding in two modes, which differ in which reserved
 * characters pass through and in whether a space travels as "+", with url.Values encoding and
 * query parsing built on top. escape and unescape work byte by byte and apply the mode to each
 * byte. ParseQuery splits on '&', unescapes each key and value with the query rules, keeps going
 * after a bad part and returns only the first error.
 */
#include "lib/go/url.h"

#include <optional>

#include "lib/go/strconv.h"

namespace go {

namespace {

enum class Mode { kPathSegment, kQueryComponent };

// Letters, digits and -_.~ always pass. Of the reserved set, a path segment escapes only / ; , ?
// and keeps $&+:=@, while a query component escapes all of them. Every other byte is escaped,
// including space and bytes from 0x80 up.
bool should_escape(unsigned char c, Mode mode) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      if (mode == Mode::kPathSegment) return c == '/' || c == ';' || c == ',' || c == '?';
      return true;
    default:
      return true;
  }
}

// "a b/c" escapes to "a%20b%2Fc" as a path segment and to "a+b%2Fc" as a query component; hex
// digits are uppercase.
std::string escape(std::string_view s, Mode mode) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::kQueryComponent) {
      out += '+';
    } else if (should_escape(c, mode)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

qov::Result<std::string> unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '%') {
      // A '%' needs two hex digits after it; near the end of the input, the error quotes only the
      // bytes that remain. Decoded bytes are appended as they are.
      if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
        return qov::Error("invalid URL escape " + Quote(s.substr(i, 3)));
      }
      out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
      i += 3;
      continue;
    }
    out += (s[i] == '+' && mode == Mode::kQueryComponent) ? ' ' : s[i];
    ++i;
  }
  return out;
}

}  // namespace

std::string PathEscape(std::string_view s) { return escape(s, Mode::kPathSegment); }
std::string QueryEscape(std::string_view s) { return escape(s, Mode::kQueryComponent); }
qov::Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::kPathSegment); }
qov::Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::kQueryComponent); }

std::string Values::Get(const std::string& key) const {
  auto it = values_.find(key);
  // A missing key and a key with an empty list both give "".
  if (it == values_.end() || it->second.empty()) return "";
  return it->second.front();
}

std::string Values::Encode() const {
  std::string out;
  // std::map iterates in byte order of the keys, and each value becomes its own key=value pair, so
  // {b:[2], a:[1,3]} encodes as "a=1&a=3&b=2".
  for (const auto& [key, vs] : values_) {
    const std::string k = QueryEscape(key);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += k;
      out += '=';
      out += QueryEscape(v);
    }
  }
  return out;
}

qov::Result<Values> ParseQuery(std::string_view query) {
  Values values;
  std::optional<qov::Error> first;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A part containing ';' is skipped and remembered as an error, like a bad escape. Parsing goes
    // on, but the first error is returned and the collected values are dropped.
    if (part.find(';') != std::string_view::npos) {
      if (!first) first = qov::Error("invalid semicolon separator in query");
      continue;
    }
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    auto key = QueryUnescape(part.substr(0, eq));
    if (!key.ok()) {
      if (!first) first = key.error();
      continue;
    }
    // A part without '=' is a key with an empty value, so "a=1&&b" gives a="1" and b="", and the
    // empty part in between is skipped.
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!value.ok()) {
      if (!first) first = value.error();
      continue;
    }
    values.Add(*key, std::move(*value));
  }
  if (first) return *first;
  return values;
}

}  // namespace go
