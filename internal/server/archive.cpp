// Server archives: the version in an archive's name, and unpacking one into a new copy of the server folder.
#include "internal/server/bootstrap.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Status writeEntry(struct archive* a, const std::string& target, mode_t mode) {
  if (auto ok = fs::make_dirs(sfs::path(target).parent_path().string()); !ok) return ok;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fs::os_error("open", target, errno);
  ::fchmod(fd, mode);
  char buf[64 * 1024];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ::close(fd);
      return archiveError(a, "could not read the archive");
    }
    la_ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(fd, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return fs::os_error("write", target, e);
      }
      off += w;
    }
  }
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

  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(archiveError(a.get(), "could not read the archive"));

    const char* raw = archive_entry_pathname(entry);
    std::string stored = raw != nullptr ? raw : "";
    const auto type = archive_entry_filetype(entry);
    const bool is_dir = type == AE_IFDIR;
    const bool is_file = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr;

    std::string name = stored;
    if (auto cut = name.find_first_of("/\\"); cut != std::string::npos) {
      name = name.substr(cut + 1);
    } else if (is_dir) {
      continue;
    }
    if (name.empty() || name == ".") continue;

    std::string target = joinClean(tmp, name);
    if (target.rfind(root + "/", 0) != 0) {
      return fail(Error(go::Sprintf("unsafe path in the server archive: %s", stored)));
    }
    if (is_file) {
      mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
      if (auto ok = writeEntry(a.get(), target, mode); !ok) return fail(ok.error());
    } else if (is_dir) {
      if (auto ok = fs::make_dirs(target); !ok) return fail(ok.error());
    }
    // Links, devices and other kinds are not part of a server's code.
  }

  if (!fs::exists(tmp + "/main.py")) return fail(Error("the archive has no main.py; it is not a Qov server"));
  std::string marker = "unpacked by the qov CLI\n";
  if (std::string v = archiveVersion(archive_path); !v.empty()) marker += "version " + v + "\n";
  if (auto ok = fs::write_file(tmp + "/.qov_packaged", marker, 0644); !ok) return fail(ok.error());
  return swapDir(tmp, dest);
}

}  // namespace qov::server
