// A real submission server for tests of mail sending: Debian's aiosmtpd (python3-aiosmtpd) under Debian's python3,
// driven by tests/support/smtp_sink.py on 127.0.0.1 and a free port. It requires STARTTLS (a certificate for
// 127.0.0.1 from a test authority of its own) and a login before it takes mail, spools every message with its
// envelope, refuses any recipient whose local part is "refuse", and logs each session's steps (connect, ehlo,
// starttls, auth-ok, auth-fail, mail, rcpt, rcpt-refused, data, quit, closed). Started by the constructor (which
// waits until it accepts connections) and stopped, with its whole process group, when the object goes, pass or fail.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/temp_dir.h"

namespace qov::testing {

class SmtpSink {
 public:
  struct Options {
    std::string user = "mailer@acme.test";
    std::string password = "s3cret pass";
    bool starttls = true;  // false: the server offers no STARTTLS (and so takes no login and no mail)
  };
  SmtpSink() : SmtpSink(Options{}) {}
  explicit SmtpSink(Options options);
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int port() const { return port_; }
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  // The test authority's certificate (PEM file): SSL_CERT_FILE points a client at it.
  std::string ca_file() const { return dir_.file("ca.pem"); }

  // The messages taken so far, oldest first: {"mail_from", "rcpt_tos", "data"}.
  std::vector<qov::Json> messages() const;
  // The session steps logged so far, in order, without the peer ports (the readiness probe left out).
  std::vector<std::string> events() const;
  // Waits (up to `wait`) until the events hold `event` `count` times; the events then.
  std::vector<std::string> wait_for_event(const std::string& event, size_t count = 1,
                                          std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

 private:
  Options options_;
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qov::testing
