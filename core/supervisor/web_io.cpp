/*
 * Resolves and guards every file access of a workspace. Workspace keeps the root as given and also
 * its canonical form. real_inside maps a path to its real location only when that location stays
 * under the canonical root, resolving each parent folder once and caching the result in folders_.
 * read_text and write_text pass through real_inside before they open or atomically rewrite a file.
 * walk lists folders itself, sorted by name, and marks which entries are links, so read_entry can
 * skip the resolution for plain files.
 */
#include "core/supervisor/web_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/os_error.h"

namespace core::supervisor::web_io {

using py::raise_os_error;

namespace {

// Every path-based access that real_inside rejects ends here, as a PermissionError that names the
// path as the caller gave it.
[[noreturn]] void raise_outside(const stdfs::path& path) {
  throw py::PermissionError("refusing to follow a link out of the workspace: '" + path.string() + "'");
}

// Deleter for unique_ptr, so the directory stream is closed however walk leaves its listing block.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

struct FdCloser {
  int fd;
  // Closes the descriptor on scope exit, also when read_file_text throws; the negative fd of a
  // failed open is left alone.
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A root that cannot be canonicalized leaves real_root_ empty, and then real_inside, is_dir,
// is_file, unlink and within refuse everything.
Workspace::Workspace(stdfs::path root) : root_(std::move(root)) {
  std::error_code ec;
  real_root_ = stdfs::canonical(root_, ec);
  if (ec) real_root_.clear();
}

// No containment check here, unlike exists_inside: a link that leads out of the workspace still
// counts.
bool Workspace::exists(const std::string& relative) const { return qov::fs::exists(root_ / relative); }

bool Workspace::is_dir(const std::string& relative) const {
  stdfs::path p = root_ / relative;
  struct stat st {};
  // stat follows links, so the type is that of the target; real_inside then rejects a link that
  // leads outside the real root.
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return real_inside(p).has_value();
}

bool Workspace::is_file(const std::string& relative) const {
  stdfs::path p = root_ / relative;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return real_inside(p).has_value();
}

// Fast path when path begins with root's text: the prefix and one separator are stripped, so root
// "/w" and "/w/app/page.tsx" give "app/page.tsx"; a mere shared prefix such as "/work/x" under
// "/w" falls back to lexically_relative.
std::string Workspace::rel(const stdfs::path& path) const {
  const std::string& r = root_.native();
  const std::string& p = path.native();
  if (p.size() > r.size() && p.compare(0, r.size(), r) == 0) {
    size_t start = r.size();
    if (p[start] == '/') ++start;
    else if (r.back() != '/') return path.lexically_relative(root_).generic_string();
    return p.substr(start);
  }
  // Paths not below root, or equal to it, go through lexically_relative, which yields ".." steps
  // or ".".
  return path.lexically_relative(root_).generic_string();
}

namespace {

// Compares canonical paths as text: inside means equal to the root, or the root followed by '/'.
// So "/w" contains "/w/a" but not "/wx"; a root of "/" contains every path and an empty root
// contains none.
bool within(const stdfs::path& real_root, const stdfs::path& real) {
  if (real_root.empty()) return false;
  const std::string& r = real_root.native();
  const std::string& p = real.native();
  if (p == r) return true;
  if (r == "/") return true;
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

}  // namespace

// Memoised by the folder's text; the returned reference stays valid because unordered_map never
// moves its nodes on rehash. An empty folder (a bare file name) resolves to the current directory.
const stdfs::path& Workspace::real_folder(const stdfs::path& folder) const {
  auto it = folders_.find(folder.native());
  if (it != folders_.end()) return it->second;
  std::error_code ec;
  stdfs::path real = folder.empty() ? stdfs::current_path(ec) : stdfs::canonical(folder, ec);
  // A folder that cannot be resolved, or one outside the root, is cached as an empty path, so
  // later calls reject it without touching the file system again.
  if (ec || !within(real_root_, real)) real.clear();
  return folders_.emplace(folder.native(), std::move(real)).first->second;
}

// Only the final component is inspected with lstat: a plain entry is rebuilt from its real parent,
// while a link is canonicalized in full and must land inside the real root.
std::optional<stdfs::path> Workspace::real_inside(const stdfs::path& path) const {
  if (real_root_.empty()) return std::nullopt;
  std::error_code ec;
  // The folder that holds it: resolved, since any of the folders above may be a link.
  const stdfs::path& real_parent = real_folder(path.parent_path());
  if (real_parent.empty()) return std::nullopt;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return real_parent / path.filename();  // missing: the open will say so
  if (!S_ISLNK(st.st_mode)) return real_parent / path.filename();
  stdfs::path real = stdfs::canonical(path, ec);
  if (ec || !within(real_root_, real)) return std::nullopt;
  return real;
}

namespace {

// Opens the already resolved `real` path but reports errors under the caller's `path`; read_entry
// passes O_NOFOLLOW in `open_flags`, so a final component that is a link fails to open instead of
// being followed.
std::string read_file_text(const stdfs::path& real, const stdfs::path& path, py::Errors errors,
                           bool universal_newlines, int open_flags) {
  FdCloser fd{::open(real.c_str(), O_RDONLY | O_CLOEXEC | open_flags)};
  if (fd.fd < 0) raise_os_error(errno, path);
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) raise_os_error(errno, path);
  // Opening a folder read-only succeeds, so the folder case is caught afterwards through fstat.
  if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path);
  std::string bytes;
  // The size is only a reservation hint: reading continues to end-of-file, so a file that grows,
  // or reports size 0, is still read whole.
  if (st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried instead of being reported.
      if (errno == EINTR) continue;
      raise_os_error(errno, path);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  // Valid input is moved through unchanged; only invalid bytes are decoded under `errors`.
  std::string text = py::is_valid_utf8(bytes) ? std::move(bytes) : py::decode_utf8(bytes, errors);
  if (universal_newlines && text.find('\r') != std::string::npos) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      // Trace: "a\r\nb\rc" becomes "a\nb\nc". The CR of a CR LF pair turns into LF and the LF
      // after it is skipped.
      if (text[i] == '\r') {
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        out.push_back(text[i]);
      }
    }
    text = std::move(out);
  }
  return text;
}

}  // namespace

std::string Workspace::read_text(const stdfs::path& path, py::Errors errors, bool universal_newlines) const {
  std::optional<stdfs::path> real = real_inside(path);
  if (!real) raise_outside(path);
  return read_file_text(*real, path, errors, universal_newlines, 0);
}

// A walked entry that is no link was reached by listing folders without following links, so its
// own path is opened directly; a link goes back through read_text and real_inside. Newlines are
// always normalised here.
std::string Workspace::read_entry(const Entry& entry, py::Errors errors) const {
  if (entry.is_link) return read_text(entry.path, errors);
  return read_file_text(entry.path, entry.path, errors, true, O_NOFOLLOW);
}

void Workspace::write_text(const stdfs::path& path, const std::string& text) const {
  std::optional<stdfs::path> real = real_inside(path);
  if (!real) raise_outside(path);
  // A new file gets 0644. An existing one keeps its permission bits (07777 masks off the type),
  // and because stat follows links, that is the target's mode.
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(real->c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) raise_os_error(EISDIR, path);
    mode = st.st_mode & 07777;
  }
  qov::Status s = qov::fs::write_atomic(*real, text, mode);
  if (!s) throw py::OSError(s.error().message());
}

