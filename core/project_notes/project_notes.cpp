#include "core/project_notes/project_notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::project_notes {

namespace stdfs = std::filesystem;

namespace {

const qov::log::Logger& logger() { return qov::log::get("qov.project_notes"); }

constexpr std::array<std::string_view, 10> SKIP_DIRS = {"node_modules", ".next",       "dist",   "build", "DerivedData",
                                                        ".git",         "__pycache__", ".build", "Pods",  ".gradle"};
constexpr std::array<std::string_view, 13> SOURCE_EXTS = {".swift", ".ts",   ".tsx",  ".js",  ".jsx", ".py",    ".go",
                                                          ".kt",    ".java", ".html", ".css", ".vue", ".svelte"};
constexpr size_t MANIFEST_MAX = 40;
constexpr const char* HISTORY_MARKER = "## Task History";

bool skipped_dir(std::string_view name) {
  return std::find(SKIP_DIRS.begin(), SKIP_DIRS.end(), name) != SKIP_DIRS.end();
}

// The path's components as a path object keeps them: "" and "." dropped, a trailing separator ignored.
std::vector<std::string> components(const stdfs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

stdfs::path clean(const stdfs::path& p) {
  stdfs::path out;
  for (const auto& c : components(p)) out /= c;
  return out.empty() ? stdfs::path(".") : out;
}

// The final suffix, as a path's suffix: ".ts" of "types.d.ts", nothing for ".env" or "name.".
std::string suffix_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return name.substr(dot);
}

// "[Errno 21] Is a directory: '/w/PROJECT_NOTES.md'", as an OSError reads.
std::string os_error_text(int err, const stdfs::path& path) {
  return "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path.string() + "'";
}

// The whole file, or the OSError text of the failure.
bool read_bytes(const stdfs::path& path, std::string& out, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = os_error_text(errno, path);
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno, path);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// A file is read only when it (through any link) lies inside the workspace.
bool read_inside(const stdfs::path& ws, const stdfs::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  if (!qov::fs::inside(stdfs::absolute(ws, ec), stdfs::absolute(path, ec))) {
    error = "refusing to read " + path.string() + ": it leads out of the workspace";
    return false;
  }
  std::string bytes;
  if (!read_bytes(path, bytes, error)) return false;
  text = py::decode_utf8(bytes, py::Errors::Replace);
  return true;
}

// The hint of a source file: its first comment or declaration among the first three lines.
std::string hint_of(const std::string& text) {
  auto pieces = py::split(text, "\n");
  if (pieces.size() > 3) pieces.resize(3);
  for (const auto& piece : pieces) {
    std::string line = py::strip(piece);
    if (py::startswith(line, {"//", "#"})) return py::strip(py::lstrip(line, "/#! "));
    for (std::string_view word : {"struct ", "class ", "func ", "def "}) {
      if (line.find(word) != std::string::npos) return line;
    }
  }
  return "";
}

// The time of writing: "2026-01-31 14:07 UTC".
std::string stamp(const sdk::ModuleContext& ctx) {
  auto now = ctx.now();
  double seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  return py::fromtimestamp(seconds, true).strftime("%Y-%m-%d %H:%M UTC");
}

// The text of a value as str() gives it.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return py::percent_format("%s", {value});
}

// The earlier entries of a notes text: up to five, newest first, as they stood.
std::string earlier_entries(const std::string& previous) {
  auto at = previous.find(HISTORY_MARKER);
  if (previous.empty() || at == std::string::npos) return "";
  std::string history = py::strip(std::string_view(previous).substr(at + std::string_view(HISTORY_MARKER).size()));
  auto entries = py::split(history, "\n### ");
  if (entries.size() > 5) {
    entries.resize(5);
    history = py::join("\n### ", entries);
  }
  return history;
}

// The text the history is taken from. A cut read stands for the whole file it came from: when the file still
// begins with what was read, the whole file is used; otherwise the read without its mark.
std::string history_source(const stdfs::path& ws, const stdfs::path& target, const std::string& previous) {
  if (!py::endswith(previous, TRUNCATED_MARK)) return previous;
  std::string head = previous.substr(0, previous.size() - std::string_view(TRUNCATED_MARK).size());
  std::string whole;
  std::string error;
  if (std::error_code ec;
      stdfs::is_regular_file(target, ec) && read_inside(ws, target, whole, error) && py::startswith(whole, head)) {
    return whole;
  }
  return head;
}

}  // namespace

std::string read_project_notes(const stdfs::path& workspace) {
  stdfs::path ws = clean(workspace);
  stdfs::path target = ws / MEMORY_FILE;
  std::error_code ec;
  if (!stdfs::exists(target, ec)) return "";
  std::string text;
  std::string error;
  if (!read_inside(ws, target, text, error)) {
    logger().debug(py::percent_format("Failed to read project memory: %s", {error}));
    return "";
  }
  if (py::len(text) > READ_LIMIT) text = py::cut(text, READ_LIMIT) + TRUNCATED_MARK;
  return text;
}

