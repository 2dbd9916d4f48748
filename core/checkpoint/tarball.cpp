// The tarball backend: a gzip-compressed pax archive of the project folder below the checkpoint root, and its
// restore. The restore never extracts into the live folder: the whole archive goes into a staging folder beside the
// project under the rules of extract_member(), and only a complete staging folder is swapped in, in one rename, so
// that a restore cut short at any point leaves the old tree or the new one (recover_interrupted_restore() finishes
// or undoes what a crash left).
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "core/checkpoint/checkpoint.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/module_context.h"

namespace core::checkpoint {

namespace fs = std::filesystem;

namespace {

const qov::log::Logger& tarball_logger() { return qov::log::get("qov.checkpoint"); }

// Marks a staging folder as holding the new tree; it is gone once the restore has finished.
constexpr const char* kSentinel = ".qov-restore-in-progress";

std::string errno_text(int err) { return std::strerror(err); }

// The member's name as the user knows it: a path inside the project folder.
std::string shown_name(const std::string& member) {
  std::string name = member;
  while (name.rfind("./", 0) == 0) name.erase(0, 2);
  return name;
}

std::string outward_link_sentence(const std::string& member, const std::string& target, bool restoring) {
  const std::string link = "The link " + shown_name(member) + " points outside the project folder (to " + target + ")";
  return restoring ? link + ": it was left out of the restore."
                   : link + ": the checkpoint records it, but a restore leaves it out.";
}

// True when a link target, read from the folder that holds the link (a path relative to the project folder),
// is absolute or climbs out of the project folder.
bool points_outward(const std::string& member, const std::string& target) {
  if (target.empty() || target[0] == '/') return true;
  const fs::path from = fs::path(shown_name(member)).parent_path();
  const fs::path joined = (from / target).lexically_normal();
  return !joined.empty() && *joined.begin() == "..";
}

[[noreturn]] void raise_os(int err, const std::string& what, const fs::path& path) {
  std::string msg = "[Errno " + std::to_string(err) + "] " + errno_text(err) + ": '" + path.string() + "'";
  (void)what;
  if (err == ENOENT) throw py::FileNotFoundError(msg);
  if (err == EACCES || err == EPERM) throw py::PermissionError(msg);
  if (err == EEXIST) throw py::FileExistsError(msg);
  if (err == EISDIR) throw py::IsADirectoryError(msg);
  if (err == ENOTDIR) throw py::NotADirectoryError(msg);
  throw py::OSError(msg);
}

// Makes `dir` and its missing parents with mode 0700.
void make_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) make_private_dirs(dir.parent_path());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) raise_os(errno, "mkdir", dir);
}

