// HTTP client: one process-wide transport over libcurl.
//
// Every request of the program goes through `Transport::instance()` (or the free functions below, which use it).
// The transport has a per-call time-out, trusts the certificates of $SSL_CERT_FILE when that is set, sends the caller's headers and a body for any method (GET and DELETE
// included), never follows redirects, and runs a list of hooks: a before-send hook may edit the request (the
// server client adds its credentials there), an after-answer hook sees the request and its result (call
// recording). `send_direct` skips the hooks: it is the plain transport underneath.
//
// A failure before any answer is a qov::Error carrying a `TransportFailure` payload whose `kind` says what
// happened (time-out, refused, reset, end of stream, no such host, unreachable, other). An answer of any status
// is a success at this level; what a status means is the caller's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace qov::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;  // sent for any method when set, also when empty
  std::chrono::milliseconds timeout{30000};  // whole call; zero or less means no limit
  // Each wait on the connection: when set, the call fails once the answer stalls (under one byte a second for this
  // long, rounded up to whole seconds), however long a steady transfer takes; it also bounds the connection's
  // set-up when `timeout` sets no limit. Zero or less: none.
  std::chrono::milliseconds idle_timeout{0};
  std::size_t max_body = std::size_t{64} << 20;  // an answer body larger than this fails the call
  // Keep only the first `max_body` bytes of a larger body and end the call there as a success (nothing more is read).
  bool cut_body = false;
  // When set, the connection goes to this IP address whatever the host name resolves to; the URL's host still names
  // the server for TLS and the Host header (a request pinned to an address a guard has approved).
  std::string connect_to;
  // A stop requested on this token aborts the transfer (within about a second); the call then fails with
  // FailureKind::cancelled.
  std::stop_token stop;
  // When set, sees each piece of the answer body as it arrives (a streamed answer); the body is still collected.
  std::function<void(std::string_view)> on_data;

  // The value of the first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // Replaces every header of that name by one with this value.
  void set_header(std::string_view name, std::string value);
};

// Receives the bytes of an answer body that its caller reads (see Response::read_body).
class BodyObserver {
 public:
  virtual ~BodyObserver() = default;
  virtual void on_read(std::string_view bytes) = 0;
};

struct Response {
  int status = 0;
  std::string reason;  // the status line's reason phrase ("Not Found"); empty when the answer gave none (HTTP/2)
  Headers headers;
  std::string body;
  // Set by an after-answer hook that wants to see what the caller reads of the body.
  std::shared_ptr<BodyObserver> observer;

  // The value of the first header of that name (case-insensitive), or empty text.
  std::string header(std::string_view name) const;
  // The body, marked as read by the caller: an observer sees the bytes once. Code that only looks at the status
  // leaves the body unread.
  const std::string& read_body() const;

 private:
  mutable bool read_ = false;
};

enum class FailureKind { timeout, refused, reset, end_of_stream, no_such_host, unreachable, cancelled, other };
std::string_view to_string(FailureKind kind);

// Payload of a transport failure (no answer arrived).
struct TransportFailure : ErrorPayload {
  FailureKind kind = FailureKind::other;
  std::string method;
  std::string url;
  std::string reason;  // the lower-level text, e.g. "connection refused"
  TransportFailure(FailureKind k, std::string m, std::string u, std::string r)
      : kind(k), method(std::move(m)), url(std::move(u)), reason(std::move(r)) {}
};

// Payload of a download whose answer was not a success.
struct StatusFailure : ErrorPayload {
  int status = 0;
  explicit StatusFailure(int s) : status(s) {}
};

// A parsed absolute URL. `host` has no brackets (an IPv6 address is bare); `port` is empty when the URL has none;
// `host_port` is the URL's authority as written after the user part ("127.0.0.1:47800", "[::1]:80", "example.com");
// `target` is the path with its query ("/a/b?x=1"), "/" when the URL has no path.
struct Url {
  std::string scheme;
  std::string host;
  std::string port;
  std::string host_port;
  std::string target;
};
std::optional<Url> parse_url(std::string_view url);

// The standard reason phrase of an HTTP status ("Not Found" for 404), for answers that carried none; empty for a
// status without one.
std::string_view standard_reason(int status);

// True for "localhost" in any case and for IP addresses in 127.0.0.0/8 or ::1. Names are never resolved.
bool is_loopback_host(std::string_view host);

// Hooks on the transport. Both members are optional.
struct Hook {
  // Runs before the request is sent; may add or change headers.
  std::function<void(Request&)> before_send;
  // Runs after the call with the request as sent and its result (an answer or a failure); may attach an observer.
  std::function<void(const Request&, Result<Response>&)> after_answer;
};

class Transport {
 public:
  using HookId = std::uint64_t;

  static Transport& instance();

  // Sends the request through the hooks.
  Result<Response> send(const Request& request);
  // Sends the request as it is, without hooks.
  Result<Response> send_direct(const Request& request);

  // Streams the answer body of a GET into `path` (through a temporary sibling renamed at the end; nothing is left
  // behind on failure). A status other than 2xx fails with a StatusFailure payload; a body over `max_bytes` fails.
  // Returns the number of bytes written. Runs the before-send hooks; after-answer hooks see an empty body.
  Result<std::uint64_t> download(const Request& request, const std::filesystem::path& path,
                                 std::uint64_t max_bytes);

  HookId add_hook(Hook hook);
  void remove_hook(HookId id);

  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

 private:
  Transport();
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Shorthands on the process-wide transport.
Result<Response> send(const Request& request);
Result<Response> send_direct(const Request& request);
Result<std::uint64_t> download(const std::string& url, const std::filesystem::path& path,
                               std::chrono::milliseconds timeout,
                               std::uint64_t max_bytes = std::uint64_t{2} << 30);

}  // namespace qov::http
