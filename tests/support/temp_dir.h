// Temporary folders for tests: TempDir, a fresh folder removed with everything in it when the object goes, and
// TempHome, a TempDir that is also the runtime home (QOV_HOME points at it, and QOV_PORT and QOV_DEFAULT_PORT are
// unset, while it lives).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/scoped_env.h"

namespace qov::testing {

class TempDir {
 public:
  // The folder's name starts with `prefix` (never a name the modules skip, such as build or data).
  explicit TempDir(const std::string& prefix = "qov-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder: " + tmpl);
    path_ = std::filesystem::canonical(tmpl);
    dir_ = path_.string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  std::filesystem::path operator/(const std::string& relative) const { return path_ / relative; }
  std::string file(const std::string& relative) const { return (path_ / relative).string(); }

  // Writes `text` to `relative`, making its folders.
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
  }
  // The file's bytes, or empty text when it cannot be read.
  std::string read(const std::string& relative) const {
    std::ifstream in(path_ / relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path path_;
  std::string dir_;
};

class TempHome : public TempDir {
 public:
  explicit TempHome(const std::string& prefix = "qov-home") : TempDir(prefix) {
    home_.emplace("QOV_HOME", dir());
    port_.emplace("QOV_PORT", std::nullopt);
    default_port_.emplace("QOV_DEFAULT_PORT", std::nullopt);
  }
  ~TempHome() {
    default_port_.reset();
    port_.reset();
    home_.reset();
  }

  // server.json of a server on `port` whose process is `pid`.
  void write_runtime(int port, long long pid) const {
    write("server.json", "{\"service\":\"qov-server\",\"port\":" + std::to_string(port) +
                             ",\"pid\":" + std::to_string(pid) +
                             ",\"started_at\":\"2026-01-01T00:00:00Z\",\"instance\":\"abc\",\"owner\":\"qov\"}");
  }

 private:
  std::optional<ScopedEnv> home_;
  std::optional<ScopedEnv> port_;
  std::optional<ScopedEnv> default_port_;
};

}  // namespace qov::testing
