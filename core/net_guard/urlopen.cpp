// Fetching a public address under the guard: redirects followed by hand with the guard asked at every hop, and the
// requests of browser pages judged the same way.
#include <algorithm>

#include "core/net_guard/net_guard.h"
#include "lib/ascii.h"
#include "lib/browser.h"
#include "lib/py/str.h"

namespace core::net_guard {

namespace {

// The redirect limit; redirect number kMaxRedirects + 1 fails.
constexpr int kMaxRedirects = 10;

// Only these statuses with a Location header are followed; any other 3xx falls through to
// HTTPError.
bool redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where a redirect's Location leads from `from`.
std::string redirect_to(const qov::http::Url& from, const std::string& location) {
  const std::string lower = qov::ascii::lower(location.substr(0, 8));
  if (py::startswith(lower, "http://") || py::startswith(lower, "https://")) return location;
  // A scheme-relative location keeps the current scheme.
  if (py::startswith(location, "//")) return from.scheme + ":" + location;
  const std::string origin = from.scheme + "://" + from.host_port;
  if (py::startswith(location, "/")) return origin + location;
  // A relative location resolves against the directory of the current target with its query
  // removed. For example, target "/a/b?x=1" with location "c" gives origin + "/a/c"; a target with
  // no "/" falls back to "/".
  std::string dir = from.target.substr(0, from.target.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + (dir.empty() ? "/" : dir) + location;
}

// The words of a transport failure as the log shows them.
[[noreturn]] void raise_failure(const qov::Error& error) {
  const auto* f = error.find<qov::http::TransportFailure>();
  // A timeout becomes TimeoutError; any other failure becomes URLError with the transport's
  // reason, or the error's message when there is none.
  if (f != nullptr && f->kind == qov::http::FailureKind::timeout) throw py::TimeoutError("timed out");
  const std::string why = f != nullptr && !f->reason.empty() ? f->reason : error.message();
  throw URLError("<urlopen error " + why + ">");
}

}  // namespace

Opened urlopen(qov::http::Request request, std::chrono::milliseconds timeout, std::size_t max_bytes) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string at = request.url;
  for (int hop = 0;; ++hop) {
    // The guard is asked again at every hop, so a redirect to a private address is refused like a
    // first address.
    const Verdict verdict = check(at);
    if (!verdict.reason.empty()) throw URLError("<urlopen error refused: " + verdict.reason + ">");
    if (verdict.address.empty()) throw URLError("<urlopen error no address for " + at + ">");
    // One deadline bounds the whole call; each hop gets only the time left.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw py::TimeoutError("timed out");
    request.url = at;
    // Connecting to the approved address keeps a second name lookup from choosing a different one.
    request.connect_to = verdict.address;
    request.timeout = left;
    request.max_body = max_bytes;
    request.cut_body = true;
    auto sent = qov::http::send_direct(request);
    if (!sent.ok()) raise_failure(sent.error());
    qov::http::Response& r = sent.value();
    const std::string location = r.header("Location");
    if (redirect_status(r.status) && !location.empty()) {
      // The check fails at hop 10, so ten redirects are followed and the eleventh is refused.
      if (hop + 1 > kMaxRedirects) throw URLError("<urlopen error too many redirects>");
      const auto from = qov::http::parse_url(at);
      if (!from) throw URLError("<urlopen error bad address " + at + ">");
      const std::string next = redirect_to(*from, location);
      const auto to = qov::http::parse_url(next);
      // Hosts are compared with their ports and case-insensitively, so a change of port also
      // strips credentials; a location that does not parse strips them too.
      if (!to || qov::ascii::lower(to->host_port) != qov::ascii::lower(from->host_port)) {
        for (const char* secret : {"Authorization", "Cookie", "Proxy-Authorization"}) {
          std::erase_if(request.headers, [&](const auto& h) { return qov::ascii::equal_fold(h.first, secret); });
        }
      }
      // A 303 always becomes a bodiless GET; a 301 or 302 does so only for a POST; a 307 or 308
      // keeps the method and body.
      if (r.status == 303 || ((r.status == 301 || r.status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.reset();
      }
      at = next;
      continue;
    }
    if (r.status < 200 || r.status >= 300) {
      throw HTTPError(r.status, !r.reason.empty() ? r.reason : std::string(qov::http::standard_reason(r.status)));
    }
    // The url returned is the last hop's, after all redirects.
    return Opened{r.status, at, std::move(r.headers), std::move(r.body)};
  }
}

void page_hook(qov::browser::Page& page) {
  // The callback returns an empty string to let a request through, or a reason to block it.
  page.on_request([](const std::string& url) -> std::string {
    const std::string scheme = qov::ascii::lower(url.substr(0, url.find(':')));
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") {
      // data, blob and about loads pass without a check; every other non-web scheme is blocked.
      return scheme == "data" || scheme == "blob" || scheme == "about" ? "" : "not a web address";
    }
    return check(scheme == "ws" || scheme == "wss" ? "http" + url.substr(2) : url).reason;
  });
}

}  // namespace core::net_guard
