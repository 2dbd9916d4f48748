/*
 * Finds the runtime home folder from the environment, then the password database, and creates
 * private folders in it.
 */
#include "host/home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace host {

std::filesystem::path runtime_home() {
  if (const char* env = std::getenv("QOV_HOME"); env != nullptr && *env != '\0') return env;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".qov";
  }
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return std::filesystem::path(pw->pw_dir) / ".qov";
  }
  return ".qov";
}

bool ensure_private_dir(const std::filesystem::path& dir, unsigned mode) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // chmod runs even when the folder already existed, so an existing folder with wider rights is
  // narrowed; parents created along the way keep the default mode.
  return ::chmod(dir.c_str(), static_cast<mode_t>(mode)) == 0;
}

}  // namespace host
