// A real SMTP server for tests: Debian's aiosmtpd (python3-aiosmtpd) on 127.0.0.1 and a free port, keeping every
// mail it takes in a maildir of its own. Started by the constructor (which waits until it accepts connections) and
// stopped, with its whole process group, when the object goes, pass or fail.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace qov::testing {

class SmtpCatcher {
 public:
  SmtpCatcher();
  ~SmtpCatcher();
  SmtpCatcher(const SmtpCatcher&) = delete;
  SmtpCatcher& operator=(const SmtpCatcher&) = delete;

  int port() const { return port_; }
  std::string url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  // The raw mails taken so far, oldest first.
  std::vector<std::string> mails() const;
  // Waits (up to `wait`) until at least `count` mails have come and returns them all.
  std::vector<std::string> wait_for(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(30)) const;

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qov::testing