// True when `path` is `root` or below it (both absolute and normalised).
bool below(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// ---- writing ------------------------------------------------------------------------------------------------

struct ArchiveWriter {
  struct archive* a = nullptr;
  ~ArchiveWriter() {
    if (a != nullptr) archive_write_free(a);
  }
  void check(int rc) const {
    if (rc < ARCHIVE_WARN) throw TarError(archive_error_string(a) ? archive_error_string(a) : "tar writer failed");
  }
};

struct Walker {
  Walker(ArchiveWriter& writer, std::vector<std::string>& outward) : w(writer), outward_links(outward) {}
  ArchiveWriter& w;
  std::vector<std::string>& outward_links;
  dev_t skip_dev = 0;
  ino_t skip_ino = 0;
  bool has_skip = false;
  std::map<std::pair<dev_t, ino_t>, std::string> links;  // regular files with several names: the first name
  std::vector<char> buffer = std::vector<char>(1 << 18);

  void add(const fs::path& disk, const std::string& name) {
    struct stat st {};
    if (::lstat(disk.c_str(), &st) != 0) raise_os(errno, "lstat", disk);
    if (has_skip && st.st_dev == skip_dev && st.st_ino == skip_ino) return;
    if (_tar_filter(Json(name)).is_null()) return;
    // Pipes, sockets and devices cannot be restored: they stay out of the archive.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return;

    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_copy_stat(e.get(), &st);
    archive_entry_set_pathname(e.get(), name.c_str());
    int fd = -1;
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
      ssize_t n = ::readlink(disk.c_str(), target.data(), target.size());
      if (n < 0) raise_os(errno, "readlink", disk);
      target.resize(static_cast<size_t>(n));
      if (points_outward(name, target)) outward_links.push_back(outward_link_sentence(name, target, false));
      archive_entry_set_symlink(e.get(), target.c_str());
      archive_entry_set_size(e.get(), 0);
    } else if (S_ISREG(st.st_mode)) {
      auto key = std::make_pair(st.st_dev, st.st_ino);
      if (st.st_nlink > 1) {
        auto it = links.find(key);
        if (it != links.end()) {
          archive_entry_set_hardlink(e.get(), it->second.c_str());
          archive_entry_set_size(e.get(), 0);
          w.check(archive_write_header(w.a, e.get()));
          return;
        }
        links.emplace(key, name);
      }
      fd = ::open(disk.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) raise_os(errno, "open", disk);
    } else {
      archive_entry_set_size(e.get(), 0);
    }
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } closer{fd};
    w.check(archive_write_header(w.a, e.get()));
    if (fd >= 0) {
      int64_t left = st.st_size;
      while (left > 0) {
        ssize_t n = ::read(fd, buffer.data(), std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
        if (n < 0) {
          if (errno == EINTR) continue;
          raise_os(errno, "read", disk);
        }
        if (n == 0) break;  // the file shrank; the writer pads the member
        if (archive_write_data(w.a, buffer.data(), static_cast<size_t>(n)) < 0) w.check(ARCHIVE_FATAL);
        left -= n;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      std::vector<std::string> names;
      DIR* d = ::opendir(disk.c_str());
      if (d == nullptr) raise_os(errno, "opendir", disk);
      while (dirent* de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        names.emplace_back(de->d_name);
      }
      ::closedir(d);
      std::sort(names.begin(), names.end());
      for (const auto& n : names) add(disk / n, name + "/" + n);
    }
  }
};

// ---- reading ------------------------------------------------------------------------------------------------

// The name's parts after leading "/" are removed and "." and ".." are resolved without leaving the top; nothing
// when ".." would climb above it.
std::optional<std::vector<std::string>> member_parts(const std::string& raw) {
  std::vector<std::string> parts;
  for (const auto& part : py::split(raw, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

fs::path join_parts(const fs::path& root, const std::vector<std::string>& parts, size_t count) {
  fs::path p = root;
  for (size_t i = 0; i < count; ++i) p /= parts[i];
  return p;
}

class Extractor {
 public:
  explicit Extractor(fs::path root) : root_(std::move(root)) {}
  // The sentences of the links that were left out.
  const std::vector<std::string>& skipped() const { return skipped_; }

  void run(const fs::path& src) {
    std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), src.c_str(), 1 << 16) != ARCHIVE_OK) fail_archive(a.get());
    for (;;) {
      archive_entry* e = nullptr;
      int rc = archive_read_next_header(a.get(), &e);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) fail_archive(a.get());
      if (++members_ > MAX_ARCHIVE_MEMBERS) throw TarError("the archive holds more than " + std::to_string(MAX_ARCHIVE_MEMBERS) + " members");
      extract_member(a.get(), e);
    }
    // Folder times last, deepest first, since writing into a folder changes its time.
    std::sort(dir_times_.begin(), dir_times_.end(),
              [](const auto& x, const auto& y) { return x.first.string().size() > y.first.string().size(); });
    for (const auto& [dir, t] : dir_times_) {
      struct timespec ts[2] = {t, t};
      ::utimensat(AT_FDCWD, dir.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
  }

 private:
  [[noreturn]] static void fail_archive(struct archive* a) {
    const char* msg = archive_error_string(a);
    throw TarError(msg != nullptr ? msg : "the archive cannot be read");
  }

  [[noreturn]] static void refuse(const std::string& name, const std::string& why) {
    throw TarError("refused archive member '" + name + "': " + why);
  }

  // The real folder that holds the member's place, made as needed; it must lie inside the root.
  fs::path prepare_parent(const std::string& name, const std::vector<std::string>& parts) {
    fs::path current = root_;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      fs::path next = current / parts[i];
      struct stat st {};
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno != ENOENT) raise_os(errno, "lstat", next);
        if (::mkdir(next.c_str(), 0777) != 0) raise_os(errno, "mkdir", next);
      } else if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::stat(next.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) refuse(name, "a folder on its way is a link to no folder");
      } else if (!S_ISDIR(st.st_mode)) {
        refuse(name, "a folder on its way is a file");
      }
      current = next;
    }
    std::error_code ec;
    fs::path real = fs::canonical(current, ec);
    if (ec || !below(root_, real)) refuse(name, "it would be extracted outside the project folder");
    return real;
  }

  // Clears the place for a new member: files and links are replaced, folders are not.
  void clear_place(const std::string& name, const fs::path& place) {
    struct stat st {};
    if (::lstat(place.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) refuse(name, "a folder stands in its place");
    if (::unlink(place.c_str()) != 0) raise_os(errno, "unlink", place);
  }

  void check_space(int64_t size) {
    written_ += size;
    if (written_ > MAX_EXTRACT_BYTES) throw TarError("the archive would write more than " + std::to_string(MAX_EXTRACT_BYTES) + " bytes");
    struct statvfs vfs {};
    if (::statvfs(root_.c_str(), &vfs) == 0) {
      const auto free_bytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
      if (free_bytes < size + (int64_t{64} << 20)) throw py::OSError("[Errno 28] No space left on device: '" + root_.string() + "'");
    }
  }

  static mode_t file_mode(mode_t archived) {
    mode_t mode = archived & 07777;
    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH);
    if ((mode & S_IXUSR) == 0) mode &= ~static_cast<mode_t>(S_IXUSR | S_IXGRP | S_IXOTH);
    return mode | S_IRUSR | S_IWUSR;
  }

  void extract_member(struct archive* a, archive_entry* e) {
    const char* raw_name = archive_entry_pathname(e);
    std::string name = raw_name != nullptr ? raw_name : "";
    if (name.size() > MAX_NAME_BYTES) refuse(name.substr(0, 64) + "...", "its name is too long");
    auto parts = member_parts(name);
    if (!parts) refuse(name, "it would be extracted outside the project folder");
    // Excluded names are never in an archive of ours, and the restore keeps the folder's own.
    for (const auto& p : *parts) {
      if (TARBALL_EXCLUDES().count(p) != 0) return;
    }
    if (parts->size() == 1 && (*parts)[0] == kSentinel) return;

    const mode_t type = archive_entry_filetype(e);
    if (type == AE_IFDIR) {
      if (parts->empty()) {
        dir_times_.emplace_back(root_, timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)});
        return;
      }
      fs::path place = prepare_parent(name, *parts) / parts->back();
      struct stat st {};
      if (::lstat(place.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) clear_place(name, place);
      if (::lstat(place.c_str(), &st) != 0 && ::mkdir(place.c_str(), 0777) != 0) raise_os(errno, "mkdir", place);
      dir_times_.emplace_back(place, timespec{archive_entry_mtime(e), archive_entry_mtime_nsec(e)});
      return;
    }
    if (parts->empty()) refuse(name, "it would take the place of the project folder");
    fs::path parent = prepare_parent(name, *parts);
    fs::path place = parent / parts->back();

    const char* hardlink = archive_entry_hardlink(e);
    if (hardlink != nullptr) {
      std::string target_name = hardlink;
      auto target_parts = member_parts(target_name);
      if (!target_parts || target_parts->empty()) refuse(name, "its link points outside the project folder");
      std::error_code ec;
      fs::path target_parent = fs::canonical(join_parts(root_, *target_parts, target_parts->size() - 1), ec);
      if (ec || !below(root_, target_parent)) refuse(name, "its link points outside the project folder");
      fs::path target = target_parent / target_parts->back();
      struct stat st {};
      if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) refuse(name, "its link points to no file of the archive");
      clear_place(name, place);
      if (::link(target.c_str(), place.c_str()) != 0) raise_os(errno, "link", place);
      ::chmod(place.c_str(), file_mode(archive_entry_perm(e)));
      return;
    }
    if (type == AE_IFLNK) {
      const char* raw_target = archive_entry_symlink(e);
      std::string target = raw_target != nullptr ? raw_target : "";
      if (target.empty() || target.size() > MAX_NAME_BYTES) refuse(name, "its link has no usable target");
      // A link out of the folder is never made, but it does not keep the rest of the archive from coming back: a
      // project may well hold one (to a shared folder, to a system file), and its checkpoint said it would be left
      // out.
      bool outward = target[0] == '/';
      fs::path normal = fs::path(target).lexically_normal();
      std::string text = normal.string();
      if (text.size() > 1 && text.back() == '/') text.pop_back();
      if (text.empty()) text = ".";
      if (!outward) {
        fs::path resolved = fs::weakly_canonical((parent / text).lexically_normal());
        outward = !below(root_, (parent / text).lexically_normal()) || !below(root_, resolved);
      }
      if (outward) {
        skipped_.push_back(outward_link_sentence(name, target, true));
        tarball_logger().warning(skipped_.back());
        return;
      }
      clear_place(name, place);
      if (::symlink(text.c_str(), place.c_str()) != 0) raise_os(errno, "symlink", place);
      return;
    }
    if (type != AE_IFREG) refuse(name, "special files are not restored");

    const int64_t size = archive_entry_size(e);
    check_space(std::max<int64_t>(size, 0));
    clear_place(name, place);
    int fd = ::open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) raise_os(errno, "open", place);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    const void* buf = nullptr;
    size_t len = 0;
    la_int64_t offset = 0;
    int64_t end = 0;
    for (;;) {
      int rc = archive_read_data_block(a, &buf, &len, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) fail_archive(a);
      if (offset + static_cast<int64_t>(len) > std::max<int64_t>(size, 0)) refuse(name, "it holds more data than it declares");
      const char* p = static_cast<const char*>(buf);
      size_t done = 0;
      while (done < len) {
        ssize_t n = ::pwrite(fd, p + done, len - done, offset + static_cast<int64_t>(done));
        if (n < 0) {
          if (errno == EINTR) continue;
          raise_os(errno, "write", place);
        }
        done += static_cast<size_t>(n);
      }
      end = std::max<int64_t>(end, offset + static_cast<int64_t>(len));
    }
    if (end < size && ::ftruncate(fd, size) != 0) raise_os(errno, "truncate", place);
    if (::fchmod(fd, file_mode(archive_entry_perm(e))) != 0) raise_os(errno, "chmod", place);
    struct timespec ts[2] = {{archive_entry_mtime(e), archive_entry_mtime_nsec(e)},
                             {archive_entry_mtime(e), archive_entry_mtime_nsec(e)}};
    ::futimens(fd, ts);
  }

  fs::path root_;
  std::vector<std::string> skipped_;
  int64_t members_ = 0;
  int64_t written_ = 0;
  std::vector<std::pair<fs::path, timespec>> dir_times_;
};

