/*
 * Text helpers and file access shared by the Swift repair passes: substring tests and counts, line
 * splitting, a recursive walk filtered by name, vendor folders, path substrings and link targets,
 * and reading and writing source. read_source turns every file into UTF-8 text with LF line ends,
 * so the line-based passes see one newline form and split_lf and join_lf round-trip it.
 * write_source resolves a link to its target and keeps permission bits before an atomic write.
 */
#include "core/supervisor/swift_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/fs.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "lib/py/walk.h"

namespace core::supervisor::swift {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// An empty `old` returns the text unchanged, since an empty string is found at every position and
// the loop would never end.
std::string replace_all(std::string_view text, std::string_view old, std::string_view repl) {
  if (old.empty()) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find(old, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(repl);
    pos = at + old.size();
  }
  out.append(text.substr(pos));
  return out;
}

size_t count_char(std::string_view text, char c) {
  size_t n = 0;
  for (char x : text) n += x == c ? 1 : 0;
  return n;
}

// After each hit the search resumes past it, so "aaaa" with "aa" counts 2; an empty part counts 0.
size_t count_of(std::string_view text, std::string_view part) {
  if (part.empty()) return 0;
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Always returns at least one part: "" gives [""] and "a\n" gives ["a", ""], so join_lf restores
// the text exactly.
std::vector<std::string> split_lf(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t at = text.find('\n', pos);
    if (at == std::string_view::npos) {
      out.emplace_back(text.substr(pos));
      return out;
    }
    out.emplace_back(text.substr(pos, at - pos));
    pos = at + 1;
  }
}

std::string join_lf(const std::vector<std::string>& lines) { return py::join("\n", lines); }

bool is_vendor_folder(std::string_view name) {
  if (!name.empty() && name[0] == '.') return true;
  return name == "DerivedData" || name == "Pods" || name == "Carthage" || name == "SourcePackages";
}

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool path_has_folder(const stdfs::path& dir, const std::vector<std::string>& names) {
  for (const auto& part : dir) {
    for (const auto& n : names) {
      if (part.string() == n) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<stdfs::path> walk_named(const stdfs::path& top, std::string_view suffix, const WalkRule& rule,
                                    bool exact) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  if (!stdfs::is_directory(top, ec)) return out;
  // Without exact, a name only needs to end in the suffix, so ".swift" matches folders named that
  // way as well as files.
  auto wanted = [&](const std::string& name) { return exact ? name == suffix : ends_with(name, suffix); };
  py::walk(top.string(), [&](py::WalkEntry& entry) {
    stdfs::path dir(entry.dirpath);
    std::vector<std::string> keep;
    std::vector<std::string> candidates;
    // A folder is taken as a candidate before the vendor test, so a matching vendor folder is
    // still listed though dropped from the entry's kept folders.
    for (const auto& d : entry.dirnames) {
      if (wanted(d)) candidates.push_back(d);
      if (rule.skip_vendor && is_vendor_folder(d)) continue;
      keep.push_back(d);
    }
    entry.dirnames = keep;
    for (const auto& f : entry.filenames) {
      if (wanted(f)) candidates.push_back(f);
    }
    for (const auto& name : candidates) {
      stdfs::path p = dir / name;
      std::string text = p.string();
      bool skip = false;
      // The test runs on the full path text, top included, so with a top of /home/u/build/App
      // every entry contains "build" and nothing is returned.
      for (const auto& s : rule.skip_substrings) {
        if (contains(text, s)) skip = true;
      }
      if (skip) continue;
      if (!rule.skip_folder_names.empty() && path_has_folder(p.parent_path(), rule.skip_folder_names)) continue;
      if (stdfs::is_symlink(p, ec) && !qov::fs::inside(top, p)) continue;  // a link leaving the workspace
      out.push_back(std::move(p));
    }
  });
  return out;
}

std::string rel_text(const stdfs::path& path, const stdfs::path& root) {
  stdfs::path r = path.lexically_relative(root);
  // An empty relative form, as for paths with different root names, falls back to the full path.
  if (r.empty()) return path.generic_string();
  return r.generic_string();
}

namespace {

std::optional<std::string> read_bytes(const stdfs::path& path) {
  std::error_code ec;
  if (stdfs::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

// "a\r\nb\rc" becomes "a\nb\nc": a CR LF pair and a lone CR each give one LF; text without CR is
// returned as it is.
std::string universal_newlines(std::string text) {
  if (text.find('\r') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> read_source(const stdfs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return std::nullopt;
  return universal_newlines(py::decode_utf8(*bytes, py::Errors::Replace));
}

std::optional<std::string> read_source_strict(const stdfs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes || !py::is_valid_utf8(*bytes)) return std::nullopt;
  return universal_newlines(std::move(*bytes));
}

std::optional<std::string> write_source(const stdfs::path& given, std::string_view text) {
  // A linked file is written where the link points, as opening it for writing would, and the link stays.
  std::error_code ec;
  stdfs::path path = given;
  // When the link target cannot be resolved, the link path itself is written.
  if (stdfs::is_symlink(given, ec)) {
    stdfs::path target = stdfs::weakly_canonical(given, ec);
    if (!ec) path = target;
  }
  struct stat st{};
  // A new file gets mode 0644; an existing one keeps its permission bits, setuid, setgid and
  // sticky included, and only the owner's write bit is checked.
  mode_t mode = 0644;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "[Errno 21] Is a directory: " + py::repr_str(path.string());
    if ((st.st_mode & S_IWUSR) == 0) return "[Errno 13] Permission denied: " + py::repr_str(path.string());
    mode = st.st_mode & 07777;
  }
  qov::Status s = qov::fs::write_atomic(path, text, mode);
  if (!s.ok()) return s.error().message();
  return std::nullopt;
}

stdfs::path workspace_path(const std::string& workspace) { return stdfs::path(workspace); }

}  // namespace core::supervisor::swift
