// The qov program's entry.
#pragma once

#include <string>
#include <vector>

namespace qov::cmd {

// Execute (cmd/root.h) for the program itself, which ends right after: the command tree is left to the end of the
// process rather than taken apart.
int ExecuteProgram(const std::vector<std::string>& args);

}  // namespace qov::cmd
