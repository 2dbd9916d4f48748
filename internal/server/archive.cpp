// Server archives: the version in an archive's name, and unpacking one into a new copy of the server folder.
#include "internal/server/bootstrap.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/fs.h"
#include "lib/go/fmt.h"

namespace sfs = std::filesystem;

namespace qov::server {

namespace {

// Lexical clean of a slash-separated path: "." and empty parts dropped, ".." takes back a part.
std::string cleanPath(std::string_view p) {
  bool abs = !p.empty() && p.front() == '/';
  std::vector<std::string_view> parts;  // views into p
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!abs) {
        parts.emplace_back("..");
      }
    } else {
      parts.emplace_back(part);
    }
    i = j + 1;
  }
  std::string out = abs ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

std::string joinClean(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

}  // namespace

UnpackLimits unpackLimits() {
  auto read = [](const char* name, int64_t fallback) -> int64_t {
    const char* env = std::getenv(name);
    if (env == nullptr || *env == '\0') return fallback;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(env, &end, 10);
    if (errno != 0 || end == env || *end != '\0' || v <= 0) return fallback;
    return v;
  };
  constexpr int64_t kMB = 1024 * 1024;
  UnpackLimits out{};
  // A server's code, its bundled programs and assets come to a few hundred MB at most.
  int64_t mb = read("QOV_INSTALL_MAX_MB", 2048);
  out.max_bytes = mb > INT64_MAX / kMB ? INT64_MAX : mb * kMB;
  out.max_entries = read("QOV_INSTALL_MAX_ENTRIES", 100000);
  return out;
}

std::string archiveVersion(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view pre = "qov-server_", suf = ".tar.gz";
  if (base.size() < pre.size() + suf.size()) return "";
  if (base.substr(0, pre.size()) != pre || base.substr(base.size() - suf.size()) != suf) return "";
  return std::string(base.substr(pre.size(), base.size() - pre.size() - suf.size()));
}

// ---- unpacking -------------------------------------------------------------------------------------------------

namespace {

struct ArchiveCloser {
  void operator()(struct archive* a) const {
    archive_read_close(a);
    archive_read_free(a);
  }
};

Error archiveError(struct archive* a, std::string_view fallback) {
  const char* s = archive_error_string(a);
  return Error(s != nullptr && *s != '\0' ? std::string(s) : std::string(fallback));
}

// What is left of an install's allowance while an archive is unpacked.
struct Budget {
  UnpackLimits limits;
  int64_t bytes_left;
  int64_t entries = 0;
};

Error tooLarge(const Budget& b) {
  return Error(go::Sprintf(
      "the server archive unpacks to more than %d MB, the most one install may write (QOV_INSTALL_MAX_MB); "
      "nothing was installed",
      static_cast<long long>(b.limits.max_bytes / (1024 * 1024))));
}

Error tooMany(const Budget& b) {
  return Error(go::Sprintf(
      "the server archive holds more than %d entries, the most one install may unpack (QOV_INSTALL_MAX_ENTRIES); "
      "nothing was installed",
      static_cast<long long>(b.limits.max_entries)));
}

// The size an entry declares (a sparse file's full size), or 0 when it declares none.
int64_t declaredSize(struct archive_entry* entry) {
  if (archive_entry_size_is_set(entry) == 0) return 0;
  return archive_entry_size(entry);
}

Status writeAll(int fd, const char* data, size_t n, int64_t off, const std::string& target) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(off));
    if (w < 0) {
      if (errno == EINTR) continue;
      return fs::os_error("write", target, errno);
    }
    data += w;
    n -= static_cast<size_t>(w);
    off += w;
  }
  return {};
}