// ---- swapping -----------------------------------------------------------------------------------------------

// Swaps two folders' names in one step; false when the file system cannot.
bool exchange(const fs::path& a, const fs::path& b) {
#if defined(__APPLE__)
  return ::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0;
#elif defined(__linux__)
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
  (void)a;
  (void)b;
  errno = ENOSYS;
  return false;
#endif
}

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::string staging_prefix(const fs::path& project) { return "." + project.filename().string() + ".qov-restore-"; }
std::string old_prefix(const fs::path& project) { return "." + project.filename().string() + ".qov-old-"; }

std::string random_suffix() { return py::cut(qov::fs::base64url_nopad(qov::fs::random_bytes(9)), 12); }

// Moves the entries with excluded names, at every depth, from the old tree into the same places in the new one.
// Returns false when some could not be moved (the old tree then has to stay).
bool move_spared(const fs::path& old_root, const fs::path& new_root, const fs::path& rel = {}) {
  bool all = true;
  DIR* d = ::opendir((old_root / rel).c_str());
  if (d == nullptr) return true;
  std::vector<std::string> names;
  while (dirent* de = ::readdir(d)) {
    if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
    names.emplace_back(de->d_name);
  }
  ::closedir(d);
  for (const auto& n : names) {
    fs::path from = old_root / rel / n;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) continue;
    if (TARBALL_EXCLUDES().count(n) != 0) {
      // Its folder in the new tree must be a real folder of its own.
      fs::path to_dir = new_root;
      bool ok = true;
      for (const auto& part : rel) {
        to_dir /= part;
        struct stat ds {};
        if (::lstat(to_dir.c_str(), &ds) != 0) {
          if (::mkdir(to_dir.c_str(), 0777) != 0) ok = false;
        } else if (!S_ISDIR(ds.st_mode)) {
          ok = false;
        }
        if (!ok) break;
      }
      struct stat ts {};
      if (ok && ::lstat((to_dir / n).c_str(), &ts) == 0) ok = false;
      if (!ok || ::rename(from.c_str(), (to_dir / n).c_str()) != 0) {
        tarball_logger().warning("could not keep " + (rel / n).string() + " through the restore");
        all = false;
      }
      continue;
    }
    if (S_ISDIR(st.st_mode) && !move_spared(old_root, new_root, rel / n)) all = false;
  }
  return all;
}

