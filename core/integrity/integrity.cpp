#include "core/integrity/integrity.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "lib/fs.h"
#include "lib/py/errors.h"

namespace core::integrity {

namespace fs = std::filesystem;

namespace {

std::mutex mu;
// path -> digest, in the order of PROTECTED_FILES.
std::vector<std::pair<std::string, std::string>> baseline_hashes;

// Python's wording: "[Errno 13] Permission denied: '/srv/core/auth.py'".
[[noreturn]] void throw_os_error(int err, const fs::path& path) {
  std::string message = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() + "'";
  if (err == EACCES || err == EPERM) throw py::PermissionError(message);
  throw py::OSError(message);
}

}  // namespace

std::string _hash_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) throw_os_error(ec.value(), path);
  if (!fs::exists(st)) return std::string(kMissing);
  if (fs::is_directory(st)) throw_os_error(EISDIR, path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (err == ENOENT) return std::string(kMissing);
    throw_os_error(err ? err : EIO, path);
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw_os_error(EIO, path);
  return qov::fs::sha256_hex(buffer.str());
}

Json generate_baseline(const fs::path& server_root) {
  std::vector<std::pair<std::string, std::string>> fresh;
  for (auto rel : PROTECTED_FILES) {
    std::string digest;
    try {
      digest = _hash_file(server_root / rel);
    } catch (const std::exception&) {
      digest = std::string(kUnreadable);
    }
    fresh.emplace_back(std::string(rel), std::move(digest));
  }
  Json out = Json::object();
  for (const auto& [path, digest] : fresh) out[path] = digest;
  std::lock_guard lock(mu);
  baseline_hashes = std::move(fresh);
  return out;
}

std::vector<std::string> verify_integrity(const fs::path& server_root) {
  std::vector<std::pair<std::string, std::string>> recorded;
  {
    std::lock_guard lock(mu);
    recorded = baseline_hashes;
  }
  std::vector<std::string> changed;
  for (const auto& [path, digest] : recorded) {
    std::string now;
    try {
      now = _hash_file(server_root / path);
    } catch (const std::exception&) {
      now = std::string(kUnreadable);
    }
    if (digest == kUnreadable || now == kUnreadable || now != digest) changed.push_back(path);
  }
  return changed;
}

Json baseline() {
  std::lock_guard lock(mu);
  Json out = Json::object();
  for (const auto& [path, digest] : baseline_hashes) out[path] = digest;
  return out;
}

void reset_baseline_for_testing() {
  std::lock_guard lock(mu);
  baseline_hashes.clear();
}

}  // namespace core::integrity
