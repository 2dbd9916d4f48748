#include "internal/server/bootstrap.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

#include "internal/server/system.h"
#include "lib/fs.h"
#include "lib/go/fmt.h"
#include "lib/go/os.h"
#include "lib/go/text.h"
#include "lib/go/time.h"
#include "lib/http.h"
#include "lib/process.h"

namespace sfs = std::filesystem;

namespace qov::server {

namespace {

// The release site: a published build is compiled with -DQOV_RELEASE_BASE="https://<download host>/cli";
// QOV_DOWNLOAD_BASE points elsewhere at run time (a mirror, or a test site). A build without either has no release
// site: its addresses use the reserved .invalid name, so that nothing asks some stranger's host for releases, and
// the server download says so before it tries.
#ifdef QOV_RELEASE_BASE
constexpr std::string_view kBuiltInBase = QOV_RELEASE_BASE;
#else
constexpr std::string_view kBuiltInBase = "";
#endif
constexpr std::string_view kNoSiteBase = "https://download.qov.invalid/cli";

// QOV_DOWNLOAD_BASE trimmed, without trailing "/"; empty when unset or nothing is left.
std::string envBase() {
  const char* env = std::getenv("QOV_DOWNLOAD_BASE");
  if (env == nullptr) return "";
  std::string v = go::TrimSpace(env);
  while (!v.empty() && v.back() == '/') v.pop_back();
  return v;
}

constexpr std::string_view kPythonSite = "https://www.python.org/downloads/";

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "op path: reason", the way the standard library of the original tool spelled system errors.
Error osError(std::string_view op, const std::string& path, int err) {
  return Error(go::Sprintf("%s %s: %s", std::string(op), path, errno_text(err)));
}

Error fsError(std::string_view op, const std::string& path, const std::error_code& ec) {
  return osError(op, path, ec.value());
}

bool isDir(const std::string& p) {
  std::error_code ec;
  return sfs::is_directory(p, ec);
}

bool exists(const std::string& p) {
  std::error_code ec;
  return sfs::exists(sfs::symlink_status(p, ec));
}

void removeAll(const std::string& p) {
  std::error_code ec;
  sfs::remove_all(p, ec);
}

Status mkdirAll(const std::string& p, mode_t mode = 0755) {
  std::error_code ec;
  sfs::create_directories(p, ec);
  if (ec) return fsError("mkdir", p, ec);
  (void)mode;
  return {};
}

// Writes a small file with exactly `mode`.
Status writeFileMode(const std::string& path, std::string_view data, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return osError("open", path, errno);
  ::fchmod(fd, mode);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return osError("write", path, e);
    }
    off += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return osError("close", path, errno);
  return {};
}

// Lexical clean of a slash-separated path: "." and empty parts dropped, ".." takes back a part.
std::string cleanPath(std::string_view p) {
  bool abs = !p.empty() && p.front() == '/';
  std::vector<std::string> parts;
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
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string joinClean(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

}  // namespace

std::string dropV(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  return std::string(v);
}

std::string_view BuildOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#elif defined(__linux__)
  return "linux";
#elif defined(__FreeBSD__)
  return "freebsd";
#else
  return "unknown";
#endif
}

std::string_view BuildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string downloadBase() {
  if (std::string v = envBase(); !v.empty()) return v;
  return std::string(kBuiltInBase.empty() ? kNoSiteBase : kBuiltInBase);
}

bool HasReleaseSite() { return !kBuiltInBase.empty() || !envBase().empty(); }

std::string ReleaseURL(std::string_view version, std::string_view file) {
  return downloadBase() + "/" + dropV(version) + "/" + std::string(file);
}

Status CheckReleaseURL(std::string_view url) {
  if (auto u = http::parse_url(url)) {
    std::string scheme = lower(u->scheme);
    if (scheme == "https" && !u->host.empty()) return {};
    if (scheme == "http" && http::is_loopback_host(u->host)) return {};
  }
  return Error(go::Sprintf("the release site must be an https address (plain http only to this computer): %s",
                       std::string(url)));
}

std::string ServerHome() { return RuntimeHome() + "/server"; }
std::string InstalledSourceDir() { return ServerHome() + "/src"; }
std::string InstalledVenvDir() { return ServerHome() + "/venv"; }

std::string VenvPython(std::string_view venv, std::string_view os) {
  if (os == "windows") return std::string(venv) + "/Scripts/python.exe";
  return std::string(venv) + "/bin/python3";
}

std::string VenvPip(std::string_view venv, std::string_view os) {
  if (os == "windows") return std::string(venv) + "/Scripts/pip.exe";
  return std::string(venv) + "/bin/pip";
}

bool IsPackaged(const std::string& dir) { return exists(dir + "/.qov_packaged"); }

std::string VenvFor(const std::string& dir) { return IsPackaged(dir) ? InstalledVenvDir() : dir + "/.venv"; }

bool hasMain(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  return sfs::exists(dir + "/main.py", ec);
}

std::vector<std::string> SourceCandidates(const std::string& explicit_dir, const std::string& exe_dir,
                                          const std::string& home) {
  std::vector<std::string> out;
  if (const char* env = std::getenv("QOV_SERVER_DIR"); env != nullptr && *env != '\0') out.emplace_back(env);
  if (!explicit_dir.empty()) out.push_back(explicit_dir);
  if (!exe_dir.empty()) {
    out.push_back(exe_dir + "/server");
    out.push_back(exe_dir + "/Server");
    out.push_back(sfs::path(exe_dir).parent_path().string() + "/share/qov/server");
  }
  out.push_back(InstalledSourceDir());
  if (!home.empty()) {
    for (const char* rel : {"Qov/Server", "qov/Server", "Projects/Qov/Server", "Documents/Projects/Qov/Server",
                            "Projects/Apps/macOS/Qov/Server"}) {
      out.push_back(home + "/" + rel);
    }
  }
  return out;
}

std::string FindSource(const std::string& explicit_dir) {
  std::string exe_dir;
  if (auto exe = ExecutablePath(); !exe.empty()) {
    std::error_code ec;
    sfs::path resolved = sfs::canonical(exe, ec);
    exe_dir = (ec ? sfs::path(exe) : resolved).parent_path().string();
  }
  for (const auto& dir : SourceCandidates(explicit_dir, exe_dir, go::Getenv("HOME"))) {
    if (hasMain(dir)) return dir;
  }
  return "";
}

std::string LocalArchive() {
  std::string exe = ExecutablePath();
  if (exe.empty()) return "";
  std::string dir = sfs::path(exe).parent_path().string();
  std::vector<std::string> names;
  std::error_code ec;
  for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.size() >= 18 && n.rfind("qov-server_", 0) == 0 && n.compare(n.size() - 7, 7, ".tar.gz") == 0) {
      names.push_back(n);
    }
  }
  if (names.empty()) return "";
  std::sort(names.begin(), names.end());
  return dir + "/" + names.back();
}

