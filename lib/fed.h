// A program started at once whose standard input is written later, while it runs: a caller starts the programs it
// will need before it knows what to tell them, so that their start is over when it does.
#pragma once

#include <future>
#include <string_view>

#include "lib/error.h"
#include "lib/process.h"

namespace qov::proc {

// run() on a thread of its own, the child reading what feed() sends until finish() (or the destructor) ends its
// input. `input` must be unset. The destructor ends the input and waits for the child.
class FedRun {
 public:
  explicit FedRun(Options options);
  ~FedRun();
  FedRun(const FedRun&) = delete;
  FedRun& operator=(const FedRun&) = delete;

  // Writes all of `data` to the child's standard input; false when the child no longer reads it (it ended, or
  // never started) or the input was ended.
  bool feed(std::string_view data);
  // Ends the input and waits for the child: what run() would give. Once only.
  Result<Outcome> finish();

 private:
  int input_ = -1;
  std::future<Result<Outcome>> done_;
};

}  // namespace qov::proc
