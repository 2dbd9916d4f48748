/*
 * Percent-encodes text for URLs and form queries, and base64-encodes bytes. quote and quote_plus
 * share one byte loop, quoted, which keeps unreserved ASCII and the caller's safe characters,
 * turns blanks into '+' only for quote_plus, and writes every other byte as %XX. urlencode joins
 * pairs with '&' and sends both sides through quote_plus.
 */
#include "lib/py/url.h"

namespace py {

namespace {

bool always_safe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

std::string quoted(std::string_view s, std::string_view safe, bool plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // The safe set applies only to ASCII bytes, so each byte of a multibyte UTF-8 sequence is
    // escaped even when that byte appears in safe.
    if (always_safe(c) || (c < 0x80 && safe.find(ch) != std::string_view::npos)) {
      out += ch;
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high nibble comes first: byte 0xE9 becomes "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string quote(std::string_view s, std::string_view safe) { return quoted(s, safe, false); }

std::string quote_plus(std::string_view s, std::string_view safe) { return quoted(s, safe, true); }

std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += quote_plus(name);
    out += '=';
    out += quote_plus(value);
  }
  return out;
}

std::string b64encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Each whole 3-byte group becomes four characters of 6 bits each: "Man" gives "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One leftover byte yields two characters plus "==", and two leftover bytes yield three plus
  // "=". For example, "Ma" is 0x4D6100, which gives "TWE=".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace py
