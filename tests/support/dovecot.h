// A real IMAP server for tests: Debian's dovecot (dovecot-imapd) run in the foreground with a configuration of its
// own in a temporary folder: one user from a passwd file, Maildir storage in that folder, a plain port (STARTTLS
// offered) and a TLS port on 127.0.0.1, with a certificate for 127.0.0.1 signed by a test authority. Mail is put in
// with `doveadm save`; flags are read with `doveadm fetch`. Started by the constructor (which waits until both ports
// accept connections) and stopped, with its whole process group, when the object goes, pass or fail.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qov::testing {

class Dovecot {
 public:
  // Whether dovecot is installed here (tests skip, saying so, when it is not).
  static bool installed();

  Dovecot(const std::string& user = "alice", const std::string& password = "secret pass\"word");
  ~Dovecot();
  Dovecot(const Dovecot&) = delete;
  Dovecot& operator=(const Dovecot&) = delete;

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  int plain_port() const { return plain_port_; }
  int tls_port() const { return tls_port_; }
  // The test authority's certificate file (PEM): point SSL_CERT_FILE at it to trust the server.
  std::string ca_file() const { return dir_.file("ca.pem"); }

  // Stores a raw message in INBOX (doveadm save).
  void save(const std::string& raw) const;
  // "uid flags" lines of every INBOX message (doveadm fetch).
  std::string flags() const;

 private:
  std::string doveadm(const std::vector<std::string>& args, const std::string& input) const;

  TempDir dir_;
  std::string user_, password_;
  int plain_port_ = 0, tls_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qov::testing
