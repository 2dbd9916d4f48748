// The site health watcher: each of the user's addresses is fetched once per run (status, time, title) and its TLS
// certificate's days left are read; the user hears when an address turns bad and once more when it is back.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "core/net_guard/net_guard.h"
#include "lib/ascii.h"
#include "lib/http.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

// Seconds allowed for the certificate probe's connect, and then for each of its sends and
// receives.
constexpr int kCertWaitSeconds = 10;
// Only the wait between pieces of a page answer is bounded; check_url sets no overall limit.
constexpr auto kPageWait = std::chrono::seconds(20);
// Pages are read up to this many bytes and cut there (cut_body), which is enough for the title.
constexpr size_t kPageBytes = 200000;
// Counts requests: at hop 9, hop + 1 reaches 10 and the redirect is refused, so at most 9
// redirects are followed.
constexpr int kRedirectLimit = 10;

// A connected TCP socket to `address`:443 within the wait, -1 on failure.
int connect_443(const std::string& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST: the address must already be a literal IP, as net_guard resolved it, so no name
  // lookup happens here.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), "443", &hints, &found) != 0 || found == nullptr) return -1;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, &::freeaddrinfo);
  // Non-blocking only so that connect can be bounded by poll below.
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
  // A pending connect is taken as done only when the socket turns writable within the wait and
  // SO_ERROR reads 0.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    if (::poll(&p, 1, kCertWaitSeconds * 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 &&
        err == 0) {
      rc = 0;
    }
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  timeval tv{kCertWaitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // The caller owns the descriptor and must close it.
  return fd;
}

// The certificate's end (Unix seconds) after a verified handshake with `host` at `address`, nullopt on any failure.
std::optional<int64_t> certificate_end(const std::string& host, const std::string& address) {
  std::unique_ptr<SSL_CTX, decltype(&::SSL_CTX_free)> tls(SSL_CTX_new(TLS_client_method()), &::SSL_CTX_free);
  if (!tls || SSL_CTX_set_default_verify_paths(tls.get()) != 1) return std::nullopt;
  // The peer must pass verification against the system's default CA paths.
  SSL_CTX_set_verify(tls.get(), SSL_VERIFY_PEER, nullptr);
  const int fd = connect_443(address);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<SSL, decltype(&::SSL_free)> conn(SSL_new(tls.get()), &::SSL_free);
  std::optional<int64_t> end;
  in6_addr scratch{};
  // An IP literal is checked against the certificate's IP entries; a name gets SNI plus a
  // host-name check.
  const bool literal = ::inet_pton(AF_INET, host.c_str(), &scratch) == 1 || ::inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
  bool ready = conn && SSL_set_fd(conn.get(), fd) == 1;
  if (ready && literal) {
    ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(conn.get()), host.c_str()) == 1;
  } else if (ready) {
    ready = SSL_set_tlsext_host_name(conn.get(), host.c_str()) == 1 && SSL_set1_host(conn.get(), host.c_str()) == 1;
  }
  // end is set only after a successful, verified handshake. An expired certificate fails
  // verification, so it gives nullopt rather than a negative count.
  if (ready && SSL_connect(conn.get()) == 1 && SSL_get_verify_result(conn.get()) == X509_V_OK) {
    X509* cert = SSL_get1_peer_certificate(conn.get());
    if (cert != nullptr) {
      const ASN1_TIME* after = X509_get0_notAfter(cert);
      std::tm tm{};
      // notAfter is UTC, so timegm, not mktime, turns it into Unix seconds.
      if (after != nullptr && ASN1_TIME_to_tm(after, &tm) == 1) end = static_cast<int64_t>(::timegm(&tm));
      X509_free(cert);
    }
    SSL_shutdown(conn.get());
  }
  // Empties this thread's OpenSSL error queue, so this probe's failures do not show up in later
  // TLS calls.
  ERR_clear_error();
  // The SSL object is freed before its descriptor is closed.
  conn.reset();
  ::close(fd);
  return end;
}

std::optional<int64_t> ssl_days_at(const sdk::ModuleContext& ctx, const std::string& host, const std::string& address) {
  if (address.empty()) return std::nullopt;
  auto end = certificate_end(host, address);
  if (!end) return std::nullopt;
  // Rounds down: a certificate ending 1.5 days from now gives 1.
  return static_cast<int64_t>(std::floor((static_cast<double>(*end) - now_seconds(ctx)) / 86400.0));
}

// A failure of the transport named like an error type.
std::string failure_name(const qov::Error& error) {
  const auto* f = error.find<qov::http::TransportFailure>();
  // An error with no transport failure attached is reported as a bad address.
  if (f == nullptr) return "InvalidURL";
  using K = qov::http::FailureKind;
  switch (f->kind) {
    case K::timeout: return "Timeout";
    case K::refused: return "ConnectionRefused";
    case K::reset: return "ConnectionReset";
    case K::end_of_stream: return "RemoteProtocolError";
    case K::no_such_host: return "NameResolutionError";
    case K::unreachable: return "NetworkUnreachable";
    case K::cancelled: return "Cancelled";
    case K::other: break;
  }
  // An otherwise unnamed failure whose reason mentions ssl, certificate or tls, in any case, is
  // reported as SSLError.
  const std::string why = qov::ascii::lower(f->reason);
  if (why.find("ssl") != std::string::npos || why.find("certificate") != std::string::npos ||
      why.find("tls") != std::string::npos) {
    return "SSLError";
  }
  return "ConnectError";
}