// Puts the old tree away after a swap: what it holds of excluded names moves into the new tree; the rest goes,
// unless something could not be moved, in which case the old tree stays beside the project under a kept name.
void retire_old_tree(const fs::path& old_tree, const fs::path& project) {
  if (move_spared(old_tree, project)) {
    std::error_code ec;
    fs::remove_all(old_tree, ec);
  } else {
    fs::path kept = project.parent_path() / ("." + project.filename().string() + ".qov-kept-" + random_suffix());
    if (::rename(old_tree.c_str(), kept.c_str()) == 0) {
      tarball_logger().warning("the folder's earlier tree is kept at " + kept.string());
    }
  }
  ::unlink((project / kSentinel).c_str());
}

}  // namespace

const std::set<std::string>& TARBALL_EXCLUDES() {
  static const std::set<std::string> names = {".git", "node_modules", ".next", ".build", "DerivedData",
                                              "Pods", ".venv",        "venv",  "__pycache__", ".DS_Store",
                                              "dist", "build",        ".turbo", ".cache"};
  return names;
}

std::filesystem::path CHECKPOINT_ROOT(const sdk::ModuleContext& ctx) { return ctx.runtime_home / "checkpoints"; }

std::string _slugify(const Json& name) {
  if (!name.is_string()) sdk::raise_argument_type("name", "str", name);
  std::u32string out;
  for (char32_t c : py::to_u32(name.get<std::string>())) {
    if (out.size() >= 60) break;
    if (c == U'-' || c == U'_' || py::isalnum(py::chr(c))) {
      out.push_back(c);
    } else {
      out.push_back(U'_');
    }
  }
  return py::from_u32(out);
}

