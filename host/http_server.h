// A small HTTP/1.1 and WebSocket server over Boost.Beast, kept behind this interface so that callers do not pull in
// Beast or Asio. Used by `qov-server serve` and by the scripted test server.
//
// Connections are read and written on a few I/O threads; handlers run on a pool of worker threads, so a handler may
// block (a module call, a database write) without stalling other connections.
//
// Every other program of the computer can reach a loopback server, so the server keeps what a stranger can make it
// hold bounded: a request's head has a size limit and a few seconds to arrive; its body is read only after the
// `admit` handler has seen the head (and chosen how large a body this request may carry and how long it may take);
// the bodies being read or handled at once share one budget; open connections are capped (the connection that has
// waited longest for a head or a body gives way to a new one); a request with two Host headers is refused; and
// a WebSocket client that stops reading is dropped once its send queue is full. A malformed or oversized request
// is answered (400, 413, 414 or 431) and the connection closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "sdk/http_request.h"

namespace host::http {

using Request = sdk::http::Request;

struct Response {
  int status = 200;
  std::string body;
  // "content-type" defaults to application/json when not set here.
  std::map<std::string, std::string> headers;
};

// One accepted WebSocket connection. Every method may be called from any thread; sends are queued in order.
class WebSocket {
 public:
  virtual ~WebSocket() = default;
  virtual void send_text(std::string message) = 0;
  // Sends a close frame with `code` (no code at all when nullopt) after the queued messages, then ends.
  virtual void close(std::optional<uint16_t> code = 1000, std::string reason = {}) = 0;
  // Ends the TCP connection after the queued messages, without a close frame.
  virtual void drop() = 0;
  virtual bool is_open() const = 0;
  virtual uint64_t id() const = 0;
};

struct WebSocketHandlers {
  std::function<void(const std::shared_ptr<WebSocket>&)> on_open;
  std::function<void(const std::shared_ptr<WebSocket>&, const std::string& text)> on_message;
  // Called once when the connection ends, whoever ended it.
  std::function<void(const std::shared_ptr<WebSocket>&)> on_close;
};

// What an upgrade request gets: a refusal (sent as a plain HTTP answer) or the handlers of the accepted socket.
using UpgradeResult = std::variant<Response, WebSocketHandlers>;

// What to do with a request whose head has arrived, decided before its body is read.
struct Admission {
  // When set, the answer: the body is never read, and the connection closes after the answer.
  std::optional<Response> refusal;
  // The largest body this request may carry; a larger one is answered 413 without being read.
  size_t body_limit = 0;
  // How long the body may take to arrive once the head is read; zero: ServerOptions::idle_timeout.
  std::chrono::milliseconds body_timeout{0};
};

struct Handlers {
  std::function<Response(const Request&)> http;
  // Called for WebSocket upgrade requests; when unset, upgrades are answered 404.
  std::function<UpgradeResult(const Request&)> upgrade;
  // Offered each request (its body read) on the I/O thread first: an answer it gives goes out at once, without
  // the hop to a worker and back; nothing hands the request to `http` on a worker. It must never block, so it
  // answers only what needs no more than memory (a health check).
  std::function<std::optional<Response>(const Request&)> quick;
  // Called on the I/O thread with the head of every request (its body still empty), so it must not block. When
  // unset, every request may carry up to ServerOptions::body_limit.
  std::function<Admission(const Request& head)> admit;
};

struct ServerOptions {
  int io_threads = 2;
  int worker_threads = 8;
  size_t body_limit = 64u << 20;   // the largest body of any request
  size_t body_budget = 256u << 20;  // all the bodies being read or handled at once; a request beyond it gets 503
  size_t header_limit = 16u << 10;  // request line and headers together; beyond it 431
  size_t target_limit = 8u << 10;   // the request target; beyond it 414
  size_t max_headers = 100;         // beyond it 431
  // How long a request's head may take to arrive, counted from the connection's start or from the previous answer
  // (so also how long an idle keep-alive connection stays open).
  std::chrono::milliseconds head_timeout{5000};
  std::chrono::seconds idle_timeout{120};  // how long a body may take to arrive, or an answer to leave
  // Open connections (HTTP and WebSocket); 0: from the open-file limit, at most 4096.
  size_t max_connections = 0;
  size_t ws_queue_limit = 16u << 20;   // bytes waiting to go out on one WebSocket; beyond it the client is dropped
  size_t ws_message_limit = 1u << 20;  // the largest message a WebSocket client may send
  std::string server_name = "qov";
};

// A failure to listen; `in_use` tells an address already taken from other failures.
class ListenError : public std::runtime_error {
 public:
  ListenError(const std::string& message, bool in_use) : std::runtime_error(message), in_use(in_use) {}
  bool in_use;
};

class Server {
 public:
  explicit Server(Handlers handlers, ServerOptions options = {});
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on `address` (an IP address text) and `port` (0: a free port); returns the port. May be called more
  // than once (127.0.0.1 and ::1 on one port). Throws ListenError.
  int listen(const std::string& address, int port);
  // Starts the I/O threads; connections are accepted from then on.
  void start();
  // Stops accepting, ends every connection and joins the threads. Waits for running handlers.
  void stop();

  // Open connections right now (HTTP and WebSocket), and the cap in force once started.
  size_t connection_count() const;
  size_t connection_cap() const;

  struct Impl;  // internal

 private:
  std::shared_ptr<Impl> impl_;
};

// True when `host` names a loopback address: "localhost" (any case), 127.0.0.0/8, ::1, with or without brackets.
bool is_loopback_host(std::string host);

// An IP address text in the form a listener takes: an IPv4 address given in its IPv6-mapped form becomes the IPv4
// address, and IPv6 addresses are written in their shortest form. Text that is no address comes back unchanged.
std::string canonical_address(const std::string& address);

// Percent-decoding of a path segment or query component ("+" kept as is in paths, a blank in queries).
std::string percent_decode(std::string_view text, bool plus_is_space = false);
// The query's parameters, decoded; a key given twice keeps the last value.
std::map<std::string, std::string> parse_query(std::string_view query);

// The user id of the program at the other end of a loopback TCP connection, asked of the kernel (Linux); nothing
// where the system cannot tell.
std::optional<unsigned> peer_uid(const Request& request);

// Raises the soft limit of open files to the hard limit; returns the soft limit in force afterwards.
size_t raise_open_file_limit();

// The reason phrase of a status ("Not Found").
std::string status_text(int status);

}  // namespace host::http
