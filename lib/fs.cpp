/*
 * File-system helpers built on POSIX calls, with SHA-256 and random bytes taken from OpenSSL.
 * Failures come back as Error values whose text is made by path_error from the operation, the path
 * and the errno text. write_atomic writes a hidden temporary file beside the target, syncs it and
 * renames it over the target; write_secret makes the folder chain private before doing the same.
 * inside first compares path components lexically, then compares again after resolve_links has
 * followed symbolic links, and join_inside builds its path only once inside has agreed.
 */
#include "lib/fs.h"

#include <fcntl.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qov::fs {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The text reads "<op> <path>: <errno text>", e.g. "open /tmp/x: no such file or directory".
Error path_error(std::string_view op, const stdfs::path& path, int err) {
  return Error(std::string(op) + " " + path.string() + ": " + errno_text(err));
}

std::string to_hex(const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first, so the byte 0xa5 becomes "a5" and the output is always twice
    // the input length.
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xf];
  }
  return out;
}

// Owns a descriptor and closes it on destruction unless release() has handed it over; -1 means it
// holds none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// 0 once everything is written, else the errno of the failed write.
int write_all(int fd, std::string_view data) {
  // write may accept only part of the buffer, so the loop moves past what was written. EINTR
  // retries without progress.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The path's components without empty and "." ones.
std::vector<std::string> parts(const stdfs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    // Dropping empty and "." parts makes "/a/./b/" compare equal to "/a/b".
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

// Whether `p` is `base` or lies below it, comparing whole components. Both are absolute and normal.
bool has_prefix(const stdfs::path& base, const stdfs::path& p) {
  // Comparing whole components, not characters, keeps "/srv/data2" from counting as inside
  // "/srv/data".
  auto b = parts(base), q = parts(p);
  if (q.size() < b.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] != q[i]) return false;
  }
  // A ".." left after normalisation can only sit at the front of a relative path; absolute paths have none.
  for (size_t i = b.size(); i < q.size(); ++i) {
    if (q[i] == "..") return false;
  }
  return true;
}

// Creates `dir` and its missing parents with mode 0700; folders that exist are left as they are.
Status make_private_dirs(const stdfs::path& dir) {
  struct stat st {};
  // stat follows links, so a link to an existing folder counts as a folder and is left unchanged.
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return path_error("mkdir", dir, ENOTDIR);
    return {};
  }
  if (errno != ENOENT) return path_error("stat", dir, errno);
  stdfs::path parent = dir.parent_path();
  // Parents are made first. "/" is its own parent and a bare relative name has an empty one, which
  // ends the recursion.
  if (!parent.empty() && parent != dir) {
    if (auto s = make_private_dirs(parent); !s) return s;
  }
  // EEXIST is tolerated because the folder may appear between the stat and the mkdir.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return path_error("mkdir", dir, errno);
  if (::chmod(dir.c_str(), 0700) != 0) return path_error("chmod", dir, errno);  // the umask may have narrowed it
  return {};
}

Result<std::string> hash_stream(int fd, const stdfs::path& path) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return Error("sha256: digest unavailable");
  // Fixed 64 KiB reads hash a file of any size in constant memory.
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error("read", path, errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return Error("sha256: digest failed");
  // SHA-256 gives 32 bytes, so the result has 64 hex characters.
  return to_hex(digest, size);
}

// The absolute path `p` with every symbolic link resolved the way the system resolves it when the path is opened,
// including a dangling link (opening it to create a file would create the link's target). Components past the
// first missing one are taken as they are. Nothing when a link cannot be read, links loop, or a folder is
// unreadable.
std::optional<stdfs::path> resolve_links(const stdfs::path& p) {
  // The components are kept reversed so that back() is the next one and a link's target can be put
  // in front of what remains.
  std::vector<std::string> todo;  // components still to walk, last one first
  for (const auto& part : p.relative_path()) todo.insert(todo.begin(), part.string());
  stdfs::path result = "/";
  int links = 0;
  bool missing = false;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      // ".." drops the last resolved component; at "/" parent_path stays "/".
      result = result.parent_path();
      continue;
    }
    stdfs::path next = result / c;
    // After a missing component, ".." still climbs lexically and other parts are appended without
    // any lstat.
    if (missing) {
      result = next;
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // ENOTDIR (a component is a file) is treated as missing. Any other failure, such as EACCES,
      // ends the walk with nothing.
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
      missing = true;
      result = next;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      result = next;
      continue;
    }
    // More than 40 links in one walk is taken as a loop.
    if (++links > 40) return std::nullopt;
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size());
    // A result that fills the whole buffer may be cut short, so it is refused.
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    stdfs::path target(std::string(buf.data(), static_cast<size_t>(n)));
    // A relative target is walked from the link's folder, which result still names, and an
    // absolute one restarts at "/". Its parts are pushed in order, so "a/b" is walked before
    // whatever followed the link.
    if (target.is_absolute()) result = "/";
    std::vector<std::string> more;
    for (const auto& part : target.relative_path()) more.push_back(part.string());
    for (auto it = more.rbegin(); it != more.rend(); ++it) todo.push_back(*it);
  }
  return result;
}

