// Captures this process's standard output at the file-descriptor level: everything written to descriptor 1 (by
// printf, std::cout or a child that inherited it) while the capture runs is collected in memory.
#pragma once

#include <string>
#include <thread>

#include "lib/error.h"

namespace qov::cmd {

class StdoutCapture {
 public:
  StdoutCapture() = default;
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Makes a pipe's write end the process's standard output and starts draining it.
  qov::Status start();
  // Restores the real standard output and returns what was written. A child that still holds the pipe open does
  // not keep this waiting: what was written until now is returned.
  std::string finish();

 private:
  int saved_ = -1;
  int read_ = -1;
  int wake_[2] = {-1, -1};
  std::thread reader_;
  std::string buffer_;
};

}  // namespace qov::cmd