std::string ChecksumFor(std::string_view list, std::string_view name) {
  std::istringstream in{std::string(list)};
  std::string line;
  while (std::getline(in, line)) {
    // Lines longer than 64 KiB are not checksum lines.
    if (line.size() > 64 * 1024) continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string w;
    while (fields >> w) f.push_back(w);
    if (f.size() == 2 && f[1] == name && f[0].size() == 64) return lower(f[0]);
  }
  return "";
}

Result<std::string> fetch(const std::string& url, std::chrono::milliseconds timeout) {
  if (auto ok = CheckReleaseURL(url); !ok) return ok.error();
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.timeout = timeout;
  req.max_body = std::size_t{2} << 30;  // release archives carry the host programs; there is no size rule
  // Straight to the release site: the server client's hooks (its token, call recording) have no business here.
  auto resp = http::send_direct(req);
  if (!resp) return resp.error();
  if (resp->status != 200) return Error(go::Sprintf("%s answered %d", url, resp->status));
  return std::move(resp->body);
}

namespace {

Result<std::string> fetchVerified(std::string_view version, std::string_view file, std::string_view fail_format) {
  constexpr std::chrono::milliseconds kTimeout{600 * 1000};
  auto list = fetch(ReleaseURL(version, "checksums.txt"), kTimeout);
  if (!list) return Error::wrap("could not read the release's checksums: %w", list.error());
  std::string sum = ChecksumFor(*list, file);
  if (sum.empty()) return Error(go::Sprintf("the release has no checksum for %s", std::string(file)));
  auto data = fetch(ReleaseURL(version, file), kTimeout);
  if (!data) return Error::wrap(fail_format, data.error());
  if (fs::sha256_hex(*data) != sum) {
    return Error("the download did not match the release's checksum; nothing was installed");
  }
  return std::move(*data);
}

}  // namespace

