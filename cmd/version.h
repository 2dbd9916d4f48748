// `qov version` and the names of the system this program was built for.
#pragma once

#include <functional>
#include <string>

namespace qov::cmd {

// The compiler that built the program ("gcc 12.2.0").
std::string buildToolchain();

// What `qov version` prints.
std::string versionText();

// A line that `qov version` prints after the version lines when not empty (an update notice). The updater sets
// it when it attaches its commands.
extern std::function<std::string()> versionNotice;

}  // namespace qov::cmd
