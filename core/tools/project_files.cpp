/*
 * Keeps a tool's file work inside a resolved project folder. project_root resolves the folder
 * once. create_inside and rewrite_inside send every relative path through target_of before
 * write_to makes the folders and writes atomically. read_inside checks containment itself and
 * refuses links. project_files lists regular files while pruning tool, build and dependency
 * folders by name.
 */
#include "core/tools/project_files.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "lib/fs.h"
#include "lib/py/errors.h"

namespace core::tools {

namespace stdfs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 14> kSkippedFolders = {
    ".git", ".qov", "node_modules", "build", "dist", "DerivedData", ".build", "Pods",
    ".gradle", ".idea", "vendor", "__pycache__", ".venv", ".next"};

bool skipped_folder(const std::string& name) {
  return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end();
}

// The checked target of a write: inside the root, never in .git or .qov, and no link on the way.
stdfs::path target_of(const stdfs::path& root, const stdfs::path& relative) {
  if (relative.empty() || relative.is_absolute()) throw py::ValueError("refused path " + relative.string());
  // Normalizing first folds "a/../b" into "b", so any ".." left over could only climb above the
  // root and is refused. Each remaining component is then checked one by one.
  stdfs::path rel = relative.lexically_normal();
  stdfs::path walked = root;
  for (const auto& part : rel) {
    const std::string name = part.string();
    if (name == ".." || name == "." || name == ".git" || name == ".qov") {
      throw py::ValueError("refused path " + relative.string());
    }
    walked /= part;
    std::error_code ec;
    // Each growing prefix is tested with is_symlink, which does not follow links, the last part
    // included. An error such as a missing part counts as no link, so new folders can be named.
    if (stdfs::is_symlink(walked, ec)) throw py::ValueError("refused path through a link: " + relative.string());
  }
  auto joined = qov::fs::join_inside(root, rel);
  if (!joined) throw py::ValueError("refused path " + relative.string());
  return *joined;
}

void write_to(const stdfs::path& target, std::string_view text) {
  // Parent folders are made first; either failure becomes py::OSError with the library's message.
  if (auto made = qov::fs::make_dirs(target.parent_path()); !made.ok()) throw py::OSError(made.error().message());
  if (auto w = qov::fs::write_atomic(target, text); !w.ok()) throw py::OSError(w.error().message());
}

}  // namespace

stdfs::path project_root(const stdfs::path& workspace) {
  std::error_code ec;
  stdfs::path root = stdfs::canonical(workspace, ec);
  if (ec || !stdfs::is_directory(root, ec)) {
    throw py::FileNotFoundError("project folder not found: " + workspace.string());
  }
  return root;
}

bool create_inside(const stdfs::path& root, const stdfs::path& relative, std::string_view text) {
  const stdfs::path target = target_of(root, relative);
  if (qov::fs::exists(target)) return false;
  write_to(target, text);
  return true;
}

bool rewrite_inside(const stdfs::path& root, const stdfs::path& relative, std::string_view text) {
  const stdfs::path target = target_of(root, relative);
  // The old text is read with the default 1 MiB limit. A missing file, or one over the limit, is
  // always written; an identical one is left alone and false is returned.
  if (auto old = read_inside(root, relative); old && *old == text) return false;
  write_to(target, text);
  return true;
}

std::optional<std::string> read_inside(const stdfs::path& root, const stdfs::path& relative, size_t limit) {
  std::error_code ec;
  const stdfs::path path = root / relative;
  // Containment is checked here with qov::fs::inside rather than target_of, so reads can reach
  // .git or .qov.
  if (!qov::fs::inside(root, path)) return std::nullopt;
  auto status = stdfs::symlink_status(path, ec);
  if (ec || !stdfs::is_regular_file(status)) return std::nullopt;
  // A file of exactly limit bytes is still read; a size error also gives nothing.
  if (stdfs::file_size(path, ec) > limit || ec) return std::nullopt;
  auto text = qov::fs::read_file(path);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::vector<stdfs::path> project_files(const stdfs::path& root, size_t limit, int depth) {
  std::vector<stdfs::path> out;
  std::error_code ec;
  // Options none means folder links are not entered. If opening the root fails, ec is set, the
  // loop never runs and an empty list comes back.
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::none, ec), end;
  // The cap applies in the iterator's order; only the kept paths are sorted afterwards.
  for (; !ec && it != end && out.size() < limit; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (stdfs::is_directory(status)) {
      // The root's children are at depth 0, so with depth 12 a folder at depth 12 is listed past
      // but never entered.
      if (skipped_folder(name) || it.depth() >= depth) it.disable_recursion_pending();
      continue;
    }
    if (stdfs::is_regular_file(status)) out.push_back(it->path().lexically_relative(root));
  }
  std::sort(out.begin(), out.end());
  return out;
}

stdfs::path web_folder(const stdfs::path& root) {
  std::error_code ec;
  const stdfs::path pub = root / "public";
  // symlink_status makes a link named public not count as the folder.
  if (stdfs::is_directory(stdfs::symlink_status(pub, ec))) return "public";
  return "";
}

std::string escape_markup(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      // Each character is replaced on its own, so "a<b & c" becomes "a&lt;b &amp; c" and no entity
      // gets escaped twice.
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace core::tools
