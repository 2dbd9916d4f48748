// WebSocket client (ws:// and wss://).
//
// A Connection reads messages on its own I/O thread into a small inbox, so `read` can wait with a time-out and
// the connection stays usable after one expires. Writes may come from any thread; they are serialised inside.
// How a connection ended is told by the error of the read that found the end, which carries a `CloseFailure`:
// a close frame with a code (1000 normal, 1011, ...), a close frame without a code (reported as 1005, as the
// protocol names it), or a connection that dropped without any close frame (reported as 1006).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/http.h"

namespace qov::ws {

inline constexpr int kCloseNormal = 1000;
inline constexpr int kCloseNoStatus = 1005;   // a close frame that carried no code
inline constexpr int kCloseAbnormal = 1006;   // the connection ended without a close frame

struct Message {
  std::string data;
  bool binary = false;
};

// Payload of the error that ends reading.
struct CloseFailure : ErrorPayload {
  int code = kCloseAbnormal;
  std::string reason;       // the close frame's reason text, or what failed underneath
  bool close_frame = false;  // a close frame arrived from the peer (also true for 1005)
  bool local = false;        // this side dropped the connection
  CloseFailure(int c, std::string r, bool frame, bool loc)
      : code(c), reason(std::move(r)), close_frame(frame), local(loc) {}
};

// Payload of a handshake that the server answered with an HTTP status instead of switching protocols.
struct HandshakeFailure : ErrorPayload {
  int status = 0;
  std::string body;
  HandshakeFailure(int s, std::string b) : status(s), body(std::move(b)) {}
};

// Payload of a read that found no message before its time-out (the connection stays open).
struct ReadTimeout : ErrorPayload {};

// "normal", "no status", "internal server error", ... for a close code; empty for codes without a name.
std::string_view close_code_name(int code);

class Connection {
 public:
  // Opens the connection and runs the handshake, sending `headers` with the upgrade request. The time-out covers
  // the connect and the handshake. Network failures carry an http::TransportFailure payload (refused, ...).
  static Result<std::unique_ptr<Connection>> dial(const std::string& url, const http::Headers& headers = {},
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~Connection();  // drops the connection if it is still open
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The next message; blocks until one arrives or reading ended (then every call returns the ending error).
  Result<Message> read();
  // Same, but gives up after `timeout` with a ReadTimeout payload; later reads still work.
  Result<Message> read_for(std::chrono::milliseconds timeout);

  // Sends one text (or binary) message. Safe from any thread.
  Status write_text(std::string_view data);
  Status write_binary(std::string_view data);

  // Starts the closing handshake with `code` and waits until the close frame is written.
  Status close(int code = kCloseNormal, std::string_view reason = {});
  // Ends the network connection at once, without a closing handshake; a waiting read fails.
  void drop();

 private:
  struct Impl;
  explicit Connection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qov::ws
