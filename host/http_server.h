// A small HTTP/1.1 and WebSocket server over Boost.Beast, kept behind this interface so that callers do not pull in
// Beast or Asio. Used by `qov-server serve` and by the scripted test server.
//
// Connections are read and written on a few I/O threads; handlers run on a pool of worker threads, so a handler may
// block (a module call, a database write) without stalling other connections.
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

struct Handlers {
  std::function<Response(const Request&)> http;
  // Called for WebSocket upgrade requests; when unset, upgrades are answered 404.
  std::function<UpgradeResult(const Request&)> upgrade;
  // Requests for which this returns true are answered on the I/O thread, without the hop to a worker: only for
  // handlers that never block (a health check).
  std::function<bool(const Request&)> quick;
};

struct ServerOptions {
  int io_threads = 2;
  int worker_threads = 8;
  size_t body_limit = 64u << 20;
  std::chrono::seconds idle_timeout{120};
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

  struct Impl;  // internal

 private:
  std::shared_ptr<Impl> impl_;
};

// True when `host` names a loopback address: "localhost" (any case), 127.0.0.0/8, ::1, with or without brackets.
bool is_loopback_host(std::string host);

// Percent-decoding of a path segment or query component ("+" kept as is in paths, a blank in queries).
std::string percent_decode(std::string_view text, bool plus_is_space = false);
// The query's parameters, decoded; a key given twice keeps the last value.
std::map<std::string, std::string> parse_query(std::string_view query);

// The reason phrase of a status ("Not Found").
std::string status_text(int status);

}  // namespace host::http
