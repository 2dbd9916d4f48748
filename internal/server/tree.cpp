// Putting a new copy of the server folder in place, and making one from a server folder of the user's own.
#include "internal/server/bootstrap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "lib/fs.h"
#include "lib/go/fmt.h"

namespace sfs = std::filesystem;

namespace qov::server {

// ---- swapping --------------------------------------------------------------------------------------------------

Status swapDir(const std::string& new_dir, const std::string& dest, const SwapOptions& options) {
  using clock = std::chrono::steady_clock;
  // One deadline covers both rename loops below, so moving the old folder aside and moving the new
  // one in share a single time budget of options.deadline, plus at most one retry pause.
  const auto deadline = clock::now() + options.deadline;
  // Gives 0 on success or an errno value; when options.rename is set it is used in place of
  // ::rename, and its result is read the same way.
  auto do_rename = [&](const std::string& from, const std::string& to) -> int {
    if (options.rename) return options.rename(from, to);
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };

  // The current folder is moved to dest + ".old"; a leftover from an earlier run is removed first
  // so that the rename into that name can succeed.
  const std::string old = dest + ".old";
  (void)fs::remove_tree(old);

  int err = 0;
  // Retries every options.retry until the deadline, for as long as the rename fails and dest still
  // exists.
  for (;;) {
    err = do_rename(dest, old);
    // A failed rename with dest absent counts as success, because there is nothing to move aside,
    // as when no server folder exists yet.
    if (err == 0 || !fs::exists(dest)) {
      err = 0;
      break;
    }
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(options.retry);
  }
  // Giving up here leaves dest untouched and removes the new copy.
  if (err != 0) {
    (void)fs::remove_tree(new_dir);
    // The %w is appended after Sprintf has run, so only Error::wrap fills it, with the rename's os
    // error.
    std::string fmt = go::Sprintf("could not replace %s: ", dest);
    fmt += "%w";
    fmt += ". Something still uses that folder: stop the server with qov server stop, close any window or "
           "terminal open in it, then run qov server setup again";
    return Error::wrap(fmt, fs::os_error("rename", dest, err));
  }

  // The old folder is out of the way now; moving the new one in is retried until the same
  // deadline, and the old copy is removed only once that succeeds.
  for (;;) {
    err = do_rename(new_dir, dest);
    if (err == 0) {
      (void)fs::remove_tree(old);
      return {};
    }
    if (clock::now() >= deadline) break;
    std::this_thread::sleep_for(options.retry);
  }
  // Puts the old folder back under dest; the result of that rename is not checked.
  if (fs::exists(old)) do_rename(old, dest);
  (void)fs::remove_tree(new_dir);
  std::string fmt = go::Sprintf("could not put the new server in %s: ", dest);
  fmt += "%w";
  fmt += ". Close any window open in that folder and run qov server setup again";
  return Error::wrap(fmt, fs::os_error("rename", new_dir, err));
}

// ---- copying a folder ------------------------------------------------------------------------------------------

bool skipFile(std::string_view name) {
  if (name == ".env" || name == ".DS_Store") return true;
  // Every ".env." variant is dropped except the example: ".env.local" is skipped, ".env.example"
  // is kept.
  if (name.rfind(".env.", 0) == 0 && name != ".env.example") return true;
  // Suffix match on the bare name: "app.db-wal" ends in ".db-wal" and is skipped; a name shorter
  // than a suffix never matches it.
  for (std::string_view suf : {".pyc", ".db", ".db-shm", ".db-wal", ".log", ".sqlite", ".pem", ".p8", ".p12", ".key"}) {
    if (name.size() >= suf.size() && name.substr(name.size() - suf.size()) == suf) return true;
  }
  return false;
}

// Creates dst's parent folders first; on any failure the descriptors opened so far are closed and
// an os error naming the failing call and path is returned.
Status copyFile(const std::string& src, const std::string& dst, unsigned mode) {
  if (auto ok = fs::make_dirs(sfs::path(dst).parent_path().string()); !ok) return ok;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fs::os_error("open", src, errno);
  // Keeps the nine permission bits and adds owner read and write: 0444 becomes 0644 and 0755 stays
  // 0755, while setuid, setgid and sticky bits are dropped.
  const mode_t perm = static_cast<mode_t>((mode & 0777) | 0600);
  // O_TRUNC overwrites an existing file and O_NOFOLLOW makes the open fail when dst is a symbolic
  // link; the fchmod that follows applies perm to an existing file too and undoes the umask, since
  // open uses the mode only on creation and masks it.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, perm);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return fs::os_error("open", dst, e);
  }
  ::fchmod(out, perm);
  char buf[64 * 1024];
  for (;;) {
    // A read interrupted by a signal is retried; 0 means end of file.
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(in);
      ::close(out);
      return fs::os_error("read", src, e);
    }
    // write may take only part of the chunk, so this loops until all n bytes are written, retrying
    // on EINTR.
    ssize_t off = 0;
    while (off < n) {
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(in);
        ::close(out);
        return fs::os_error("write", dst, e);
      }
      off += w;
    }
  }
  ::close(in);
  // The close of the written file is checked because a failed write can be reported there.
  if (::close(out) != 0) return fs::os_error("close", dst, errno);
  return {};
}

