// Sending one plain-text mail through an SMTP server (libcurl underneath).
#pragma once

#include <chrono>
#include <string>

#include "lib/error.h"

namespace qov::mail {

struct Message {
  std::string from;
  std::string to;
  std::string subject;
  std::string body;  // plain text; line ends become CRLF
};

// An account on the mail server; an empty user means none.
struct Login {
  std::string user;
  std::string password;
};

// Sends `message` through the server at `server` ("smtp://host:port", or "smtps://..." for TLS from the start;
// STARTTLS is used when the server offers it). An address or subject holding a line break is refused before
// anything is sent; a failure names the server and the reason, never the message. With a login, a server other
// than this computer must take TLS (STARTTLS or smtps), so that the password never travels in the clear.
Status send(const std::string& server, const Message& message, std::chrono::milliseconds timeout,
            const Login& login = {});

}  // namespace qov::mail
