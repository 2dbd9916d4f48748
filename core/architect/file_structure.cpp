// The file-structure check of task verification: the source files a task prompt names, compared by file name with
// the source files under the project folder, the usual folders of an app, and the iOS and Next.js entry checks.
// Dependency and version-control folders (node_modules, .git) are not walked.
#include <deque>
#include <filesystem>
#include <set>

#include "core/architect/architect.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::architect {

namespace fs = std::filesystem;

namespace {

// The extensions the prompt's names are read with; the folder is listed with the same ones, so that a file that is
// there is never reported missing.
const char* const kExtensions[] = {".swift", ".tsx", ".ts", ".jsx", ".js", ".py", ".go", ".rs"};
const char* const kKeyFolders[] = {"Models", "Views", "Services", "Repository", "ViewModels", "Utilities", "Components"};

bool pruned(const std::string& name) { return name == "node_modules" || name == ".git"; }

bool ends_with(const std::string& s, const char* suffix) { return s.ends_with(suffix); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_folder_path(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The names of the entries directly inside `dir` (none when it cannot be read).
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(it->path().filename().string());
  return out;
}

// Walks `root` breadth first (shallower entries before deeper ones), not descending into symbolic links or pruned
// folders; `visit` gets each entry's path relative to the root and whether it is a folder.
template <class Visit>
void walk(const fs::path& root, Visit visit) {
  std::deque<fs::path> queue{root};
  while (!queue.empty()) {
    fs::path dir = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path p = it->path();
      const std::string name = p.filename().string();
      std::error_code e2;
      const bool link = it->is_symlink(e2);
      const bool folder = !link && it->is_directory(e2);
      if (folder && pruned(name)) continue;
      if (!visit(p.lexically_relative(root).generic_string(), name, folder)) return;
      if (folder) queue.push_back(p);
    }
  }
}

std::string mark(bool ok) { return ok ? "✅" : "❌"; }

}  // namespace

std::string Architect::_verify_file_structure(const std::string& task_prompt, const Json& file_results,
                                              const std::string& workspace) const {
  if (!file_results.is_array()) sdk::raise_argument_type("file_results", "list", file_results);
  // 1. The names the prompt asks for.
  std::set<std::string> expected;
  const char* const patterns[] = {
      R"((?:├──|└──|│\s+|^|\n)\s*(\w[\w/]*\.(?:swift|tsx|ts|jsx|js|py|go|rs)))",
      R"((\w[\w/]*\.(?:swift|ts|tsx|js|jsx|py|go|rs))\s*\()",
      R"((\w+(?:ViewModel|View|Service|Repository|Manager|Store)\.swift))",
  };
  for (const char* pattern : patterns) {
    for (auto& name : py::re::findall(pattern, task_prompt)) expected.insert(name);
  }

  // 2. The source files in the folder.
  const fs::path root = workspace.empty() ? fs::path(".") : fs::path(workspace);
  const bool have_root = is_folder_path(root);
  std::set<std::string> actual;
  std::set<std::string> basenames;
  if (have_root) {
    walk(root, [&](const std::string& rel, const std::string& name, bool) {
      for (const char* ext : kExtensions) {
        if (ends_with(name, ext)) {
          actual.insert(rel);
          basenames.insert(name);
          break;
        }
      }
      return true;
    });
  }

  // 3. Found and missing, by base name.
  std::vector<std::string> found, missing;
  for (const auto& name : expected) {
    auto slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    (basenames.count(base) ? found : missing).push_back(name);
  }

  // 4. The usual folders.
  std::vector<std::string> folder_lines;
  for (const char* folder : kKeyFolders) {
    std::optional<fs::path> where;
    if (have_root) {
      if (is_folder_path(root / folder)) {
        where = root / folder;
      } else {
        walk(root, [&](const std::string& rel, const std::string& name, bool is_folder) {
          if (is_folder && name == folder) {
            where = root / rel;
            return false;
          }
          return true;
        });
      }
    }
    if (where) {
      int count = 0;
      for (const auto& n : names_in(*where)) count += (ends_with(n, ".swift") || ends_with(n, ".ts")) ? 1 : 0;
      folder_lines.push_back(std::string("  ✅ ") + folder + "/ (" + std::to_string(count) + " files)");
    } else {
      const std::string lower = py::lower(folder);
      bool asked = false;
      for (const auto& name : expected) asked = asked || py::lower(name).find(lower) != std::string::npos;
      if (asked) folder_lines.push_back(std::string("  ❌ ") + folder + "/ (expected but missing)");
    }
  }

  std::vector<std::string> lines;
  lines.push_back("Expected files from task spec: " + std::to_string(expected.size()));
  lines.push_back("Actual files in workspace: " + std::to_string(actual.size()));
  lines.push_back("Matched: " + std::to_string(found.size()) + ", Missing: " + std::to_string(missing.size()));
  if (!missing.empty()) {
    lines.push_back("\nMissing files:");
    for (size_t i = 0; i < missing.size() && i < 20; ++i) lines.push_back("  ❌ " + missing[i]);
  }
  if (!folder_lines.empty()) {
    lines.push_back("\nKey directories:");
    for (auto& l : folder_lines) lines.push_back(l);
  }

  // 8. iOS.
  auto any_path = [&](auto pred) {
    for (const auto& p : actual) {
      if (pred(p)) return true;
    }
    return false;
  };
  if (any_path([](const std::string& p) { return py::lower(p).find("swift") != std::string::npos; })) {
    lines.push_back("\niOS checks: Entry=" +
                    mark(any_path([](const std::string& p) { return p.find("App.swift") != std::string::npos; })) +
                    " Models=" +
                    mark(any_path([](const std::string& p) { return p.find("Model") != std::string::npos; })) +
                    " Views=" + mark(any_path([](const std::string& p) { return p.find("View") != std::string::npos; })));
  }

  // 9. Next.js.
  if (have_root && (present(root / "app") || present(root / "pages"))) {
    const bool app_page = present(root / "app" / "page.tsx") || present(root / "app" / "page.jsx");
    bool pages = false;
    if (present(root / "pages")) {
      for (const auto& n : names_in(root / "pages")) pages = pages || ends_with(n, ".tsx") || ends_with(n, ".jsx");
    }
    std::vector<std::string> issues;
    if (present(root / "app") && present(root / "pages") && app_page && pages) {
      issues.push_back("❌ CONFLICT: Both app/ and pages/ directories exist — will cause 404");
    }
    if (!app_page && !pages) issues.push_back("❌ No entry point: neither app/page.tsx nor pages/index.tsx found");
    if (!present(root / "package.json")) issues.push_back("❌ No package.json found");
    if (!present(root / "tailwind.config.js") && !present(root / "tailwind.config.ts") &&
        any_path([](const std::string& p) { return py::lower(p).find("tailwind") != std::string::npos; })) {
      issues.push_back("⚠️ Tailwind used but no config file");
    }
    if (issues.empty()) {
      lines.push_back("\nNext.js checks: ✅ OK");
    } else {
      lines.push_back("\nNext.js issues:");
      for (auto& i : issues) lines.push_back("  " + i);
    }
  }

  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

}  // namespace core::architect
