// Reading a mail message (RFC 5322 with MIME) without copying it: the parts are views into the raw bytes, and only
// what a caller asks for (a header, a part's body) is decoded. Character sets are converted to UTF-8 by glibc's
// iconv; bytes that are not valid in the named set become U+FFFD.
//
// Parsing is one pass over the message and never fails: what does not read as MIME stays one leaf part, as mail
// readers do. Nesting deeper than 64 levels (multiparts and attached messages) is not followed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::mime {

struct Part {
  std::string_view headers;  // the header block, without the empty line that ends it
  std::string_view body;     // the body, still transfer-encoded
  std::string content_type;  // lower case "type/subtype"; "text/plain" when missing or unreadable
  std::string charset;       // the charset parameter, lower case; empty when absent
  std::string encoding;      // Content-Transfer-Encoding, lower case; empty when absent
};

// The value of the first header `name` (any case) in a header block, unfolded (each line break of a folded header
// removed); nullopt when there is none.
std::optional<std::string> header(std::string_view headers, std::string_view name);

// The message itself, then for a multipart every part in depth-first order, the parts of attached messages
// (message/rfc822) included.
std::vector<Part> walk(std::string_view message);

// The parameter `name` (lower case) of a header value such as `text/plain; charset="utf-8"`; empty when absent.
std::string parameter(std::string_view value, std::string_view name);

// A body with its transfer encoding undone: base64 (characters outside the alphabet skipped, padding optional) and
// quoted-printable; any other encoding gives the bytes as they are.
std::string transfer_decode(std::string_view body, std::string_view encoding);

// `bytes` in the character set `charset` as UTF-8, invalid bytes as U+FFFD; nullopt when the converter does not
// know the set. An empty charset means UTF-8.
std::optional<std::string> to_utf8(std::string_view bytes, std::string_view charset);
// The same for bytes the caller gives up: text that is already valid UTF-8 is handed back without a copy.
std::optional<std::string> to_utf8(std::string&& bytes, std::string_view charset);

// A header value with its RFC 2047 encoded words (=?charset?B|Q?text?=) decoded; white space between two adjacent
// encoded words is dropped. An encoded word in a character set the converter lacks, or that does not decode,
// stays as written.
std::string decode_words(std::string_view value);

}  // namespace qov::mime
