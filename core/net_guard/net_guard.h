// core.net_guard — whether an address is a public site this server may fetch for a user. Loopback, private,
// link-local, shared, unspecified and cloud metadata addresses are refused, by literal or by what the name resolves
// to. Tests and local setups open a hole only through the server's environment: QOV_NET_GUARD_ALLOW holds
// comma-separated IP addresses, each optionally with ":port" ("127.0.0.9", "127.0.0.1:8443", "[::1]:8080").
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http.h"
#include "lib/py/errors.h"

namespace sdk {
struct Module;
}

namespace qov::browser {
class Page;
}

namespace core::net_guard {

struct Verdict {
  std::string reason;   // empty when the address may be fetched
  std::string address;  // the IP address it was approved on (connect there); empty when refused or unresolved
};

// The full verdict on `url` (scheme included). A name that does not resolve is not refused: the verdict then has
// neither a reason nor an address, and a caller that pins its connection fetches nothing.
Verdict check(std::string_view url);
// Nothing when `url` may be fetched, else a short reason ("loopback address 127.0.0.1").
std::optional<std::string> why_blocked(std::string_view url);
// The reason an IP address (text) is not public, empty when it is; also empty for text that is no address.
std::string address_problem(std::string_view address);

// urllib's errors: an address that could not be fetched (refused by the guard, unreachable, a broken answer).
class URLError : public py::OSError {
 public:
  using py::OSError::OSError;
  const char* type() const noexcept override { return "URLError"; }
};
// An answer whose status is not a success: "HTTP Error 404: Not Found".
class HTTPError : public URLError {
 public:
  HTTPError(int code, const std::string& reason)
      : URLError("HTTP Error " + std::to_string(code) + ": " + reason), code(code) {}
  const char* type() const noexcept override { return "HTTPError"; }
  int code;
};

// The successful answer of urlopen: where it came from after redirects, and at most the body bytes asked for.
struct Opened {
  int status = 0;
  std::string url;
  qov::http::Headers headers;
  std::string body;
};

// Sends `request` (a GET unless it says otherwise) within `timeout` in all, following up to 10 redirects by hand:
// every address, the first and each redirect's, is checked by the guard first and the connection pinned to the
// address it approved, and credentials and cookies are not carried to another host. At most `max_bytes` of the
// final body are read. URLError for a refused or unreachable address (TimeoutError when time ran out), HTTPError for
// an answer that is not a success.
Opened urlopen(qov::http::Request request, std::chrono::milliseconds timeout, std::size_t max_bytes);

// Puts a fresh browser page under the guard before it navigates: each request it makes, redirects and the page's
// own loads included, to an address the guard refuses fails as blocked.
void page_hook(qov::browser::Page& page);

sdk::Module module();

}  // namespace core::net_guard