fs::path _tarball_path(const sdk::ModuleContext& ctx, const fs::path& project_path, const Json& task_id) {
  if (!task_id.is_string()) sdk::raise_argument_type("task_id", "str", task_id);
  fs::path abs = fs::absolute(project_path).lexically_normal();
  std::string folder = abs.filename().string();
  if (folder.empty()) folder = abs.parent_path().filename().string();
  if (folder.empty()) folder = "proj";
  // The folder's path picks the project's own folder; the task id only names the file, never a path, and a time
  // and random part keep every checkpoint's archive apart.
  std::string path_text = abs.string();
  if (path_text.size() > 1 && path_text.back() == '/') path_text.pop_back();
  std::string project_dir = _slugify(Json(folder)) + "-" + qov::fs::sha256_hex(path_text).substr(0, 12);
  std::string task = task_id.get<std::string>();
  std::string task_part;
  for (unsigned char c : task) {
    if (task_part.size() >= 40) break;
    task_part += (std::isalnum(c) || c == '-' || c == '_') ? static_cast<char>(c) : '_';
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::string file = (task_part.empty() ? std::string("task") : task_part) + "-" + std::to_string(ms) + "-" +
                     qov::fs::sha256_hex(qov::fs::random_bytes(16)).substr(0, 8) + ".tar.gz";
  return CHECKPOINT_ROOT(ctx) / project_dir / file;
}

bool excluded_member(const std::string& name) {
  for (const auto& part : py::split(name, "/")) {
    if (TARBALL_EXCLUDES().count(part) != 0) return true;
  }
  return false;
}

Json _tar_filter(const Json& tarinfo) {
  std::string name;
  if (tarinfo.is_string()) {
    name = tarinfo.get<std::string>();
  } else if (tarinfo.is_object() && tarinfo.value("name", Json()).is_string()) {
    name = tarinfo["name"].get<std::string>();
  } else {
    sdk::raise_argument_type("tarinfo", "TarInfo", tarinfo);
  }
  return excluded_member(name) ? Json(nullptr) : tarinfo;
}

int64_t _create_tarball(const sdk::ModuleContext& ctx, const fs::path& project_path, const fs::path& dest) {
  std::vector<std::string> outward_links;
  const int64_t size = create_tarball(ctx, project_path, dest, outward_links);
  for (const auto& sentence : outward_links) tarball_logger().warning(sentence);
  return size;
}

int64_t create_tarball(const sdk::ModuleContext& ctx, const fs::path& project_path, const fs::path& dest,
                       std::vector<std::string>& outward_links) {
  const fs::path root = fs::absolute(CHECKPOINT_ROOT(ctx)).lexically_normal();
  const fs::path target = fs::absolute(dest).lexically_normal();
  if (!below(root, target) || target == root) {
    throw py::ValueError("an archive is written only below " + root.string() + ": " + dest.string());
  }
  make_private_dirs(target.parent_path());
  // Written beside its final name and renamed once complete: a failed write leaves no archive behind.
  fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".part-" + random_suffix());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) raise_os(errno, "open", tmp);
  // Locked while it is written: a ".part" file that nobody holds was left by a process that died.
  ::flock(fd, LOCK_EX | LOCK_NB);
  struct Cleanup {
    fs::path tmp;
    int fd;
    bool done = false;
    ~Cleanup() {
      if (fd >= 0) ::close(fd);
      if (!done) ::unlink(tmp.c_str());
    }
  } cleanup{tmp, fd};

  ArchiveWriter w;
  w.a = archive_write_new();
  w.check(archive_write_add_filter_gzip(w.a));
  // gzip's own default level: level 9 costs half as much time again for an archive no smaller on source trees.
  w.check(archive_write_set_filter_option(w.a, "gzip", "compression-level", "6"));
  w.check(archive_write_set_format_pax_restricted(w.a));
  w.check(archive_write_set_bytes_in_last_block(w.a, 1));
  w.check(archive_write_open_fd(w.a, fd));
  Walker walker(w, outward_links);
  struct stat rs {};
  if (::stat(root.c_str(), &rs) == 0) {
    walker.has_skip = true;
    walker.skip_dev = rs.st_dev;
    walker.skip_ino = rs.st_ino;
  }
  struct stat ps {};
  if (::stat(project_path.c_str(), &ps) != 0) raise_os(errno, "stat", project_path);
  if (!S_ISDIR(ps.st_mode)) raise_os(ENOTDIR, "stat", project_path);
  walker.add(project_path, ".");
  w.check(archive_write_close(w.a));
  if (::fsync(fd) != 0) raise_os(errno, "fsync", tmp);
  ::close(cleanup.fd);
  cleanup.fd = -1;
  if (::rename(tmp.c_str(), target.c_str()) != 0) raise_os(errno, "rename", target);
  cleanup.done = true;
  sync_dir(target.parent_path());
  struct stat as {};
  if (::stat(target.c_str(), &as) != 0) raise_os(errno, "stat", target);
  return static_cast<int64_t>(as.st_size);
}