Result<std::string> FetchVerified(std::string_view version, std::string_view file) {
  return fetchVerified(version, file, go::Sprintf("could not download %s: ", file) + "%w");
}

Result<std::string> Download(std::string_view version, const std::string& dest_dir) {
  std::string v = dropV(version);
  if (v.empty() || v == "dev") {
    return Error(
        "this is a development build of the CLI, so there is no release server to download; point it at a server "
        "folder or archive with: qov server setup --from <folder or archive>");
  }
  if (!HasReleaseSite()) {
    return Error(
        "this qov has no release site built in, so it cannot download the server: install it from a server folder "
        "or archive with qov server setup --from <folder or archive>, or name a release site in QOV_DOWNLOAD_BASE");
  }
  std::string name = "qov-server_" + v + ".tar.gz";
  auto data = fetchVerified(v, name, "could not download the server: %w");
  if (!data) return data.error();
  if (auto ok = mkdirAll(dest_dir); !ok) return ok.error();
  std::string path = dest_dir + "/" + name;
  if (auto ok = writeFileMode(path, *data, 0644); !ok) return ok.error();
  return path;
}

std::string archiveVersion(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view pre = "qov-server_", suf = ".tar.gz";
  if (base.size() < pre.size() + suf.size()) return "";
  if (base.substr(0, pre.size()) != pre || base.substr(base.size() - suf.size()) != suf) return "";
  return std::string(base.substr(pre.size(), base.size() - pre.size() - suf.size()));
}

std::string InstalledVersion() {
  std::ifstream in(InstalledSourceDir() + "/.qov_packaged");
  std::string line;
  while (std::getline(in, line)) {
    std::string t = go::TrimSpace(line);
    if (t.rfind("version ", 0) == 0) return go::TrimSpace(t.substr(8));
  }
  return "";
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
  if (auto ok = mkdirAll(sfs::path(target).parent_path().string()); !ok) return ok;
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return osError("open", target, errno);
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
        return osError("write", target, e);
      }
      off += w;
    }
  }
  if (::close(fd) != 0) return osError("close", target, errno);
  return {};
}

}  // namespace

Status Unpack(const std::string& archive_path, const std::string& dest) {
  // The file must exist and be readable; its own error is returned as it is.
  {
    int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osError("open", archive_path, errno);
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
  removeAll(tmp);
  {
    std::error_code ec;
    sfs::create_directories(tmp, ec);
    if (ec) return fsError("mkdir", tmp, ec);
  }
  const std::string root = cleanPath(tmp);
  auto fail = [&](Error e) -> Status {
    removeAll(tmp);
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
      std::error_code ec;
      sfs::create_directories(target, ec);
      if (ec) return fail(fsError("mkdir", target, ec));
    }
    // Links, devices and other kinds are not part of a server's code.
  }

  if (!exists(tmp + "/main.py")) return fail(Error("the archive has no main.py; it is not a Qov server"));
  std::string marker = "unpacked by the qov CLI\n";
  if (std::string v = archiveVersion(archive_path); !v.empty()) marker += "version " + v + "\n";
  if (auto ok = writeFileMode(tmp + "/.qov_packaged", marker, 0644); !ok) return fail(ok.error());
  return swapDir(tmp, dest);
}

// ---- swapping --------------------------------------------------------------------------------------------------

Status swapDir(const std::string& new_dir, const std::string& dest, const SwapOptions& options) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + options.deadline;
  auto do_rename = [&](const std::string& from, const std::string& to) -> int {
    if (options.rename) return options.rename(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };

  const std::string old = dest + ".old";
  removeAll(old);

  int err = 0;
  for (;;) {
    err = do_rename(dest, old);
    if (err == 0 || !exists(dest)) {
      err = 0;
      break;
    }
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(options.retry);
  }
  if (err != 0) {
    removeAll(new_dir);
    std::string fmt = go::Sprintf("could not replace %s: ", dest);
    fmt += "%w";
    fmt += ". Something still uses that folder: stop the server with qov server stop, close any window or "
           "terminal open in it, then run qov server setup again";
    return Error::wrap(fmt, osError("rename", dest, err));
  }

  for (;;) {
    err = do_rename(new_dir, dest);
    if (err == 0) {
      removeAll(old);
      return {};
    }
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(options.retry);
  }
  if (exists(old)) do_rename(old, dest);
  removeAll(new_dir);
  std::string fmt = go::Sprintf("could not put the new server in %s: ", dest);
  fmt += "%w";
  fmt += ". Close any window open in that folder and run qov server setup again";
  return Error::wrap(fmt, osError("rename", new_dir, err));
}