// The base64url alphabet: index v holds the character for the 6-bit value v, and b64url_value maps
// back.
constexpr char kB64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int b64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

Status write_atomic(const stdfs::path& path, std::string_view data, mode_t mode) {
  stdfs::path name = path.filename();
  // Paths such as "x/" or "x/.." name no file that could be replaced.
  if (name.empty() || name == "." || name == "..") return path_error("write", path, EISDIR);
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  // The temporary file sits in the target's folder because rename works only within one file
  // system. Its 12 random hex characters keep concurrent writers apart, e.g.
  // ".config.tmp-3fa09c1b22d4" for "config".
  stdfs::path temp = dir / ("." + name.string() + ".tmp-" + to_hex(
      reinterpret_cast<const unsigned char*>(random_bytes(6).data()), 6));

  // O_EXCL fails rather than reuse a file that exists, and O_NOFOLLOW refuses a link at the
  // temporary's name.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return path_error("write", path, errno);
  auto fail = [&](int err) {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return path_error("write", path, err);
  };
  // Sets `mode` exactly; open created the file with 0600 narrowed by the umask.
  if (::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (int err = write_all(fd.get(), data); err != 0) return fail(err);
  // The data reaches the disk before the rename makes it visible under the target's name.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return path_error("write", path, err);
  }
  // rename replaces the target in one step, so readers see the old content or the new one, never a
  // partial file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return path_error("write", path, err);
  }
  // The rename is durable only once the folder itself is on disk. Some file systems cannot sync a folder (EINVAL).
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened, or EROFS from its sync, is also let through, since the rename
  // has already happened.
  if (dfd.get() >= 0 && ::fsync(dfd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    return path_error("sync", dir, errno);
  }
  return {};
}

Status write_secret(const stdfs::path& path, std::string_view data) {
  stdfs::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto s = make_private_dirs(dir); !s) return s;
    // A second chmod, because make_private_dirs leaves the mode of a folder that already exists as
    // it found it.
    if (::chmod(dir.c_str(), 0700) != 0) return path_error("chmod", dir, errno);
  }
  return write_atomic(path, data, 0600);
}

Error os_error(std::string_view op, const stdfs::path& path, int err) { return path_error(op, path, err); }

bool exists(const stdfs::path& path) {
  struct stat st {};
  // Uses lstat, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

Status write_file(const stdfs::path& path, std::string_view data, mode_t mode) {
  // Unlike write_atomic, this truncates in place, so a reader may see partial content. O_NOFOLLOW
  // refuses a link as the last component.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return path_error("open", path, errno);
  if (::fchmod(fd.get(), mode) != 0) return path_error("chmod", path, errno);
  if (int err = write_all(fd.get(), data); err != 0) return path_error("write", path, err);
  if (::close(fd.release()) != 0) return path_error("close", path, errno);
  return {};
}

Status make_dirs(const stdfs::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return path_error("mkdir", dir, ENOTDIR);
    return {};
  }
  // ENOTDIR is passed on to the parent, whose own stat then reports the component that is not a
  // folder.
  if (errno != ENOENT && errno != ENOTDIR) return path_error("mkdir", dir, errno);
  stdfs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto s = make_dirs(parent, mode); !s) return s;
  }
  // mode is narrowed by the umask, and unlike make_private_dirs no chmod follows.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return path_error("mkdir", dir, errno);
  return {};
}

Status remove_tree(const stdfs::path& path) {
  std::error_code ec;
  stdfs::remove_all(path, ec);
  // A path that does not exist is already removed, so it counts as success.
  if (ec && ec != std::errc::no_such_file_or_directory) return path_error("remove", path, ec.value());
  return {};
}