void recover_interrupted_restore(const fs::path& project_path) {
  const fs::path project = fs::absolute(project_path).lexically_normal();
  const fs::path parent = project.parent_path();
  if (project.filename().empty() || parent.empty()) return;
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* de = ::readdir(d)) names.emplace_back(de->d_name);
  ::closedir(d);
  const std::string staging = staging_prefix(project), old = old_prefix(project);
  for (const auto& n : names) {
    const bool is_staging = n.rfind(staging, 0) == 0, is_old = n.rfind(old, 0) == 0;
    if (!is_staging && !is_old) continue;
    fs::path leftover = parent / n;
    struct stat st {};
    if (::lstat(leftover.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    struct stat ps {};
    const bool project_there = ::lstat(project.c_str(), &ps) == 0;
    struct stat ss {};
    const bool holds_new_tree = ::lstat((leftover / kSentinel).c_str(), &ss) == 0;
    std::error_code ec;
    if (is_old && !project_there) {
      // Cut short between moving the old tree away and moving the new one in: the old tree goes back.
      if (::rename(leftover.c_str(), project.c_str()) == 0) tarball_logger().warning("put back " + project.string() + " after an interrupted restore");
    } else if (holds_new_tree) {
      fs::remove_all(leftover, ec);  // a staging folder that was never swapped in
    } else {
      retire_old_tree(leftover, project);  // the swap happened: finish it
    }
  }
  ::unlink((project / kSentinel).c_str());
}

void _extract_tarball(const sdk::ModuleContext& ctx, const fs::path& src, const fs::path& project_path) {
  (void)extract_tarball(ctx, src, project_path);
}

std::vector<std::string> extract_tarball(const sdk::ModuleContext& ctx, const fs::path& src,
                                         const fs::path& project_path) {
  std::error_code ec;
  if (!fs::exists(src, ec)) throw py::FileNotFoundError("Tarball missing: " + src.string());
  const fs::path root = fs::weakly_canonical(fs::absolute(CHECKPOINT_ROOT(ctx)));
  if (!below(root, fs::weakly_canonical(fs::absolute(src)))) {
    throw py::PermissionError("Tarball outside the checkpoint folder: " + src.string());
  }
  struct stat ps {};
  if (::stat(project_path.c_str(), &ps) != 0) raise_os(errno, "stat", project_path);
  if (!S_ISDIR(ps.st_mode)) raise_os(ENOTDIR, "stat", project_path);
  const fs::path project = fs::canonical(project_path);
  auto hold = hold_folder(ctx, project);
  recover_interrupted_restore(project);

  // 1. The whole archive into a staging folder beside the project: the project is not touched yet.
  const fs::path staging = project.parent_path() / (staging_prefix(project) + random_suffix());
  if (::mkdir(staging.c_str(), 0700) != 0) raise_os(errno, "mkdir", staging);
  std::vector<std::string> skipped;
  try {
    int fd = ::open((staging / kSentinel).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) raise_os(errno, "open", staging / kSentinel);
    ::close(fd);
    Extractor extractor(fs::canonical(staging));
    extractor.run(src);
    skipped = extractor.skipped();
    ::chmod(staging.c_str(), ps.st_mode & 07777);
  } catch (...) {
    fs::remove_all(staging, ec);
    throw;
  }

  // 2. One swap puts the new tree in place; the old tree is then at the staging name.
  if (!exchange(staging, project)) {
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) {
      fs::remove_all(staging, ec);
      raise_os(err, "rename", project);
    }
    // A file system without an exchange: two renames, which recover_interrupted_restore() can undo.
    const fs::path old = project.parent_path() / (old_prefix(project) + random_suffix());
    if (::rename(project.c_str(), old.c_str()) != 0) {
      const int e2 = errno;
      fs::remove_all(staging, ec);
      raise_os(e2, "rename", project);
    }
    if (::rename(staging.c_str(), project.c_str()) != 0) {
      const int e3 = errno;
      ::rename(old.c_str(), project.c_str());
      fs::remove_all(staging, ec);
      raise_os(e3, "rename", project);
    }
    retire_old_tree(old, project);
    return skipped;
  }
  // 3. The excluded entries of the old tree move into the new one; the rest of the old tree goes.
  retire_old_tree(staging, project);
  return skipped;
}