void Workspace::unlink(const stdfs::path& path) const {
  // Only the parent folder has to resolve inside; the final name is not resolved, since unlink
  // removes a link itself.
  if (real_root_.empty() || real_folder(path.parent_path()).empty()) raise_outside(path);
  if (::unlink(path.c_str()) != 0) raise_os_error(errno, path);
}

bool Workspace::exists_inside(const std::string& relative) const {
  stdfs::path p = root_ / relative;
  struct stat st {};
  // A missing name is false at once; a dangling link passes lstat but fails in real_inside,
  // because canonical cannot resolve it.
  if (::lstat(p.c_str(), &st) != 0) return false;
  std::optional<stdfs::path> real = real_inside(p);
  return real.has_value() && qov::fs::exists(*real);
}

void Workspace::walk(const stdfs::path& folder, const std::function<void(const Entry&)>& visit,
                     const std::function<bool(const Entry&)>& descend, bool recursive) const {
  // Names are collected and sorted before anything is visited, so the directory stream is closed
  // before visit runs and before recursion opens more streams.
  const stdfs::path top = folder.empty() ? root_ : folder;
  std::vector<std::pair<std::string, unsigned char>> names;
  {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(top.c_str()));
    if (!dir) return;  // a folder that cannot be listed is passed over
    while (dirent* e = ::readdir(dir.get())) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names.emplace_back(e->d_name, e->d_type);
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<stdfs::path> folders;
  for (auto& [name, type] : names) {
    Entry entry;
    entry.path = top / name;
    // When readdir reports no type, lstat supplies it without following links; an entry that
    // vanished in between is dropped.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(entry.path.c_str(), &st) != 0) continue;
      // A socket, fifo or device keeps DT_UNKNOWN and is visited with every flag false.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    entry.rel = rel(entry.path);
    entry.is_dir = type == DT_DIR;
    entry.is_link = type == DT_LNK;
    if (type == DT_REG) {
      entry.is_regular = true;
    } else if (entry.is_link) {
      struct stat st {};
      // A link counts as regular only when its target is a regular file that stays inside; is_dir
      // stays false for links, so they are never entered.
      entry.is_regular = ::stat(entry.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                         real_inside(entry.path).has_value();
    }
    visit(entry);
    // Folders are queued and walked only after all entries of this folder are visited, which gives
    // the top-down order; descend sees each entry after visit.
    if (entry.is_dir && recursive && (!descend || descend(entry))) folders.push_back(entry.path);
  }
  for (const auto& f : folders) walk(f, visit, descend, recursive);
}

// Always returns at least one element, as Python's split does: "" gives {""} and "a\n" gives {"a",
// ""}.
std::vector<std::string> split_lf(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// ASCII white space is trimmed in place. When an end byte that remains is non-ASCII, py::strip
// handles the wider cases and the result lives in `spare`, so the returned view depends on `spare`
// staying unchanged.
std::string_view strip_view(std::string_view text, std::string& spare) {
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f); };
  size_t b = 0, e = text.size();
  while (b < e && ascii_space(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && ascii_space(static_cast<unsigned char>(text[e - 1]))) --e;
  bool wide_ends = b < e && (static_cast<unsigned char>(text[b]) >= 0x80 || static_cast<unsigned char>(text[e - 1]) >= 0x80);
  if (!wide_ends) return text.substr(b, e - b);
  spare = py::strip(text.substr(b, e - b));
  return spare;
}

// Components are compared as split at '/', and a path that ends first sorts first. So "a/z" sorts
// before "a-b", because "a" < "a-b", although "a/z" sorts after "a-b" in byte order.
bool path_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  for (;;) {
    size_t ea = a.find('/', i), eb = b.find('/', j);
    std::string_view ca = std::string_view(a).substr(i, ea == std::string::npos ? std::string::npos : ea - i);
    std::string_view cb = std::string_view(b).substr(j, eb == std::string::npos ? std::string::npos : eb - j);
    if (ca != cb) return ca < cb;
    // Reached only when the components match: if either path has no further separator, a is less
    // only when a ended and b did not, and equal paths give false.
    if (ea == std::string::npos || eb == std::string::npos) return ea == std::string::npos && eb != std::string::npos;
    i = ea + 1;
    j = eb + 1;
  }
}

}  // namespace core::supervisor::web_io
