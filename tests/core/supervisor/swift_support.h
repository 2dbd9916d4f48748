// Shared by the Swift-half tests of the supervisor: a workspace in a temporary folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/supervisor/swift_fixes.h"
#include "tests/support/temp_dir.h"

namespace swift_test {

namespace stdfs = std::filesystem;
using qov::testing::TempDir;

// A workspace folder whose path holds none of the words the passes test for (build, data, views, models).
class Workspace : public TempDir {
 public:
  Workspace() : TempDir("qov-swiftws") {}
  std::string ws() const { return dir(); }
};

inline struct timespec mtime_of(const stdfs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mtim;
}

// Moves a file's modification time an hour back, so that a rewrite would show.
inline void age(const stdfs::path& p) {
  stdfs::last_write_time(p, stdfs::last_write_time(p) - std::chrono::hours(1));
}

inline std::vector<std::string> lines_containing(const std::vector<std::string>& lines, const std::string& part) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) out.push_back(l);
  }
  return out;
}

}  // namespace swift_test