// ---- copying a folder ------------------------------------------------------------------------------------------

bool skipFile(std::string_view name) {
  if (name == ".env" || name == ".DS_Store") return true;
  if (name.rfind(".env.", 0) == 0 && name != ".env.example") return true;
  for (std::string_view suf : {".pyc", ".db", ".db-shm", ".db-wal", ".log", ".sqlite", ".pem", ".p8", ".p12", ".key"}) {
    if (name.size() >= suf.size() && name.substr(name.size() - suf.size()) == suf) return true;
  }
  return false;
}

Status copyFile(const std::string& src, const std::string& dst, unsigned mode) {
  if (auto ok = mkdirAll(sfs::path(dst).parent_path().string()); !ok) return ok;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return osError("open", src, errno);
  const mode_t perm = static_cast<mode_t>((mode & 0777) | 0600);
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return osError("open", dst, e);
  }
  ::fchmod(out, perm);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(in);
      ::close(out);
      return osError("read", src, e);
    }
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(in);
        ::close(out);
        return osError("write", dst, e);
      }
      off += w;
    }
  }
  ::close(in);
  if (::close(out) != 0) return osError("close", dst, errno);
  return {};
}

namespace {

constexpr std::string_view kSkippedTopDirs[] = {".venv", "venv",  "__pycache__", ".pytest_cache", "build",
                                                "node_modules", ".git", "tests", "data", "cf-workers"};

std::vector<sfs::directory_entry> sortedEntries(const sfs::path& dir, std::error_code& ec) {
  std::vector<sfs::directory_entry> out;
  for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  return out;
}

// Walks `dir` (relative path `rel` below the source) and copies what a server copy keeps into `tmp`.
Status copyWalk(const sfs::path& dir, const std::string& rel, const std::string& tmp) {
  std::error_code ec;
  auto entries = sortedEntries(dir, ec);
  if (ec) return fsError("open", dir.string(), ec);
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    std::string child_rel = rel.empty() ? name : rel + "/" + name;
    auto st = e.symlink_status(ec);
    if (ec) return fsError("lstat", e.path().string(), ec);
    if (sfs::is_directory(st)) {
      bool top = rel.empty();
      if (top && std::find(std::begin(kSkippedTopDirs), std::end(kSkippedTopDirs), name) != std::end(kSkippedTopDirs)) {
        continue;
      }
      if (name == "__pycache__" || name == ".venv") continue;
      std::string target = tmp + "/" + child_rel;
      if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return osError("mkdir", target, errno);
      if (auto ok = copyWalk(e.path(), child_rel, tmp); !ok) return ok;
      continue;
    }
    if (!sfs::is_regular_file(st) || skipFile(name)) continue;
    if (auto ok = copyFile(e.path().string(), tmp + "/" + child_rel, static_cast<unsigned>(st.permissions()));
        !ok) {
      return ok;
    }
  }
  return {};
}

// The asset library is the one part of data/ that a copy keeps; its errors are not fatal.
void copyAssets(const sfs::path& dir, const std::string& rel, const std::string& tmp) {
  std::error_code ec;
  auto entries = sortedEntries(dir, ec);
  for (const auto& e : entries) {
    std::string child_rel = rel + "/" + e.path().filename().string();
    auto st = e.symlink_status(ec);
    if (ec) continue;
    if (sfs::is_directory(st)) {
      copyAssets(e.path(), child_rel, tmp);
    } else if (sfs::is_regular_file(st)) {
      (void)copyFile(e.path().string(), tmp + "/" + child_rel, static_cast<unsigned>(st.permissions()));
    }
  }
}

}  // namespace

