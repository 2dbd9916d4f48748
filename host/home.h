// The runtime home: where the host keeps server.json, keys/ and data/.
#pragma once

#include <filesystem>

namespace host {

// QOV_HOME when it is set and not empty; else `.qov` in the user's home folder (HOME, then the password
// database); else the relative folder `.qov`.
std::filesystem::path runtime_home();

// Creates `dir` (and its parents) when missing and sets it to `mode`; false when that fails.
bool ensure_private_dir(const std::filesystem::path& dir, unsigned mode = 0700);

}  // namespace host
