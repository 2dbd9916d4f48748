// Files: atomic replacement, secret files, path containment, lock files, hashes and random tokens.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace qov::fs {

// Replaces `path` with `data` so that readers see the old content or the new, never a mix, even across a crash:
// the data goes to a temporary sibling in the same folder, which is flushed to disk, renamed over `path`, and the
// folder is flushed too. The file gets exactly `mode` (the umask does not apply). The temporary file is removed
// on any failure. The folder must exist. A symbolic link at `path` is replaced by the file, not followed.
Status write_atomic(const std::filesystem::path& path, std::string_view data, mode_t mode = 0644);

// Writes a secret: the file is 0600 (also when it existed with a wider mode), its folder is created 0700 when
// missing (with any missing parents) and set to 0700 when it existed. Written atomically.
Status write_secret(const std::filesystem::path& path, std::string_view data);

// The whole content of a file ("open <path>: no such file or directory" when it cannot be opened).
Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `data` in place (not atomically: for files in a folder that is being
// built, such as a marker in a new copy). The file gets exactly `mode`, also when it existed; a symbolic link at
// `path` is refused rather than followed. Errors read "<op> <path>: <reason>".
Status write_file(const std::filesystem::path& path, std::string_view data, mode_t mode);

// Creates `dir` and its missing parents with `mode` (less the umask, as mkdir does); folders that exist are left as
// they are. Errors read "mkdir <path>: <reason>" for the folder that could not be made.
Status make_dirs(const std::filesystem::path& dir, mode_t mode = 0755);

// Removes `path` with everything below it (a symbolic link is removed, not followed); a missing path is success.
// Errors read "remove <path>: <reason>".
Status remove_tree(const std::filesystem::path& path);

// Something is at `path`: a file, a folder, or a link (a dangling one too).
bool exists(const std::filesystem::path& path);

// The running program's own file (links resolved), or empty when the system does not say.
std::filesystem::path own_program();

// "<op> <path>: <reason>" for a failed system call, the form every error of this file takes.
Error os_error(std::string_view op, const std::filesystem::path& path, int err);

// True when `path` stays inside the folder `root` (or is `root` itself). A relative `path` is taken relative to
// `root`. Checked twice: on the lexically normalised path, so `..` cannot climb out and an absolute path elsewhere
// is refused; and on the path with the symbolic links of its existing part resolved (as the system would resolve
// them when the path is opened), so a link pointing outside is refused too. An empty root is never a container.
bool inside(const std::filesystem::path& root, const std::filesystem::path& path);

// `root / relative`, normalised, when it stays inside `root` (see inside()); nothing otherwise.
std::optional<std::filesystem::path> join_inside(const std::filesystem::path& root,
                                                 const std::filesystem::path& relative);

// An exclusive advisory lock (flock) on a lock file, held while the object lives. The lock file is created
// (mode 0600) when missing and left in place on release. Locks taken through two FileLock objects conflict also
// within one process, so a FileLock guards against other threads as well as other processes.
class FileLock {
 public:
  // Waits up to `timeout` for the lock (0: a single try). An error that is(lock_busy()) when another holder kept
  // it the whole time; other errors when the lock file cannot be opened.
  static Result<FileLock> acquire(const std::filesystem::path& path, std::chrono::milliseconds timeout);
  // One try; an error that is(lock_busy()) when another holder has it.
  static Result<FileLock> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Unlocks now (also done by the destructor).
  void release();
  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// The sentinel of "the lock is held by someone else".
const Error& lock_busy();

// SHA-256 of a file's content, as 64 lower-case hex digits.
Result<std::string> sha256_file(const std::filesystem::path& path);
// SHA-256 of some bytes, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

// `n` bytes from the system's secure random generator. Throws std::runtime_error if the generator fails, which
// never happens on a working system: a caller never gets predictable bytes.
std::string random_bytes(size_t n);

// Base64 with the URL alphabet ('-' and '_') and no '=' padding.
std::string base64url_nopad(std::string_view bytes);
// Decodes base64url with or without padding; nothing when the text is not valid base64url.
std::optional<std::string> base64url_decode(std::string_view text);
// Standard Base64 ('+' and '/', padded with '=' to a multiple of four).
std::string base64_encode(std::string_view bytes);
// Decodes standard Base64: line breaks and blanks are skipped, the padding must be complete; nothing otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qov::fs