// Where a redirect's Location leads from `from`.
std::string redirect_target(const qov::http::Url& from, const std::string& location) {
  const std::string lower = qov::ascii::lower(location.substr(0, 8));
  if (py::startswith(lower, "http://") || py::startswith(lower, "https://")) return location;
  // A scheme-relative "//host/p" keeps the current scheme.
  if (py::startswith(location, "//")) return from.scheme + ":" + location;
  const std::string origin = from.scheme + "://" + from.host_port;
  if (py::startswith(location, "/")) return origin + location;
  // A relative path is resolved against the current directory with the query dropped: from
  // "/a/b?x=1", "c" becomes "/a/c".
  std::string dir = from.target.substr(0, from.target.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + (dir.empty() ? "/" : dir) + location;
}

// The short record has no code, ssl_days or title, and its ms is null.
Json short_check(const std::string& url, const std::string& problem) {
  return Json{{"url", url}, {"ok", false}, {"problem", problem}, {"ms", nullptr}};
}

bool is_redirect(int status) {
  // 304 is not treated as a redirect, and any of these without a Location header ends the chain as
  // a final status.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string page_title(std::string_view body) {
  static constexpr std::string_view open = "<title>", close = "</title>";
  // Case-insensitive search that uses memchr to jump to the next '<', since both tags start with
  // it.
  auto find_ci = [](std::string_view hay, std::string_view needle, size_t from) -> size_t {
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
      if (hay[i] != '<') {
        const void* next = std::memchr(hay.data() + i, '<', hay.size() - i);
        if (next == nullptr) return std::string_view::npos;
        i = static_cast<size_t>(static_cast<const char*>(next) - hay.data());
        // After a jump, the tag may no longer fit before the end of the body.
        if (i + needle.size() > hay.size()) return std::string_view::npos;
      }
      if (qov::ascii::equal_fold(hay.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
  };
  const size_t start = find_ci(body, open, 0);
  if (start == std::string_view::npos) return {};
  const size_t end = find_ci(body, close, start + open.size());
  if (end == std::string_view::npos) return {};
  const size_t from = start + open.size();
  // The text between the first "<title>" and the next "</title>" is decoded as UTF-8 with bad
  // bytes replaced, then cut to 80 characters. A missing tag gives "".
  return py::cut(py::decode_utf8(body.substr(from, end - from), py::Errors::Replace), 80);
}

Json _ssl_days(const sdk::ModuleContext& ctx, const Json& host) {
  if (!host.is_string()) throw py::TypeError("host must be str, not " + sdk::py_type_name(host));
  const std::string h = host.get<std::string>();
  // A host with a port or a path gives null; only a bare name or address is probed.
  if (h.empty() || h.find_first_of(":/") != std::string::npos) return nullptr;
  // The handshake goes to the address net_guard approved, and any refusal reason gives null.
  const auto verdict = core::net_guard::check("https://" + h + "/");
  if (!verdict.reason.empty()) return nullptr;
  auto days = ssl_days_at(ctx, h, verdict.address);
  if (!days) return nullptr;
  return *days;
}

Json check_url(const sdk::ModuleContext& ctx, const Json& url_arg) {
  if (!url_arg.is_string()) throw py::TypeError("url must be str, not " + sdk::py_type_name(url_arg));
  std::string url = url_arg.get<std::string>();
  if (!py::startswith(url, "http")) url = "https://" + url;
  auto verdict = core::net_guard::check(url);
  if (!verdict.reason.empty()) return short_check(url, "is not a public site (" + verdict.reason + ")");
  // Kept for the certificate probe, which tests the host the user named even when redirects lead
  // elsewhere.
  const std::string first_address = verdict.address;

  // ms spans every hop, but not the certificate probe that follows.
  const auto start = ctx.now();
  std::optional<int> code;
  std::string body;
  std::string at = url;
  for (int hop = 0;; ++hop) {
    // An empty address from net_guard is reported as a failed name lookup.
    if (verdict.address.empty()) return short_check(url, "does not answer (NameResolutionError)");
    qov::http::Request req;
    req.url = at;
    req.headers = {{"User-Agent", "QovSiteCheck/1.0"}};
    req.timeout = std::chrono::milliseconds(0);
    req.idle_timeout = kPageWait;
    req.max_body = kPageBytes;
    req.cut_body = true;
    // Pins the connection to the address net_guard approved, so the request goes where the check
    // went.
    req.connect_to = verdict.address;
    auto r = qov::http::send_direct(req);
    if (!r.ok()) return short_check(url, "does not answer (" + failure_name(r.error()) + ")");
    const int status = r.value().status;
    const std::string location = r.value().header("Location");
    if (is_redirect(status) && !location.empty()) {
      if (hop + 1 >= kRedirectLimit) return short_check(url, "does not answer (TooManyRedirects)");
      auto from = qov::http::parse_url(at);
      if (!from) return short_check(url, "does not answer (InvalidURL)");
      at = redirect_target(*from, location);
      // Each redirect target is checked by net_guard again, and its address replaces the previous
      // one.
      verdict = core::net_guard::check(at);
      if (!verdict.reason.empty()) return short_check(url, "is not a public site (" + verdict.reason + ")");
      continue;
    }
    code = status;
    // A body is kept only for 2xx; any other final status leaves the title empty.
    if (status >= 200 && status < 300) body = std::move(r.value().body);
    break;
  }
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now() - start).count();

  std::string host = url;
  if (py::startswith(host, "https://")) {
    host = host.substr(8);
  } else if (py::startswith(host, "http://")) {
    host = host.substr(7);
  }
  // host keeps any ":port", and such a host skips the certificate probe below.
  host = host.substr(0, host.find('/'));
  Json ssl_days = nullptr;
  if (py::startswith(url, "https") && host.find(':') == std::string::npos) {
    if (auto days = ssl_days_at(ctx, host, first_address)) ssl_days = *days;
  }

  std::string problem;
  // Only one problem is reported, in this order: a status of 400 or more, then more than 4000 ms
  // (4321 ms gives "is slow (4.3 s)"), then fewer than 14 days of certificate. A final 3xx raises
  // no problem by itself.
  if (*code >= 400) {
    problem = "returns " + std::to_string(*code);
  } else if (ms > 4000) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(ms) / 1000.0);
    problem = std::string("is slow (") + seconds + " s)";
  } else if (!ssl_days.is_null() && ssl_days.get<int64_t>() < 14) {
    problem = "its SSL certificate runs out in " + std::to_string(ssl_days.get<int64_t>()) + " days";
  }
  return Json{{"url", url},           {"ok", problem.empty()}, {"code", *code},           {"ms", ms},
              {"ssl_days", ssl_days}, {"problem", problem},    {"title", page_title(body)}};
}