Result<std::string> read_file(const stdfs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return path_error("open", path, errno);
  struct stat st {};
  // A failed fstat is not an error here: st stays zeroed, nothing is reserved and the read loop
  // decides.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return path_error("read", path, EISDIR);
  std::string out;
  // st_size serves only to reserve space. The loop reads until end of file, so a file that reports
  // size 0 or grows is still read whole.
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return path_error("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool inside(const stdfs::path& root, const stdfs::path& path) {
  if (root.empty()) return false;
  std::error_code ec;
  // A relative root is made absolute from the current directory.
  stdfs::path root_abs = stdfs::absolute(root, ec);
  if (ec) return false;
  root_abs = root_abs.lexically_normal();
  stdfs::path target = path.is_absolute() ? path : root_abs / path;
  // Rejects escapes before any file is touched: the root "/srv" with the path "a/../../etc"
  // normalises to "/etc" and fails.
  if (!has_prefix(root_abs, target.lexically_normal())) return false;
  // Resolve links the way the system will: the target as given, so that "link/.." climbs from the link's target.
  auto root_real = resolve_links(root_abs);
  auto target_real = resolve_links(target);
  return root_real && target_real && has_prefix(*root_real, *target_real);
}

std::optional<stdfs::path> join_inside(const stdfs::path& root, const stdfs::path& relative) {
  if (!inside(root, relative)) return std::nullopt;
  std::error_code ec;
  stdfs::path base = stdfs::absolute(root, ec);
  if (ec) return std::nullopt;
  // An absolute `relative` is used as it stands, because inside() has already placed it under the
  // root.
  stdfs::path joined = (relative.is_absolute() ? relative : base / relative).lexically_normal();
  // "root/x/" and "root/" lose their trailing separator: the result names the same file either way.
  std::string text = joined.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return stdfs::path(text);
}

const Error& lock_busy() {
  // A single static instance keeps its identity stable, so is(lock_busy()) matches the cause that
  // acquire attaches.
  static const Error busy("it is held by another process or thread");
  return busy;
}

Result<FileLock> FileLock::try_acquire(const stdfs::path& path) { return acquire(path, 0ms); }

Result<FileLock> FileLock::acquire(const stdfs::path& path, std::chrono::milliseconds timeout) {
  // A zero timeout puts the deadline at now, so try_acquire makes one attempt and fails at once
  // while the lock is held.
  const auto deadline = Clock::now() + timeout;
  auto backoff = 2ms;
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return path_error("open", path, errno);
    for (;;) {
      // LOCK_NB keeps each attempt from blocking, so the deadline is checked between tries.
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return path_error("flock", path, errno);
      auto now = Clock::now();
      if (now >= deadline) {
        std::string msg = "could not lock " + path.string();
        if (timeout.count() > 0) msg += " within " + std::to_string(timeout.count()) + "ms";
        return Error::with_cause(msg + ": " + lock_busy().message(), lock_busy());
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(backoff, deadline - now));
      // The pauses grow 2, 4, 8, 16, 32, then 50 ms, and the one above never runs past the
      // deadline.
      backoff = std::min(backoff * 2, 50ms);
    }
    // The file may have been removed or replaced while we waited: then our lock guards nothing. Start over.
    struct stat held {}, now_there {};
    if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &now_there) == 0 && held.st_dev == now_there.st_dev &&
        held.st_ino == now_there.st_ino) {
      return FileLock(path, fd.release());
    }
  }
}

// Moves leave the source holding -1, so only one object unlocks and closes the descriptor.
FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // Unlocks and closes but never removes the file, which stays for the next holder.
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

Result<std::string> sha256_file(const stdfs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return path_error("open", path, errno);
  return hash_stream(fd.get(), path);
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A one-shot digest; unlike sha256_file, a failure here throws instead of returning an Error.
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256: digest failed");
  }
  return to_hex(digest, size);
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count, so requests are split into chunks of at most INT_MAX bytes.
    int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1) {
      throw std::runtime_error("the secure random generator failed");
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

std::string base64url_nopad(std::string_view bytes) {
  std::string out;
  // Four characters for every three bytes, rounded up: 5 bytes reserve (20 + 2) / 3 = 7.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes pack into 24 bits that are read as four 6-bit indexes, high first.
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
    out += kB64Url[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One trailing byte gives two characters and two give three; no '=' is added.
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kB64Url[(v >> 18) & 63];
    out += kB64Url[(v >> 12) & 63];
    out += kB64Url[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // Padding, when present, must complete the last group of four.
  if (!text.empty() && text.size() % 4 == 0) {
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    text.remove_suffix(pad);
  }
  // A single leftover character carries only 6 bits, less than one byte, so no valid text has such
  // a length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Each full 8 bits give one byte; bits left below 8 at the end, e.g. 4 from "QQ", are ignored.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out = base64url_nopad(bytes);
  // Maps the URL alphabet back to the standard one and pads to a multiple of four, so two bytes
  // give three characters and one '='.
  for (char& c : out) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string url;
  url.reserve(text.size());
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    // Whitespace such as line breaks is skipped, and URL-alphabet characters are refused so that
    // only standard base64 is accepted.
    if (c == '-' || c == '_') return std::nullopt;
    url += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  // Standard input must be padded: once whitespace is dropped, its length has to be a multiple of
  // four.
  if (url.size() % 4 != 0) return std::nullopt;
  return base64url_decode(url);
}

std::filesystem::path own_program() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call only reports the size needed; the second one fills the buffer.
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  std::error_code ec;
  // canonical resolves links and dots; c_str() stops at the NUL that the call wrote.
  auto path = std::filesystem::canonical(buf.c_str(), ec);
  return ec ? std::filesystem::path() : path;
#else
  std::error_code ec;
  // On Linux, /proc/self/exe links to the running executable, and any failure gives an empty path.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
#endif
}

}  // namespace qov::fs
