/*
 * Parses a raw message into Part records that point into the caller's bytes. walk splits headers
 * from body, reads Content-Type and Content-Transfer-Encoding, records the part, then descends
 * into attached messages and multipart bodies, so a parent always precedes its children. Decoding
 * happens separately and only on request: header and parameter read values, transfer_decode undoes
 * base64 or quoted-printable, to_utf8 converts through iconv, and decode_words applies both to
 * encoded words in headers. Each Part's views stay valid only while the bytes given to walk do.
 */
#include "lib/mime.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "lib/ascii.h"
#include "lib/py/str.h"

namespace qov::mime {

namespace {

// Depth at which walk_into still records a part but no longer descends into it, which bounds the
// recursion on deeply nested input.
constexpr int kDepthLimit = 64;

bool space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (space(s.front()) || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (space(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The line starting at `at` (without its line end) and where the next line starts.
std::pair<std::string_view, std::size_t> line_at(std::string_view text, std::size_t at) {
  // For "ab\r\ncd" at 0 this gives the line "ab" and next 4; a last line without a newline runs to
  // the end, with next equal to text.size().
  const std::size_t nl = text.find('\n', at);
  const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
  std::string_view line = text.substr(at, (nl == std::string_view::npos ? text.size() : nl) - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return {line, next};
}

// True when the text before the first colon is non-empty and holds only codes 33 to 126, printable
// ASCII without space, as a field name must.
bool field_name(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c <= 32 || c >= 127) return false;
  }
  return true;
}

// Splits a message into its header block and body.
std::pair<std::string_view, std::string_view> split_message(std::string_view message) {
  std::size_t at = 0;
  // An mbox "From " line before the headers is not a header.
  if (message.starts_with("From ")) at = line_at(message, 0).second;
  const std::size_t start = at;
  // The header block ends at the first empty line, which is consumed, or at the first line that is
  // neither a continuation (leading space or tab) nor a field, which then starts the body; without
  // either, everything is headers and the body is empty.
  while (at < message.size()) {
    const auto [line, next] = line_at(message, at);
    if (line.empty()) return {message.substr(start, at - start), message.substr(next)};
    if (!space(line.front()) && !field_name(line)) return {message.substr(start, at - start), message.substr(at)};
    at = next;
  }
  return {message.substr(start), std::string_view()};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Packs six bits per alphabet character and emits a byte whenever eight have gathered; all other
// characters, "=" padding and line breaks included, are skipped. Four characters give three bytes,
// three give two, and leftover bits short of a byte are dropped.
std::string base64_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned int acc = 0;
  int bits = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else {
      continue;
    }
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// With underscore_space, as in header words, "_" stands for a space. "=" and two hex digits give
// that byte, so "=41" becomes "A"; an "=" before anything else is kept as written.
std::string quoted_printable(std::string_view text, bool underscore_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && underscore_space) {
      out += ' ';
      continue;
    }
    if (c != '=') {
      out += c;
      continue;
    }
    // A soft line break: "=" with only white space before the line's end.
    std::size_t j = i + 1;
    while (j < text.size() && space(text[j])) ++j;
    if (j < text.size() && (text[j] == '\n' || text[j] == '\r')) {
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      i = j;
      continue;
    }
    // An "=" followed only by white space up to the end is dropped as a soft break in a body, but
    // kept in a header word.
    if (j == text.size() && !underscore_space) {
      i = j;
      continue;
    }
    if (i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// An empty charset counts as UTF-8, as to_utf8 promises.
bool is_utf8_name(std::string_view charset) {
  return charset.empty() || ascii::equal_fold(charset, "utf-8") || ascii::equal_fold(charset, "utf8");
}

}  // namespace

std::optional<std::string> header(std::string_view headers, std::string_view name) {
  std::size_t at = 0;
  while (at < headers.size()) {
    const auto [line, next] = line_at(headers, at);
    at = next;
    // The name must start the line with the colon right after it, so "Subject :" does not match
    // "subject".
    if (line.size() <= name.size() || line[name.size()] != ':' || !ascii::equal_fold(line.substr(0, name.size()), name)) {
      continue;
    }
    std::string value(line.substr(name.size() + 1));
    while (at < headers.size()) {
      const auto [more, after] = line_at(headers, at);
      if (more.empty() || !space(more.front())) break;
      // The continuation line is joined with its leading white space kept; only the line break
      // goes.
      value += more;
      at = after;
    }
    // Leading white space of the value is removed, trailing white space stays.
    std::size_t lead = 0;
    while (lead < value.size() && space(value[lead])) ++lead;
    return value.substr(lead);
  }
  return std::nullopt;
}

// Visits each key=value after a ";": keys are trimmed and compared without regard to case, quoted
// values lose their quotes and backslash escapes, unquoted ones are trimmed up to the next ";".
// The first match wins, so `text/plain; charset="utf-8"` gives utf-8 for "charset".
std::string parameter(std::string_view value, std::string_view name) {
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    const std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) break;
    const std::string_view key = trim(value.substr(i, eq - i));
    std::size_t j = eq + 1;
    while (j < value.size() && space(value[j])) ++j;
    std::string v;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        v += value[j];
      }
      i = value.find(';', j);
    } else {
      const std::size_t end = value.find(';', j);
      v = std::string(trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
      i = end;
    }
    if (ascii::equal_fold(key, name)) return v;
  }
  return "";
}

namespace {

void walk_into(std::string_view message, int depth, std::vector<Part>& out) {
  Part part;
  std::tie(part.headers, part.body) = split_message(message);
  const std::optional<std::string> type = header(part.headers, "content-type");
  part.content_type = "text/plain";
  if (type) {
    // Only the text before the first ";" is the type; a value without exactly one "/" leaves the
    // default text/plain.
    const std::string main = ascii::lower(trim(std::string_view(*type).substr(0, type->find(';'))));
    if (std::count(main.begin(), main.end(), '/') == 1) part.content_type = main;
    part.charset = ascii::lower(parameter(*type, "charset"));
  }
  if (const auto cte = header(part.headers, "content-transfer-encoding")) part.encoding = ascii::lower(trim(*cte));
  // Copied out before the move below empties part; body remains a view into message, not into
  // part.
  const std::string_view body = part.body;
  const std::string content_type = part.content_type;
  const std::string boundary = type ? parameter(*type, "boundary") : std::string();
  out.push_back(std::move(part));
  // Recording the part before its children gives the depth-first order; past the limit its
  // contents are not looked into.
  if (depth >= kDepthLimit) return;
  if (content_type == "message/rfc822") {
    walk_into(body, depth + 1, out);
    return;
  }
  if (!content_type.starts_with("multipart/") || boundary.empty()) return;
  const std::string delimiter = "--" + boundary;
  std::size_t part_start = std::string_view::npos;
  std::size_t from = 0;
  while (from < body.size()) {
    const std::size_t hit = body.find(delimiter, from);
    if (hit == std::string_view::npos) break;
    from = hit + delimiter.size();
    // A delimiter counts only at a line start and with nothing but white space after it, apart
    // from a closing "--"; from has already moved past the hit, so a rejected match is not found
    // again.
    if (hit != 0 && body[hit - 1] != '\n') continue;
    const auto [line, next] = line_at(body, hit);
    std::string_view rest = line.substr(delimiter.size());
    const bool closing = rest.starts_with("--");
    if (closing) rest.remove_prefix(2);
    if (!trim(rest).empty()) continue;
    // Text before the first delimiter, the preamble, never becomes a part, as part_start is still
    // npos there.
    if (part_start != std::string_view::npos) {
      // The line end before the delimiter belongs to it.
      std::size_t end = hit;
      // For "--b\r\nX\r\n--b--" the part runs from after the first delimiter line to just before
      // "\r\n--b--", so it is "X".
      if (end > part_start && body[end - 1] == '\n') --end;
      if (end > part_start && body[end - 1] == '\r') --end;
      walk_into(body.substr(part_start, end - part_start), depth + 1, out);
    }
    // Anything after the closing delimiter is ignored.
    if (closing) return;
    part_start = next;
    from = next;
  }
  // No closing delimiter: the last part runs to the end.
  if (part_start != std::string_view::npos && part_start <= body.size()) {
    walk_into(body.substr(part_start), depth + 1, out);
  }
}

}  // namespace

std::vector<Part> walk(std::string_view message) {
  std::vector<Part> out;
  walk_into(message, 0, out);
  return out;
}

std::string transfer_decode(std::string_view body, std::string_view encoding) {
  if (ascii::equal_fold(encoding, "base64")) return base64_lenient(body);
  if (ascii::equal_fold(encoding, "quoted-printable")) return quoted_printable(body, false);
  return std::string(body);
}

std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset) {
  // A UTF-8 name goes through py::decode_utf8 in its Replace mode; iconv serves only the other
  // sets.
  if (is_utf8_name(charset)) return py::decode_utf8(bytes, py::Errors::Replace);
  const std::string name(charset);
  iconv_t cd = ::iconv_open("UTF-8", name.c_str());
  // iconv_open gives (iconv_t)-1 for a conversion it cannot do, which reaches the caller as
  // nullopt.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  char chunk[16384];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* put = chunk;
    std::size_t put_left = sizeof chunk;
    const std::size_t rc = ::iconv(cd, &in, &in_left, &put, &put_left);
    out.append(chunk, static_cast<std::size_t>(put - chunk));
    if (rc != static_cast<std::size_t>(-1)) continue;
    // E2BIG only means the 16384-byte chunk filled up; it has been appended, so the loop calls
    // again with the remaining input.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character, and on past one byte.
    out += "\xEF\xBF\xBD";
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // A cut-off sequence at the end of the input stops the conversion after its replacement
    // character; an invalid one is stepped over a byte at a time, so each bad byte can give its
    // own U+FFFD.
    if (errno == EINVAL) break;
    ++in;
    --in_left;
  }
  char* put = chunk;
  std::size_t put_left = sizeof chunk;
  ::iconv(cd, nullptr, nullptr, &put, &put_left);
  out.append(chunk, static_cast<std::size_t>(put - chunk));
  ::iconv_close(cd);
  return out;
}

