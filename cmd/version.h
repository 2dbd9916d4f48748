// `qov version` and the names of the system this program was built for.
#pragma once

#include <string>

namespace qov::cmd {

// The compiler that built the program ("gcc 12.2.0").
std::string buildToolchain();

// What `qov version` prints: six lines, nothing from the network.
std::string versionText();

}  // namespace qov::cmd
