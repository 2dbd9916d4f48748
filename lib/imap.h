// A small IMAP client: one connection, tagged commands, answers read with their literals ({n} followed by n bytes)
// kept apart, so a fetched message of any bytes comes back whole. Every wait on the server (connecting, the TLS
// handshake, each read and write) is bounded by `wait`.
//
// TLS verifies the server's chain against the trusted roots ($SSL_CERT_FILE when set) and its name (or IP address).
// Without `tls` the client takes STARTTLS when the server offers it and sends LOGIN in the clear only to a loopback
// address. LOGIN's arguments go as quoted strings, `\` and `"` escaped; CR, LF or NUL in them is refused before
// anything is sent.
//
// Failures throw qov::imap::Failure, a py::Exception whose type() names its kind: "TimeoutError",
// "NameResolutionError", "ConnectionError", "SSLError", "IMAPError" (the server refused a command or answered
// BAD) or "ProtocolError" (an answer that does not read as IMAP).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/py/errors.h"

namespace qov::imap {

class Failure : public py::Exception {
 public:
  Failure(std::string kind, const std::string& message) : py::Exception(message), kind_(std::move(kind)) {}
  const char* type() const noexcept override { return kind_.c_str(); }

 private:
  std::string kind_;
};

struct Endpoint {
  std::string host;
  int port = 993;
  bool tls = true;  // TLS from the first byte
  std::chrono::milliseconds wait{30000};
};

// One answer line of the server with its literals: `line` holds the text with each literal's bytes left out (its
// "{n}" marker stays), `literals` the literals in order.
struct Response {
  std::string line;
  std::vector<std::string> literals;
};

enum class Outcome { ok, no, bad };

// What a tagged command brought: the untagged answers before the tagged one, and the tagged one's outcome and text.
struct Reply {
  Outcome outcome = Outcome::ok;
  std::string text;  // what follows "OK", "NO" or "BAD" in the tagged line
  std::vector<Response> untagged;
};

class Client {
 public:
  // Connects, reads the greeting, and on a plain connection takes STARTTLS when the server offers it.
  explicit Client(const Endpoint& endpoint);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends `command` (without tag and line end) and reads up to its tagged answer.
  Reply command(std::string_view command);
  // LOGIN; a refusal (NO or BAD) is an "IMAPError" carrying the server's text.
  void login(const std::string& user, const std::string& password);
  // Whether the connection is encrypted (TLS from the start or after STARTTLS).
  bool encrypted() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `text` as an IMAP quoted string; an "IMAPError" for CR, LF or NUL.
std::string quoted(std::string_view text);

// The untagged answers of `reply` named `name` (case-insensitive): "* SEARCH 1 2" is named SEARCH, "* 5 EXISTS"
// EXISTS and "* 5 FETCH (...)" FETCH.
std::vector<const Response*> untagged_named(const Reply& reply, std::string_view name);
// The number of "* <n> <name>" (its n), or "* <name> <n>" when the number follows.
std::string_view untagged_number(const Response& response);

}  // namespace qov::imap