std::optional<std::string> to_utf8(std::string&& bytes, std::string_view charset) {
  // Only here do the bytes come back without a copy; any other name or invalid UTF-8 goes through
  // the view overload.
  if (is_utf8_name(charset) && py::is_valid_utf8(bytes)) return std::move(bytes);
  return to_utf8(std::string_view(bytes), charset);
}

// Splits the value into plain runs and decoded words, then joins them without any all-white-space
// run between two decoded words: "=?utf-8?q?a?= =?utf-8?q?b?=" gives "ab", while a " x " between
// them would stay.
std::string decode_words(std::string_view value) {
  struct Piece {
    bool encoded;
    std::string text;
  };
  std::vector<Piece> pieces;
  std::size_t plain_from = 0;
  std::size_t i = 0;
  while ((i = value.find("=?", i)) != std::string_view::npos) {
    const std::size_t q1 = value.find('?', i + 2);
    // The charset ends at the next "?", which must be followed by one encoding letter and another
    // "?"; otherwise this "=?" is passed over by two characters.
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') {
      i += 2;
      continue;
    }
    const char enc = ascii::lower(value[q1 + 1]);
    const std::size_t end = value.find("?=", q1 + 3);
    if ((enc != 'b' && enc != 'q') || end == std::string_view::npos) {
      i += 2;
      continue;
    }
    std::string_view charset = value.substr(i + 2, q1 - i - 2);
    charset = charset.substr(0, charset.find('*'));  // a language tag after "*"
    const std::string_view encoded = value.substr(q1 + 3, end - q1 - 3);
    // B words decode leniently, Q words as quoted-printable with "_" as a space.
    const std::string bytes = enc == 'b' ? base64_lenient(encoded) : quoted_printable(encoded, true);
    std::optional<std::string> text = to_utf8(bytes, charset);
    if (!text) {
      // A character set the converter lacks: the word stays as written.
      i = end + 2;
      continue;
    }
    // An undecodable word skipped above stays inside the plain run, since plain_from did not move
    // past it.
    if (i > plain_from) pieces.push_back({false, std::string(value.substr(plain_from, i - plain_from))});
    pieces.push_back({true, std::move(*text)});
    i = end + 2;
    plain_from = i;
  }
  // With no decoded word the value comes back exactly as given.
  if (pieces.empty()) return std::string(value);
  if (plain_from < value.size()) pieces.push_back({false, std::string(value.substr(plain_from))});
  std::string out;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& p = pieces[k];
    const bool between_words = !p.encoded && k > 0 && k + 1 < pieces.size() && pieces[k - 1].encoded &&
                               pieces[k + 1].encoded && trim(p.text).empty();
    if (!between_words) out += p.text;
  }
  return out;
}

}  // namespace qov::mime
