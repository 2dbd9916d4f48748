// Sending one finished message through a submission server (libcurl underneath), the way a user's own mail account
// is used: the connection is always upgraded with STARTTLS and the server's certificate checked (against the roots
// of $SSL_CERT_FILE when set, else the system's) before the login, so a password never travels in the clear; a
// server that offers no STARTTLS is left at once. Once the server has greeted us, every way out (a refused login,
// sender, recipient or message, a time-out, a success) ends with QUIT.
//
// Failures come back as an Error whose text names the server and the step, with the server's own reply; never the
// password, never the message.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace qov::smtp {

struct Server {
  std::string host;
  int port = 587;
};

// The account to log in with (AUTH PLAIN, else AUTH LOGIN, as the server offers them). An empty user logs in not.
struct Login {
  std::string user;
  std::string password;
};

// The envelope: the bare sender address and the bare recipient addresses. An address holding a blank, a control
// character or an angle bracket is refused before anything is sent.
struct Envelope {
  std::string from;
  std::vector<std::string> to;
};

// Sends `message` (header block, empty line, body; line ends LF or CRLF, sent as CRLF with leading dots doubled).
// `timeout` bounds the connection's set-up and each later wait on the server.
Status send(const Server& server, const Login& login, const Envelope& envelope, std::string_view message,
            std::chrono::milliseconds timeout);

}  // namespace qov::smtp
