// urllib.parse's quote and urlencode, and base64's standard padded b64encode.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace py {

// urllib.parse.quote(s, safe): letters, digits, "_.-~" and the characters of `safe` stay; every other byte of the
// UTF-8 text becomes "%XX" with capital hex digits.
std::string quote(std::string_view s, std::string_view safe = "/");
// urllib.parse.quote_plus(s, safe=""): as quote, with blanks written "+".
std::string quote_plus(std::string_view s, std::string_view safe = "");
// urllib.parse.urlencode of (name, value) pairs of texts: "name=value" joined with "&", each side through quote_plus.
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// base64.b64encode(bytes).decode(): the standard alphabet with its "=" padding.
std::string b64encode(std::string_view bytes);

}  // namespace py
