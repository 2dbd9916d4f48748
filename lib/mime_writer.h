// Writing a mail message (RFC 5322 with MIME): header values safe to send (encoded words for text beyond ASCII), a
// mailbox with its display name, and a multipart/alternative message of a plain-text and an HTML part in UTF-8.
// Line ends are CRLF; every part is base64, so the message is seven-bit clean whatever the text holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace qov::mime {

// A header value as it may be written after "Name: ": printable ASCII as it is (when short and free of "=?"), else
// RFC 2047 words (UTF-8, base64) folded onto continuation lines. A value holding CR or LF is refused: a header
// never gains a line of the caller's making.
Result<std::string> header_value(std::string_view value);

// `address` with its display name: "\"Acme, Inc.\" <sales@acme.test>" (a quoted string, with \ and " escaped), the
// name in encoded words when it holds text beyond ASCII, the bare address when the name is empty. A name or address
// holding CR or LF, or an address holding a blank, a control character, a quote or an angle bracket, is refused.
Result<std::string> mailbox(std::string_view name, std::string_view address);

// The Date header's value for a moment: "Thu, 17 Dec 2026 14:30:00 +0000".
std::string date(int64_t unix_seconds);

// A whole message: `headers` (name and a value already made with header_value or mailbox) in order, then
// MIME-Version and a multipart/alternative body of `text` (text/plain) and `html` (text/html), both UTF-8.
std::string alternative(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view text,
                        std::string_view html);

}  // namespace qov::mime
