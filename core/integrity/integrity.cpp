#include "core/integrity/integrity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"
#include "lib/py/repr.h"

namespace core::integrity {

namespace fs = std::filesystem;

namespace {

std::mutex mu;
// path -> digest, in the order of PROTECTED_FILES.
std::vector<std::pair<std::string, std::string>> baseline_hashes;

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string _hash_file(const fs::path& path) {
  // As Python's open(path, "rb").read(): a folder opens on Linux, so it is refused after the open, as Python does.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::string(kMissing);
    py::raise_os_error(err, path);
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) py::raise_os_error(errno, path);
  if (S_ISDIR(st.st_mode)) py::raise_os_error(EISDIR, path);
  std::string bytes;
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      py::raise_os_error(errno, path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return qov::fs::sha256_hex(bytes);
}

Json generate_baseline(const fs::path& server_root) {
  // The new map replaces the old one before the first read, so a read failure leaves the entries taken so far.
  {
    std::lock_guard lock(mu);
    baseline_hashes.clear();
  }
  for (auto rel : PROTECTED_FILES) {
    std::string digest = _hash_file(server_root / rel);
    std::lock_guard lock(mu);
    baseline_hashes.emplace_back(std::string(rel), std::move(digest));
  }
  return baseline();
}

std::vector<std::string> verify_integrity(const fs::path& server_root) {
  std::vector<std::pair<std::string, std::string>> recorded;
  {
    std::lock_guard lock(mu);
    recorded = baseline_hashes;
  }
  std::vector<std::string> changed;
  for (const auto& [path, digest] : recorded) {
    if (_hash_file(server_root / path) != digest) changed.push_back(path);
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
