// The interpreter `python3` on PATH stands for, asked once per test program: a version manager's shim on PATH
// costs seconds a start, the interpreter behind it none of that.
#pragma once

#include <string>

namespace qov::testing {

// The file python3 runs as (sys.executable), or "python3" when it cannot be asked.
const std::string& python3_path();

}  // namespace qov::testing
