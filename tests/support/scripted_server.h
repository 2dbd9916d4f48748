// A scripted HTTP and WebSocket server for tests of the command line: canned answers per method and path, scripted
// WebSocket event sequences with their close, and a journal of every request. It listens on 127.0.0.1 on a free
// port and serves on its own threads. It is a test double, never part of qov-server.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace qov::testing {

// One request as the server saw it. Header names are lower case.
struct Recorded {
  std::string method, path, query, body;
  std::map<std::string, std::string> headers;
};

// A canned answer. The body is sent as is; the content type is JSON unless `headers` sets another.
struct Reply {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
};

// A canned answer of `status` with `body`; one whose body is `body` written as JSON.
inline Reply reply(int status, std::string body) { return Reply{status, std::move(body), {}}; }
inline Reply json_reply(const qov::Json& body, int status = 200) { return Reply{status, body.dump(), {}}; }

// What a WebSocket upgrade at a scripted path gets: the messages in order (each after `gap`), then the end.
struct WsScript {
  std::vector<std::string> messages;
  std::optional<int> close_code = 1000;  // nullopt: a close frame without a code (the client sees 1005)
  bool drop = false;                     // end the TCP connection without a close frame
  std::chrono::milliseconds gap{0};
  // Wait until the client has sent this many messages before sending the script (for request/answer feeds).
  size_t await_messages = 0;
  // Keep the connection open after the messages, until the client closes it or the server stops.
  bool hold = false;
};

class ScriptedServer {
 public:
  // `workers`: how many requests are answered at once.
  explicit ScriptedServer(int workers = 4);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>"
  std::string ws_url() const;    // "ws://127.0.0.1:<port>"

  // `path` is matched against the request path without its query: exactly, or as a prefix when it ends in "*".
  // An exact match wins over a prefix, a longer prefix over a shorter one; a method of "*" matches any method.
  // Registering the same method and path again replaces the earlier answer.
  void on(const std::string& method, const std::string& path, Reply reply);
  void on(const std::string& method, const std::string& path, std::function<Reply(const Recorded&)> handler);
  // A WebSocket upgrade at `path` (matched as above) runs `script`.
  void on_ws(const std::string& path, WsScript script);

  // Every HTTP request and WebSocket upgrade, in the order they arrived.
  std::vector<Recorded> journal() const;
  // Forgets the requests so far (the journal and requests() start again).
  void clear_journal();
  // The requests of one method and path (exact path), in order.
  std::vector<Recorded> requests(const std::string& method, const std::string& path) const;
  // Text messages that clients sent on WebSocket connections opened at `path` (exact path).
  std::vector<std::string> ws_received(const std::string& path) const;

  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qov::testing