namespace {

// Skipped only directly under the source folder, so a nested "build" or "tests" folder is copied;
// data/ is skipped here and only its asset library is added back by copyAssets.
constexpr std::string_view kSkippedTopDirs[] = {".venv", "venv",  "__pycache__", ".pytest_cache", "build",
                                                "node_modules", ".git", "tests", "data", "cf-workers"};

// Sorting by file name makes the copy run in the same order every time; on a listing error ec is
// set and the entries read so far are returned.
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
  if (ec) return fs::os_error("open", dir.string(), ec.value());
  for (const auto& e : entries) {
    std::string name = e.path().filename().string();
    std::string child_rel = rel.empty() ? name : rel + "/" + name;
    // symlink_status does not follow links, so a symbolic link is neither a directory nor a
    // regular file here and is skipped below.
    auto st = e.symlink_status(ec);
    if (ec) return fs::os_error("lstat", e.path().string(), ec.value());
    if (sfs::is_directory(st)) {
      bool top = rel.empty();
      if (top && std::find(std::begin(kSkippedTopDirs), std::end(kSkippedTopDirs), name) != std::end(kSkippedTopDirs)) {
        continue;
      }
      // These two folder names are skipped at every depth, not only at the top.
      if (name == "__pycache__" || name == ".venv") continue;
      std::string target = tmp + "/" + child_rel;
      // Each kept folder is created before it is walked, so empty folders are copied too.
      if (auto ok = fs::make_dirs(target); !ok) return ok;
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
  // Unlike copyWalk this applies no skipFile filter, ignores listing and stat errors and discards
  // each copyFile result, so an unreadable asset is only left out; symbolic links are skipped the
  // same way.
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
  // Refuses before touching dest or any temporary folder when hasMain(src) is false.
  if (!hasMain(src)) return Error("no main.py in that folder; it is not a Qov server");
  // The copy is built in dest + ".new"; a leftover from an earlier run is removed first, and fail
  // removes it again on any error after this point.
  const std::string tmp = dest + ".new";
  (void)fs::remove_tree(tmp);
  auto fail = [&](Error e) -> Status {
    (void)fs::remove_tree(tmp);
    return e;
  };
  if (auto ok = fs::make_dirs(tmp); !ok) return ok;
  if (auto ok = copyWalk(src, "", tmp); !ok) return fail(ok.error());
  const std::string assets = src + "/data/asset_library";
  std::error_code ec;
  if (sfs::is_directory(assets, ec)) copyAssets(assets, "data/asset_library", tmp);
  if (auto ok = fs::write_file(tmp + "/.qov_packaged", "copied by the qov CLI\n", 0644); !ok) {
    return fail(ok.error());
  }
  // dest is replaced only once the whole copy and its marker file exist, through swapDir with its
  // default options, which removes tmp itself when the swap fails.
  return swapDir(tmp, dest);
}

}  // namespace qov::server