// Writes one regular file with the entry's full content: data blocks at their offsets, the holes between and after
// them (a sparse file's) as zeros up to the declared size. Nothing beyond the budget is written.
Status writeEntry(struct archive* a, struct archive_entry* entry, const std::string& target, mode_t mode,
                  Budget& budget) {
  const int64_t declared = declaredSize(entry);
  if (declared < 0) return Error("could not read the archive: an entry has a negative size");
  if (declared > budget.bytes_left) return tooLarge(budget);
  if (auto ok = fs::make_dirs(sfs::path(target).parent_path().string()); !ok) return ok;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fs::os_error("open", target, errno);
  struct FdCloser {
    int fd;
    ~FdCloser() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  ::fchmod(fd, mode);
  int64_t end = 0;  // the end of the content written so far
  for (;;) {
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t off = 0;
    int r = archive_read_data_block(a, &buf, &size, &off);
    if (r == ARCHIVE_EOF) {
      if (off > end) end = off;  // a trailing hole
      break;
    }
    if (r < ARCHIVE_WARN) return archiveError(a, "could not read the archive");
    if (off < end || off < 0) return Error("could not read the archive: overlapping data in an entry");
    if (static_cast<uint64_t>(off) + size > static_cast<uint64_t>(budget.bytes_left)) return tooLarge(budget);
    if (auto ok = writeAll(fd, static_cast<const char*>(buf), size, off, target); !ok) return ok;
    end = off + static_cast<int64_t>(size);
  }
  if (declared > end) end = declared;
  if (end > budget.bytes_left) return tooLarge(budget);
  // Holes read back as zeros: the file gets its full length, not just the blocks that were stored.
  if (::ftruncate(fd, static_cast<off_t>(end)) != 0) return fs::os_error("write", target, errno);
  budget.bytes_left -= end;
  closer.fd = -1;
  if (::close(fd) != 0) return fs::os_error("close", target, errno);
  return {};
}

}  // namespace

Status Unpack(const std::string& archive_path, const std::string& dest) {
  // The file must exist and be readable; its own error is returned as it is.
  {
    int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fs::os_error("open", archive_path, errno);
    unsigned char magic[2] = {0, 0};
    ssize_t n = ::read(fd, magic, 2);
    ::close(fd);
    if (n != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
      return Error::wrap("not a server archive: %w", Error("gzip: invalid header"));
    }
  }
  std::unique_ptr<struct archive, ArchiveCloser> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return Error::wrap("not a server archive: %w", archiveError(a.get(), "cannot open the archive"));
  }

  const std::string tmp = dest + ".new";
  (void)fs::remove_tree(tmp);
  if (auto ok = fs::make_dirs(tmp); !ok) return ok;
  const std::string root = cleanPath(tmp);
  auto fail = [&](Error e) -> Status {
    (void)fs::remove_tree(tmp);
    return e;
  };

  Budget budget{unpackLimits(), 0};
  budget.bytes_left = budget.limits.max_bytes;
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archiveError(a.get(), "could not read the archive"));
    if (++budget.entries > budget.limits.max_entries) return fail(tooMany(budget));

    const char* raw = archive_entry_pathname(entry);
    std::string stored = raw != nullptr ? raw : "";
    const auto type = archive_entry_filetype(entry);
    const bool is_dir = type == AE_IFDIR;
    const bool is_file = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
    // The data of an entry that is not written (links, devices and other kinds are not part of a server's code)
    // is still decompressed to reach the next one, so it counts against the allowance as well.
    auto charge = [&]() -> bool {
      const int64_t skipped = declaredSize(entry);
      if (skipped > budget.bytes_left) return false;
      if (skipped > 0) budget.bytes_left -= skipped;
      return true;
    };
    if (!is_file && !charge()) return fail(tooLarge(budget));

    std::string name = stored;
    if (auto cut = name.find_first_of("/\\"); cut != std::string::npos) {
      name = name.substr(cut + 1);
    } else if (is_dir) {
      continue;
    }
    if (name.empty() || name == ".") {
      if (is_file && !charge()) return fail(tooLarge(budget));
      continue;
    }

    std::string target = joinClean(tmp, name);
    if (target.rfind(root + "/", 0) != 0) {
      return fail(Error(go::Sprintf("unsafe path in the server archive: %s", stored)));
    }
    if (is_file) {
      mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
      if (auto ok = writeEntry(a.get(), entry, target, mode, budget); !ok) return fail(ok.error());
    } else if (is_dir) {
      if (auto ok = fs::make_dirs(target); !ok) return fail(ok.error());
    }
  }

  if (!fs::exists(tmp + "/main.py")) return fail(Error("the archive has no main.py; it is not a Qov server"));
  std::string marker = "unpacked by the qov CLI\n";
  if (std::string v = archiveVersion(archive_path); !v.empty()) marker += "version " + v + "\n";
  if (auto ok = fs::write_file(tmp + "/.qov_packaged", marker, 0644); !ok) return fail(ok.error());
  return swapDir(tmp, dest);
}

}  // namespace qov::server
