// git status, log and commit in a registered project's folder.
#include "core/git/git.h"

#include <system_error>

#include "core/checkpoint/checkpoint.h"
#include "core/db/models/models.h"
#include "lib/fs.h"
#include "lib/py/str.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"

namespace core::git {

namespace fs = std::filesystem;

namespace {

// Never returns: the status goes to the HTTP response and the kind and detail go into its problem
// body.
[[noreturn]] void refuse(int status, const std::string& kind, const std::string& detail) {
  throw sdk::HTTPException(status, detail, sdk::problem(kind, detail));
}

// git's own message is preferred, stderr before stdout; when both are blank, the exit status is
// reported.
std::string git_error(const checkpoint::GitCommandError& e) {
  std::string text = py::strip(e.stderr_text);
  if (text.empty()) text = py::strip(e.stdout_text);
  return text.empty() ? "git ended with status " + std::to_string(e.returncode) : text;
}

std::string run(const fs::path& folder, const std::vector<std::string>& args) {
  // An absent stdout reads as an empty string.
  return checkpoint::_run_git(folder, args, true, true).stdout_text.value_or("");
}

// Splits `text` at `sep`, dropping a last empty piece.
std::vector<std::string> pieces(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  // "a\0b\0" gives a and b, "a\0\0b" keeps the empty middle piece, and "" gives nothing.
  while (start < text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

fs::path project_folder(const sdk::ModuleContext& ctx, const std::string& project_path) {
  // Blank and relative paths are rejected first, before any filesystem or database access.
  if (py::strip(project_path).empty()) refuse(422, "invalid_input", "The project_path must name a folder.");
  fs::path given(project_path);
  if (!given.is_absolute()) refuse(422, "invalid_input", "The project_path must be an absolute path.");
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(given, ec);
  // A path that cannot be canonicalised gets the same 403 as one outside every project.
  if (ec) refuse(403, "not_allowed", "The folder " + project_path + " is not inside a Qov project.");
  auto db = ctx.database();
  for (const auto& p : db::models::list_projects(*db)) {
    // Projects without an absolute location are skipped, because they cannot anchor the check.
    if (p.location.empty() || !fs::path(p.location).is_absolute()) continue;
    const fs::path root = fs::weakly_canonical(fs::path(p.location), ec);
    // A project located at a filesystem root would contain every folder, so it is skipped.
    if (ec || root == root.root_path()) continue;
    if (qov::fs::inside(root, wanted)) {
      // Existence is tested only after containment, so a missing folder outside every project
      // still gets 403, not 404.
      if (!fs::is_directory(wanted, ec)) {
        refuse(404, "project_folder_missing", "The folder " + project_path + " does not exist.");
      }
      return wanted;
    }
  }
  refuse(403, "not_allowed", "The folder " + project_path + " is not inside a Qov project.");
}

Json git_status(const sdk::ModuleContext& ctx, const std::string& project_path) {
  const fs::path folder = project_folder(ctx, project_path);
  if (!checkpoint::_is_git_repo(folder)) return Json{{"error", "not a git repository: " + project_path}};
  try {
    // -z gives entries ending in NUL, each "XY path", with a "## " branch header first.
    const std::string out = run(folder, {"status", "--porcelain=v1", "--branch", "-z", "--untracked-files=all"});
    const auto entries = pieces(out, '\0');
    Json files = Json::array();
    std::string branch;
    int64_t ahead = 0, behind = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& e = entries[i];
      // For "## main...origin/main [ahead 2, behind 1]": counts gives ahead 2 and behind 1, head
      // is cut at " [", and branch becomes main.
      if (e.rfind("## ", 0) == 0) {
        std::string head = e.substr(3);
        if (auto b = head.find(" ["); b != std::string::npos) {
          const std::string counts = head.substr(b + 2);
          if (auto a = counts.find("ahead "); a != std::string::npos) ahead = std::atoll(counts.c_str() + a + 6);
          if (auto h = counts.find("behind "); h != std::string::npos) behind = std::atoll(counts.c_str() + h + 7);
          head = head.substr(0, b);
        }
        // A repository without commits reports "## No commits yet on main"; the 18-character
        // prefix is dropped, leaving main.
        if (head.rfind("No commits yet on ", 0) == 0) head = head.substr(18);
        branch = head.substr(0, head.find("..."));
        continue;
      }
      if (e.size() < 4) continue;
      files.push_back(Json{{"path", e.substr(3)}, {"status", py::strip(e.substr(0, 2))}});
      // With -z, a rename or copy entry is followed by the source path as its own entry, which
      // must be skipped so it is not read as a file.
      if (e[0] == 'R' || e[0] == 'C') ++i;  // the old name follows
    }
    return Json{{"branch", branch}, {"clean", files.empty()}, {"files", files}, {"ahead", ahead}, {"behind", behind}};
  } catch (const checkpoint::GitCommandError& e) {
    return Json{{"error", git_error(e)}};
  }
}

Json git_log(const sdk::ModuleContext& ctx, const std::string& project_path, int64_t limit) {
  const fs::path folder = project_folder(ctx, project_path);
  // The limit is checked after the folder, so a folder outside every project gets 403 before a bad
  // limit gets 422.
  if (limit < 1 || limit > 200) refuse(422, "invalid_input", "The limit must be a whole number from 1 to 200.");
  if (!checkpoint::_is_git_repo(folder)) return Json{{"error", "not a git repository: " + project_path}};
  Json commits = Json::array();
  // Without a HEAD there is nothing to log, so an empty list is returned instead of a git failure.
  if (!checkpoint::_git_head_sha(folder)) return Json{{"commits", commits}};
  try {
    const std::string out = run(folder, {"log", "-n", std::to_string(limit), "--date=format:%Y-%m-%d %H:%M",
                                         "--format=%h%x1f%H%x1f%an%x1f%ad%x1f%s%x1e"});
    for (const std::string& record : pieces(out, '\x1e')) {
      if (py::strip(record).empty()) continue;
      // git puts a newline between records, which is stripped before the fields are split; short
      // records are padded to five fields.
      auto f = pieces(py::strip(record, "\n"), '\x1f');
      while (f.size() < 5) f.emplace_back();
      commits.push_back(Json{{"hash", f[0]}, {"full_hash", f[1]}, {"author", f[2]}, {"date", f[3]}, {"message", f[4]}});
    }
    return Json{{"commits", commits}};
  } catch (const checkpoint::GitCommandError& e) {
    return Json{{"error", git_error(e)}};
  }
}

Json git_commit(const sdk::ModuleContext& ctx, const std::string& project_path, const std::string& message) {
  const fs::path folder = project_folder(ctx, project_path);
  // A blank message is answered without running git.
  if (py::strip(message).empty()) return Json{{"success", false}, {"error", "a commit needs a message"}};
  if (!checkpoint::_is_git_repo(folder)) {
    return Json{{"success", false}, {"error", "not a git repository: " + project_path}};
  }
  try {
    // add -A stages new, changed and deleted files alike; a failed commit such as "nothing to
    // commit" reaches the catch as success false.
    run(folder, {"add", "-A"});
    const std::string out = run(folder, {"commit", "-m", message});
    // The hash is read after the commit, so it is the new HEAD.
    return Json{{"success", true}, {"hash", checkpoint::_git_head_sha(folder).value_or("")}, {"output", out}};
  } catch (const checkpoint::GitCommandError& e) {
    return Json{{"success", false}, {"error", git_error(e)}};
  }
}

}  // namespace core::git