int64_t clean_leftovers(const sdk::ModuleContext& ctx) {
  int64_t cleared = 0;
  std::error_code ec;
  // Archives being written when their process died: a ".part" file that no live writer holds locked.
  const fs::path root = CHECKPOINT_ROOT(ctx);
  for (auto dir = fs::directory_iterator(root, ec); !ec && dir != fs::directory_iterator(); dir.increment(ec)) {
    std::error_code kind;
    if (!dir->is_directory(kind) || dir->is_symlink(kind)) continue;
    std::error_code inner;
    for (auto f = fs::directory_iterator(dir->path(), inner); !inner && f != fs::directory_iterator();
         f.increment(inner)) {
      const std::string n = f->path().filename().string();
      if (n.empty() || n[0] != '.' || n.find(".part-") == std::string::npos) continue;
      const int fd = ::open(f->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st {};
      const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (stale && ::unlink(f->path().c_str()) == 0) {
        tarball_logger().info("removed an unfinished archive: " + f->path().string());
        ++cleared;
      }
      ::close(fd);
    }
  }
  // Restores cut short: their staging folders beside the project folders of tarball checkpoints.
  ensure_schema(ctx);
  for (const auto& row :
       ctx.database()->query("SELECT DISTINCT project_path FROM project_checkpoints WHERE ref_type = 'tarball'")) {
    const fs::path project = row["project_path"].get<std::string>();
    const fs::path parent = project.parent_path();
    const std::string staging = staging_prefix(project), old = old_prefix(project);
    bool leftover = false;
    for (auto e = fs::directory_iterator(parent, ec); !ec && e != fs::directory_iterator(); e.increment(ec)) {
      const std::string n = e->path().filename().string();
      leftover = leftover || n.rfind(staging, 0) == 0 || n.rfind(old, 0) == 0;
    }
    ec.clear();
    if (!leftover) continue;
    auto hold = try_hold_folder(ctx, project);
    if (!hold) continue;  // an operation of another process is at work there
    recover_interrupted_restore(project);
    ++cleared;
  }
  return cleared;
}

}  // namespace core::checkpoint
