// A program run in the foreground of the user's terminal: it reads this process's standard input (and writes where
// the Options say, usually inherited), and run_foreground waits for it like run().
#pragma once

#include "lib/error.h"
#include "lib/process.h"

namespace qov::proc {

// run() with the child's standard input being this process's own; `input` must be empty.
Result<Outcome> run_foreground(const Options& options);

}  // namespace qov::proc