Status CopyTree(const std::string& src, const std::string& dest) {
  if (!hasMain(src)) return Error("no main.py in that folder; it is not a Qov server");
  const std::string tmp = dest + ".new";
  removeAll(tmp);
  auto fail = [&](Error e) -> Status {
    removeAll(tmp);
    return e;
  };
  if (::mkdir(tmp.c_str(), 0755) != 0) {
    if (auto ok = mkdirAll(tmp); !ok) return ok;
  }
  if (auto ok = copyWalk(src, "", tmp); !ok) return fail(ok.error());
  const std::string assets = src + "/data/asset_library";
  if (isDir(assets)) copyAssets(assets, "data/asset_library", tmp);
  if (auto ok = writeFileMode(tmp + "/.qov_packaged", "copied by the qov CLI\n", 0644); !ok) {
    return fail(ok.error());
  }
  return swapDir(tmp, dest);
}

// ---- Python environment ----------------------------------------------------------------------------------------

std::string RequirementsFile(const std::string& dir) {
  for (const char* n : {"requirements-beta.txt", "requirements.txt"}) {
    std::string p = dir + "/" + n;
    if (exists(p)) return p;
  }
  return "";
}

Status EnsureVenv(const std::string& server_dir, const std::string& venv_dir, const std::string& python,
                  std::ostream& out) {
  const std::string vpy = VenvPython(venv_dir);
  if (exists(vpy)) {
    auto v = pythonVersionOutput(vpy);
    if (!v || pythonMinor(*v) < 10) {
      out << "  Rebuilding the server's Python environment on a newer Python...\n" << std::flush;
      std::error_code ec;
      sfs::remove_all(venv_dir, ec);
      if (ec) return Error::wrap("could not remove the old Python environment: %w", fsError("remove", venv_dir, ec));
    }
  }
  if (!exists(vpy)) {
    out << "  Creating the server's Python environment...\n" << std::flush;
    if (auto ok = runTo({python, "-m", "venv", venv_dir}, "", out); !ok) {
      return Error::wrap("could not create the Python environment: %w", ok.error());
    }
  }
  const std::string req = RequirementsFile(server_dir);
  if (req.empty()) return {};
  auto content = fs::read_file(req);
  if (!content) return content.error();
  const std::string h = fs::sha256_hex(*content);
  const std::string stamp = venv_dir + "/.qov_requirements";
  if (auto old = fs::read_file(stamp); old && go::TrimSpace(*old) == h) return {};
  out << "  Installing the server's Python packages (first run, a few minutes)...\n" << std::flush;
  if (auto ok = runTo({vpy, "-m", "pip", "install", "--disable-pip-version-check", "-q", "-r", req},
                            server_dir, out);
      !ok) {
    return Error::wrap("installing the server's packages failed: %w", ok.error());
  }
  return writeFileMode(stamp, h + "\n", 0644);
}

// ---- installing ------------------------------------------------------------------------------------------------

Result<std::string> Install(const std::string& from, std::string_view version, const std::string& python,
                            std::ostream& out) {
  const std::string home = ServerHome();
  if (auto ok = mkdirAll(home); !ok) return ok.error();
  const std::string src = InstalledSourceDir();

  if (!from.empty()) {
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0) return osError("stat", from, errno);
    if (S_ISDIR(st.st_mode)) {
      out << "  Copying the server from that folder...\n" << std::flush;
      if (auto ok = CopyTree(from, src); !ok) return ok.error();
    } else {
      if (auto ok = Unpack(from, src); !ok) return ok.error();
    }
  } else if (std::string local = LocalArchive(); !local.empty()) {
    out << "  Unpacking the server that came with the CLI...\n" << std::flush;
    if (auto ok = Unpack(local, src); !ok) return ok.error();
  } else {
    out << go::Sprintf("  Downloading the Qov server %s...\n", std::string(version)) << std::flush;
    auto path = Download(version, home + "/downloads");
    if (!path) return path.error();
    if (auto ok = Unpack(*path, src); !ok) return ok.error();
  }

  std::string py = python.empty() ? findPython() : python;
  if (py.empty()) {
    return Error(go::Sprintf(
        "Python 3.10 or newer is needed for the Qov server; install it from %s (on Debian or Ubuntu: "
        "apt-get install python3 python3-venv) and run this again",
        std::string(kPythonSite)));
  }
  if (auto ok = EnsureVenv(src, InstalledVenvDir(), py, out); !ok) return ok.error();
  return src;
}

}  // namespace qov::server
