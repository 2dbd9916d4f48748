// Small blocking HTTP and WebSocket clients for tests of servers that run on loopback (the host, the scripted
// server). They send exactly what they are told, so tests can also send what a well-behaved client would not.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace qov::testing {

struct ProbeAnswer {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  qov::Json json() const;  // the body as JSON (discarded value when it does not parse)
};

// Sends one request to 127.0.0.1:`port`. A "host" header is added only when `headers` has none; pass
// {"host", ""} to send none at all. Throws std::runtime_error when no answer arrives.
ProbeAnswer http_request(int port, const std::string& method, const std::string& target, const std::string& body = {},
                         const std::map<std::string, std::string>& headers = {}, int timeout_ms = 30000);

// A WebSocket client connection.
class WsProbe {
 public:
  // Connects and upgrades; a refused upgrade throws std::runtime_error (ws_upgrade_status() tells the status).
  // `timeout_ms` bounds the connection's whole life, every read included.
  WsProbe(int port, const std::string& target, const std::map<std::string, std::string>& headers = {},
          int timeout_ms = 60000);
  ~WsProbe();
  WsProbe(const WsProbe&) = delete;
  WsProbe& operator=(const WsProbe&) = delete;

  void send(const std::string& text);
  // The next text message, or nullopt when the connection ended (see close_code()/dropped()).
  std::optional<std::string> read();
  // Reads every message up to the end of the connection.
  std::vector<std::string> read_all();
  // After read() returned nullopt: the close code received (1005 when the frame had none), or nullopt when the
  // connection ended without a close frame.
  std::optional<int> close_code() const { return close_code_; }
  void close(int code = 1000);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::optional<int> close_code_;
};

// Tries an upgrade and returns the HTTP status of a refusal, or 101 when it was accepted (then closes).
int ws_upgrade_status(int port, const std::string& target, const std::map<std::string, std::string>& headers = {});

}  // namespace qov::testing
