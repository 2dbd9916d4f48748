/*
 * Produces the header values and the body of an outgoing message. header_value and mailbox refuse
 * line breaks and fall back to base64 encoded words in UTF-8 for text that cannot stand as plain
 * ASCII; date formats a time in UTC; alternative assembles a multipart/alternative message with a
 * plain-text and an HTML part, both base64 in UTF-8. Encoded words are cut on character boundaries
 * so that each one decodes on its own.
 */
#include "lib/mime_writer.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "lib/fs.h"

namespace qov::mime {

namespace {

// Bytes of text per encoded word: 45 bytes are 60 base64 characters, a word of 72 with "=?utf-8?b?" and "?=".
constexpr size_t kWordBytes = 45;
// A value longer than this many bytes is written as encoded words even when it is plain ASCII.
constexpr size_t kPlainMax = 76;

bool has_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// `value` as encoded words, each cut at a character boundary, joined by a fold.
std::string encoded_words(std::string_view value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    // For 100 ASCII bytes the words take 45, 45 and 10; the loop below moves end back off
    // continuation bytes but never below i + 1, so every word holds a byte and the loop advances.
    size_t end = std::min(value.size(), i + kWordBytes);
    // Back up to the start of a UTF-8 character (a continuation byte is 10xxxxxx).
    while (end < value.size() && end > i + 1 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    // Each later word goes on a folded line, CRLF and a space.
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + fs::base64_encode(value.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// Base64 in lines of 76 characters, each ended by CRLF.
std::string base64_lines(std::string_view bytes) {
  const std::string flat = fs::base64_encode(bytes);
  std::string out;
  // Two CRLF bytes per 76 characters is size / 38, plus slack.
  out.reserve(flat.size() + flat.size() / 38 + 2);
  for (size_t i = 0; i < flat.size(); i += 76) {
    out.append(flat, i, 76);
    out += "\r\n";
  }
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // High nibble first in lower-case digits, so 12 bytes become 24 characters.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace

Result<std::string> header_value(std::string_view value) {
  if (has_break(value)) return Error("a mail header holds a line break");
  // A plain value holding "=?" would read back as the start of an encoded word, so such values are
  // encoded too.
  if (printable_ascii(value) && value.size() <= kPlainMax && value.find("=?") == std::string_view::npos) {
    return std::string(value);
  }
  return encoded_words(value);
}

Result<std::string> mailbox(std::string_view name, std::string_view address) {
  if (has_break(name) || has_break(address)) return Error("a mail header holds a line break");
  if (address.empty()) return Error("a mail address is empty");
  for (unsigned char c : address) {
    // The address goes bare between the angle brackets, so control characters, space, DEL and
    // characters that delimit or separate addresses are refused.
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',') {
      return Error("the mail address " + std::string(address) + " cannot be written in a header");
    }
  }
  if (name.empty()) return std::string(address);
  std::string shown;
  // A printable ASCII name is quoted, with a backslash before each backslash or double quote; any
  // other name becomes encoded words.
  if (printable_ascii(name) && name.find("=?") == std::string_view::npos) {
    shown = "\"";
    for (char c : name) {
      if (c == '\\' || c == '"') shown.push_back('\\');
      shown.push_back(c);
    }
    shown += "\"";
  } else {
    shown = encoded_words(name);
  }
  return shown + " <" + std::string(address) + ">";
}

std::string date(int64_t unix_seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string alternative(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view text,
                        std::string_view html) {
  // Base64 bodies never hold "=_", so the boundary cannot occur inside a part.
  const std::string boundary = "=_qov_" + hex(fs::random_bytes(12));
  std::string m;
  // Caller headers are written as given, each ended by CRLF; header_value and mailbox produce
  // values fit for this.
  for (const auto& [name, value] : headers) m += name + ": " + value + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
  const auto part = [&](const char* type, std::string_view body) {
    m += "--" + boundary + "\r\n";
    m += std::string("Content-Type: ") + type + "; charset=\"utf-8\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64_lines(body);
  };
  part("text/plain", text);
  part("text/html", html);
  // The last base64 line ends in CRLF, so the closing delimiter starts its own line.
  m += "--" + boundary + "--\r\n";
  return m;
}

}  // namespace qov::mime