// Checks each address in cfg's "urls" with check_url. The last result for each address is stored
// in state under the address as written.
Json watch_site(const sdk::ModuleContext& ctx, const Json& cfg, const Json& state) {
  need_object(cfg, "cfg");
  need_object(state, "state");
  const Json urls = cfg.value("urls", Json(nullptr));
  // Falsy urls (missing, null or empty) give no alerts and leave the state untouched.
  if (!sdk::py_truth(urls)) return result(Json::array(), "No addresses to check.", state);
  if (!urls.is_array()) throw py::TypeError("urls must be a list, not " + sdk::py_type_name(urls));
  Json next = state;
  Json alerts = Json::array();
  std::vector<std::string> lines;
  for (const Json& u : urls) {
    if (!u.is_string()) throw py::TypeError("an address must be str, not " + sdk::py_type_name(u));
    const std::string address = u.get<std::string>();
    const Json r = check_url(ctx, u);
    // A new address counts as having been fine, so its first failure raises an alert and its first
    // success stays silent.
    bool was_ok = true;
    if (auto it = next.find(address); it != next.end() && it->is_object() && it->contains("ok")) {
      was_ok = sdk::py_truth((*it)["ok"]);
    }
    const bool ok = r["ok"].get<bool>();
    const std::string problem = r["problem"].get<std::string>();
    // Alerts only on a change, so an address that stays down is reported once.
    if (!ok && was_ok) {
      // The time is local time.
      const std::string hhmm = py::fromtimestamp(now_seconds(ctx)).strftime("%H:%M");
      alerts.push_back(alert(address + " " + problem,
                             "Checked at " + hhmm + ". Qov will tell you again when it is back."));
    } else if (ok && !was_ok) {
      alerts.push_back(alert(address + " is back", "It answers again (" + text_of(r["code"]) + ", " +
                                                       text_of(r["ms"]) + " ms)."));
    }
    // Only ok, code, ms and ssl_days are stored; the problem and title are not.
    next[address] = Json{{"ok", ok},
                         {"code", r.value("code", Json(nullptr))},
                         {"ms", r.value("ms", Json(nullptr))},
                         {"ssl_days", r.value("ssl_days", Json(nullptr))}};
    std::string line = address + ": " + (ok ? std::string("fine") : problem);
    const Json& ms = r["ms"];
    // A null or zero ms, which short records have, leaves the time out of the line.
    if (!ms.is_null() && ms.get<int64_t>() != 0) line += ", " + std::to_string(ms.get<int64_t>()) + " ms";
    lines.push_back(std::move(line));
  }
  return result(std::move(alerts), py::join("; ", lines), std::move(next));
}

}  // namespace core::assistant::watchers