std::string _build_file_manifest(const stdfs::path& ws_arg) {
  stdfs::path ws = clean(ws_arg);
  std::vector<std::string> lines;
  const auto ws_parts = components(ws);
  bool inside_skipped =
      std::any_of(ws_parts.begin(), ws_parts.end(), [](const std::string& c) { return skipped_dir(c); });

  struct Entry {
    std::vector<std::string> rel;
    stdfs::path path;
    bool link = false;
  };
  std::vector<Entry> files;
  std::error_code ec;
  if (!inside_skipped && stdfs::is_directory(ws, ec)) {
    // Folders with a skipped name are not entered: nothing below them could be listed. Links to folders are not
    // followed.
    auto it = stdfs::recursive_directory_iterator(ws, stdfs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      std::string name = entry.path().filename().string();
      std::error_code sec;
      bool link = entry.is_symlink(sec);
      if (!link && entry.is_directory(sec)) {
        if (skipped_dir(name)) it.disable_recursion_pending();
        continue;
      }
      if (!entry.is_regular_file(sec)) continue;  // follows a link to a file
      if (std::find(SOURCE_EXTS.begin(), SOURCE_EXTS.end(), suffix_of(name)) == SOURCE_EXTS.end()) continue;
      Entry e{components(entry.path().lexically_relative(ws)), entry.path(), link};
      if (std::any_of(e.rel.begin(), e.rel.end(), [](const std::string& c) { return skipped_dir(c); })) continue;
      files.push_back(std::move(e));
    }
    // A folder that cannot be listed fails the write before anything is written; one that may not be read is
    // passed over.
    if (ec) throw py::OSError(os_error_text(ec.value(), ws));
  }
  std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.rel < b.rel; });

  size_t total = files.size();
  if (files.size() > MANIFEST_MAX) files.resize(MANIFEST_MAX);
  for (const auto& f : files) {
    std::string line = "- `" + py::join("/", f.rel) + "`";
    std::string text;
    std::string error;
    // A link is read only when it stays inside the workspace; a plain file is there by construction.
    bool readable = f.link ? read_inside(ws, f.path, text, error) : read_bytes(f.path, text, error);
    if (readable) {
      if (!f.link) text = py::decode_utf8(text, py::Errors::Replace);
      std::string hint = hint_of(text);
      if (!hint.empty()) line += " \u2014 " + py::cut(hint, 80);
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return "_No source files yet._";
  if (total > MANIFEST_MAX) lines.push_back("- ... and " + std::to_string(total - MANIFEST_MAX) + " more files");
  return py::join("\n", lines);
}

void write_project_notes(const sdk::ModuleContext& ctx, const stdfs::path& workspace, const std::string& project_name,
                         const std::optional<std::string>& project_type, const std::optional<std::string>& framework,
                         const std::string& task, const std::vector<Json>& agents_used,
                         const std::vector<Json>& files_created, bool build_succeeded,
                         const std::string& previous_memory) {
  for (const auto& agent : agents_used) {
    if (!agent.is_object()) sdk::raise_argument_type("agents_used", "list of dict", Json(agents_used));
  }
  stdfs::path ws = clean(workspace);
  stdfs::path target = ws / MEMORY_FILE;
  const std::string now = stamp(ctx);
  const std::string manifest = _build_file_manifest(ws);
  const std::string earlier = earlier_entries(history_source(ws, target, previous_memory));

  std::vector<std::string> agents;
  for (const auto& agent : agents_used) {
    auto name = agent.find("name");
    auto role = agent.find("role");
    agents.push_back((name == agent.end() ? std::string("?") : text_of(*name)) + " (" +
                     (role == agent.end() ? std::string("?") : text_of(*role)) + ")");
  }

  std::string text;
  text += "# Project Memory \u2014 " + project_name + "\n\n";
  text += "> Auto-generated after each task. Agents read this to understand project state.\n";
  text += "> DO NOT delete this file.\n\n";
  text += "## Project Info\n";
  text += "- **Name:** " + project_name + "\n";
  text += "- **Type:** " + (project_type && !project_type->empty() ? *project_type : std::string("unknown")) + "\n";
  text += "- **Framework:** " + (framework && !framework->empty() ? *framework : std::string("default")) + "\n";
  text += "- **Last updated:** " + now + "\n\n";
  text += "## File Manifest\n" + manifest + "\n\n";
  text += std::string(HISTORY_MARKER) + "\n";
  text += "### " + now + "\n";
  text += "**Task:** " + py::cut(task, 200) + "\n";
  text += "**Agents:** " + py::join(", ", agents) + "\n";
  text += "**Files changed:** " + std::to_string(files_created.size()) + "\n";
  text += std::string("**Build:** ") + (build_succeeded ? "PASSED" : "N/A") + "\n";
  text += "\n" + earlier + "\n";
  text = py::strip(text) + "\n";

  // Replaced whole through a temporary sibling and a rename: a link in the file's place is replaced, not
  // followed, so the write stays inside the workspace.
  // An existing file keeps its permissions.
  struct stat st {};
  mode_t mode = (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ? (st.st_mode & 07777) : 0644;
  qov::Status written = qov::fs::write_atomic(target, text, mode);
  if (!written) {
    logger().warning(py::percent_format("Failed to write project memory: %s", {written.error().message()}));
    return;
  }
  logger().info(py::percent_format("Project memory updated: %s (%d chars)",
                                   {target.string(), static_cast<int64_t>(py::len(text))}));
}

}  // namespace core::project_notes
