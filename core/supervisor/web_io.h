// Files of a project workspace as the web fixes and the web analysis see them: every read and write stays inside the
// workspace (a link that leads out of it is treated as unreadable), rewrites go through a temporary sibling and a
// rename, folders are walked without following links, and the skip rules look at paths relative to the workspace.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/py/str.h"

namespace core::supervisor::web_io {

namespace stdfs = std::filesystem;

class Workspace {
 public:
  explicit Workspace(stdfs::path root);

  const stdfs::path& root() const { return root_; }
  // Something is at root/relative (a dangling link counts, as a file that cannot be read).
  bool exists(const std::string& relative) const;
  bool is_dir(const std::string& relative) const;  // a folder, also through a link that stays inside
  bool is_file(const std::string& relative) const;  // a regular file, also through a link that stays inside

  // The path below root, "/" between names ("app/page.tsx").
  std::string rel(const stdfs::path& path) const;

  // The real file behind `path` when it stays inside the workspace; nothing for a link that leads out of it.
  std::optional<stdfs::path> real_inside(const stdfs::path& path) const;

  // The whole file as text: undecodable bytes fail (py::UnicodeDecodeError) under Errors::Strict, become U+FFFD
  // under Errors::Replace. With `universal_newlines`, CR LF and a lone CR read as LF. py::OSError (or one of its
  // kinds) when the file cannot be read or leads out of the workspace.
  std::string read_text(const stdfs::path& path, py::Errors errors, bool universal_newlines = true) const;

  // Replaces the file with `text` through a temporary sibling and a rename, keeping the file's mode; a link that
  // stays inside has its target replaced. py::OSError when the file would lie outside the workspace or the write
  // fails.
  void write_text(const stdfs::path& path, const std::string& text) const;

  // Deletes one file (a link is removed, never followed); py::OSError on failure (IsADirectoryError for a folder).
  void unlink(const stdfs::path& path) const;

  struct Entry;
  // read_text for an entry of walk(): an entry that is no link lies inside by the way the walk goes, and is read
  // without resolving its folders again.
  std::string read_entry(const Entry& entry, py::Errors errors) const;

  struct Entry {
    stdfs::path path;
    std::string rel;
    bool is_dir = false;      // a real folder (links to folders are never entered nor reported as folders)
    bool is_link = false;
    bool is_regular = false;  // a regular file, also through a link that stays inside the workspace
  };
  // Every entry below `folder` (root when empty), top-down, each folder's entries in name order; folders reached
  // through links are not entered.
  // `descend` (when given) decides whether a folder's entries are walked too; `recursive` false lists `folder` only.
  void walk(const stdfs::path& folder, const std::function<void(const Entry&)>& visit,
            const std::function<bool(const Entry&)>& descend = nullptr, bool recursive = true) const;

  // Something is at root/relative and, when it is a link, it leads to something inside the workspace.
  bool exists_inside(const std::string& relative) const;

 private:
  stdfs::path root_;
  stdfs::path real_root_;  // the root with its links resolved (empty when the root does not exist)
  // Folders already resolved: their real path, or an empty path for one that lies outside the workspace.
  mutable std::unordered_map<std::string, stdfs::path> folders_;
  const stdfs::path& real_folder(const stdfs::path& folder) const;
};

// The text split at line feeds only, as Python's text.split("\n").
std::vector<std::string> split_lf(const std::string& text);

// Calls `fn` with each line of valid UTF-8 `text` as str.splitlines() gives them (every Python line break, CR LF as
// one, no empty last line after a final break), until `fn` returns false. Nothing is copied.
template <class F>
void each_line(std::string_view text, F&& fn) {
  size_t start = 0, i = 0, n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t brk = 0;
    if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) {
      brk = 1;
    } else if (c == '\r') {
      brk = i + 1 < n && text[i + 1] == '\n' ? 2 : 1;
    } else if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      brk = 2;
    } else if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      brk = 3;
    }
    if (brk == 0) {
      ++i;
      continue;
    }
    if (!fn(text.substr(start, i - start))) return;
    i += brk;
    start = i;
  }
  if (start < n) fn(text.substr(start));
}

// The text without Python white space at either end (a view into it); copies only when an end is not ASCII.
std::string_view strip_view(std::string_view text, std::string& spare);

// Name order of paths: component by component, each in code-point order.
bool path_less(const std::string& a, const std::string& b);

}  // namespace core::supervisor::web_io
