// analyze_web_workspace: the static check of a web project after its agents have written it (missing files and
// dependencies, cut-off files, leftover markers, empty components, near-empty pages). It reads and never writes.
#include <algorithm>
#include <array>

#include "core/supervisor/web.h"
#include "core/supervisor/web_io.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::supervisor {

namespace web_analysis {

using web_io::Workspace;

// The extensions of checked files. .css and .scss files count toward the file list and the marker
// check, but not toward the brace or component checks.
constexpr std::array<std::string_view, 8> kWebExtensions = {".tsx", ".ts",  ".jsx",    ".js",
                                                            ".vue", ".svelte", ".css", ".scss"};
// Each word is tested as a substring of the relative path. So "components/rebuild.tsx" is skipped
// too, because it contains "build".
constexpr std::array<std::string_view, 4> kSkippedWords = {"node_modules", ".next", "dist", "build"};
// Either an App Router or a Pages Router home page satisfies the entry-point check.
constexpr std::array<std::string_view, 6> kEntryCandidates = {"app/page.tsx",   "app/page.jsx",   "app/page.js",
                                                              "pages/index.tsx", "pages/index.jsx", "pages/index.js"};
// Any one of these strings marks Tailwind use. A plain className=" attribute counts even when it
// holds no Tailwind class.
constexpr std::array<std::string_view, 3> kTailwindIndicators = {"@tailwind", "@apply", "className=\""};
constexpr std::array<std::string_view, 3> kTailwindConfigs = {"tailwind.config.ts", "tailwind.config.js",
                                                              "tailwind.config.mjs"};
constexpr std::array<std::string_view, 3> kPostcssConfigs = {"postcss.config.js", "postcss.config.mjs",
                                                             "postcss.config.cjs"};
constexpr std::array<std::string_view, 2> kTsconfigs = {"tsconfig.json", "tsconfig.app.json"};
// Last-line endings that suggest a file stopped mid-expression. For example, "const x = a +" ends
// with "+" and is reported.
constexpr std::array<std::string_view, 15> kTruncationEndings = {",", "&&", "||", "+",  "=",  "=>",        "?",     ":",
                                                                 "{", "(",  "[",  "/*", "//", "className=", "style="};

// Comment-style markers. Every match counts once toward a file's marker total.
const py::re::Pattern& todo_pattern() {
  static const py::re::Pattern p =
      py::re::compile(R"(//\s*TODO|//\s*FIXME|//\s*PLACEHOLDER|/\*\s*TODO|\{/\*\s*TODO)");
  return p;
}
// Prose placeholders, matched case-insensitively; their matches add to the comment-marker count.
const py::re::Pattern& placeholder_pattern() {
  static const py::re::Pattern p =
      py::re::compile(R"(Lorem ipsum|placeholder\s+text|Coming soon|TODO:\s*implement)", py::re::IGNORECASE);
  return p;
}
// A return or arrow body of null, an empty fragment or an empty div. A conditional early "return
// null" matches as well.
const py::re::Pattern& empty_return_pattern() {
  static const py::re::Pattern p = py::re::compile(R"((?:return|=>)\s*(?:null|<></>|<div\s*/>|<div>\s*</div>))");
  return p;
}

bool skipped(const std::string& rel) {
  for (std::string_view word : kSkippedWords) {
    if (rel.find(word) != std::string::npos) return true;
  }
  return false;
}

// Names are relative to the workspace root. The result is true as soon as one exists.
bool any_exists(const Workspace& ws, const auto& names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ws.exists(std::string(n)); });
}

// Every issue built here gets react_developer as its last field.
ReviewIssue issue(const char* severity, const char* category, std::string file_path, std::string description,
                  std::string fix_instruction) {
  return ReviewIssue(severity, category, std::move(file_path), std::move(description), std::move(fix_instruction),
                     "react_developer");
}

// The last n characters of a text (all of it when shorter).
std::string tail(const std::string& text, int64_t n) { return py::slice(text, -n, std::nullopt); }

}  // namespace web_analysis

// Four gaps end the check with a single critical issue each: no folder, no package.json, a
// package.json that is not a JSON object, or no web source files. Otherwise issues are collected
// in this order: entry point, dependencies, config files, then per-file findings in walk order.
std::vector<ReviewIssue> analyze_web_workspace(const std::filesystem::path& workspace,
                                               const std::optional<std::string>& framework_arg) {
  using namespace web_analysis;
  namespace stdfs = std::filesystem;
  std::error_code ec;
  if (!stdfs::exists(workspace, ec)) {
    return {issue("critical", "missing_file", "", "Workspace directory does not exist", "")};
  }
  Workspace ws(workspace);
  if (!ws.exists("package.json")) {
    return {issue("critical", "missing_file", "", "No package.json found — required for web projects",
                  "Create a valid package.json with all required dependencies. Include the project framework, "
                  "TypeScript, and any CSS framework used.")};
  }
  Json pkg;
  try {
    // Read with strict decoding. An undecodable file, malformed JSON, or a JSON array or string
    // are all reported alike as invalid JSON.
    pkg = py::json::loads(ws.read_text(ws.root() / "package.json", py::Errors::Strict));
    if (!pkg.is_object()) throw py::ValueError("not an object");
  } catch (const std::exception&) {
    return {issue("critical", "invalid_file", "package.json", "package.json is invalid JSON",
                  "Fix the syntax error in package.json.")};
  }
  // A dependency section that is not an object names no package.
  auto names_in = [&](const char* section, const std::string& name) {
    auto it = pkg.find(section);
    return it != pkg.end() && it->is_object() && it->contains(name);
  };
  // A package counts when it is named in either section. Its version is not looked at.
  auto has_dep = [&](const std::string& name) { return names_in("dependencies", name) || names_in("devDependencies", name); };

  std::string framework = framework_arg.value_or("");
  // A caller's framework is used as given. Without one, only a "next" dependency makes the
  // framework nextjs; no other framework is detected.
  if (framework.empty() && has_dep("next")) framework = "nextjs";

  std::vector<Workspace::Entry> web_files;
  // The third callback keeps skipped folders from being entered. The second keeps regular files
  // whose extension is in kWebExtensions.
  ws.walk(
      {},
      [&](const Workspace::Entry& e) {
        if (!e.is_regular || skipped(e.rel)) return;
        std::string ext = e.path.extension().string();
        if (std::find(kWebExtensions.begin(), kWebExtensions.end(), ext) != kWebExtensions.end()) {
          web_files.push_back(e);
        }
      },
      [&](const Workspace::Entry& e) { return !skipped(e.rel); });
  if (web_files.empty()) {
    return {issue("critical", "missing_file", "", "No source files found (no .tsx/.ts/.jsx/.js/.css files)",
                  "Create the application source files.")};
  }

  std::vector<ReviewIssue> issues;
  // The entry-point check runs only for nextjs; other frameworks have no required entry file here.
  if (framework == "nextjs" && !any_exists(ws, kEntryCandidates)) {
    issues.push_back(issue("critical", "missing_file", "", "No Next.js entry point found (app/page.tsx or pages/index.tsx)",
                           "Create app/page.tsx (App Router) or pages/index.tsx (Pages Router) as the main entry point "
                           "for the application."));
  }

  // Each file is read once; a file that cannot be read takes part in nothing.
  std::vector<std::optional<std::string>> contents;
  contents.reserve(web_files.size());
  bool uses_tailwind = false;
  for (const auto& f : web_files) {
    try {
      // Undecodable bytes are replaced rather than failing the read. A read error stores nullopt,
      // so contents stays index-aligned with web_files.
      contents.push_back(ws.read_text(f.path, py::Errors::Replace));
      // Once an indicator has been found, the remaining files are only read, not searched.
      if (!uses_tailwind) {
        for (std::string_view ind : kTailwindIndicators) {
          if (contents.back()->find(ind) != std::string::npos) uses_tailwind = true;
        }
      }
    } catch (const std::exception&) {
      contents.push_back(std::nullopt);
    }
  }
  // An indicator may also span two files of the joined text.
  if (!uses_tailwind) {
    // The unreadable files, held as nullopt, contribute nothing to the joined text.
    std::string joined;
    for (const auto& c : contents) {
      if (c) joined += *c;
    }
    for (std::string_view ind : kTailwindIndicators) {
      if (joined.find(ind) != std::string::npos) uses_tailwind = true;
    }
  }

  // The dependency is checked on its own because a listed but unused tailwindcss still calls for
  // config files below.
  bool has_tailwind_dep = has_dep("tailwindcss");
  if (uses_tailwind && !has_tailwind_dep) {
    issues.push_back(issue("critical", "missing_dependency", "package.json",
                           "Tailwind CSS is used in source files but not in package.json dependencies",
                           "Add tailwindcss, postcss, and autoprefixer to devDependencies in package.json. Also create "
                           "tailwind.config.ts and postcss.config.js if they don't exist.\n"
                           "Run: npm install -D tailwindcss postcss autoprefixer"));
  }
  // TypeScript is detected by file extension alone, not by content.
  bool has_ts_files = std::any_of(web_files.begin(), web_files.end(), [](const Workspace::Entry& e) {
    std::string ext = e.path.extension().string();
    return ext == ".tsx" || ext == ".ts";
  });
  if (has_ts_files && !has_dep("typescript")) {
    issues.push_back(issue("critical", "missing_dependency", "package.json",
                           "TypeScript files found but typescript is not in package.json dependencies",
                           "Add typescript and appropriate @types packages to devDependencies in package.json.\n"
                           "For React: npm install -D typescript @types/react @types/react-dom @types/node"));
  }
  // Config files are expected when Tailwind is either listed or used. Any one name from each list
  // is enough.
  if (has_tailwind_dep || uses_tailwind) {
    if (!any_exists(ws, kTailwindConfigs)) {
      issues.push_back(issue("warning", "missing_file", "", "Tailwind CSS dependency found but no tailwind.config.ts/js exists",
                             "Create tailwind.config.ts with content paths configured."));
    }
    if (!any_exists(ws, kPostcssConfigs)) {
      issues.push_back(issue("warning", "missing_file", "", "Tailwind CSS found but no postcss.config.js exists",
                             "Create postcss.config.js with tailwindcss and autoprefixer plugins."));
    }
  }
  if (has_ts_files && !any_exists(ws, kTsconfigs)) {
    issues.push_back(issue("warning", "missing_file", "", "TypeScript files found but no tsconfig.json exists",
                           "Create tsconfig.json with appropriate compiler options for the framework."));
  }

  for (size_t i = 0; i < web_files.size(); ++i) {
    if (!contents[i]) continue;
    const std::string& content = *contents[i];
    const std::string& rel_path = web_files[i].rel;
    const std::string ext = web_files[i].path.extension().string();
    // Lines come from the stripped content, so trailing blank lines cannot hide a cut-off last
    // line.
    std::vector<std::string> lines = web_io::split_lf(py::strip(content));

    if (ext == ".tsx" || ext == ".ts" || ext == ".jsx" || ext == ".js") {
      // Characters are counted everywhere, strings and comments included, so a brace inside a
      // string literal shifts the balance.
      int64_t open_braces = 0, close_braces = 0, open_parens = 0, close_parens = 0;
      for (char c : content) {
        if (c == '{') ++open_braces;
        else if (c == '}') ++close_braces;
        else if (c == '(') ++open_parens;
        else if (c == ')') ++close_parens;
      }
      // More than two unclosed braces are reported: 10 opening against 7 closing gives 3 and is
      // flagged, 10 against 8 gives 2 and is not. A surplus of closing braces is never reported.
      if (open_braces > 0 && open_braces - close_braces > 2) {
        issues.push_back(issue("critical", "truncated_file", rel_path,
                               "File appears truncated: " + std::to_string(open_braces) + " opening vs " +
                                   std::to_string(close_braces) + " closing braces",
                               "The file " + rel_path +
                                   " is truncated (unbalanced braces). Rewrite the COMPLETE file from start to finish. "
                                   "Do NOT abbreviate or skip any sections. Include ALL components, functions, and "
                                   "closing braces/tags."));
      }
      // Parentheses get one more unit of slack than braces: a gap of 4 is flagged, a gap of 3 is
      // not.
      if (open_parens > 0 && open_parens - close_parens > 3) {
        issues.push_back(issue("critical", "truncated_file", rel_path,
                               "File appears truncated: " + std::to_string(open_parens) + " opening vs " +
                                   std::to_string(close_parens) + " closing parentheses",
                               "The file " + rel_path + " is truncated. Rewrite the COMPLETE file."));
      }
      if (!lines.empty()) {
        std::string last_line = py::strip(lines.back());
        bool cut = false;
        for (std::string_view ending : kTruncationEndings) {
          if (py::endswith(last_line, ending)) cut = true;
        }
        // A last line that starts with "//" is a whole-line comment and is not treated as cut off.
        // A code line ending in "//" still is.
        if (cut && !py::startswith(last_line, "//")) {
          issues.push_back(issue(
              "critical", "truncated_file", rel_path,
              "File appears cut off — last line ends with: '" + tail(last_line, 30) + "'",
              "The file " + rel_path + " is truncated mid-expression. The last line is: '" + tail(last_line, 60) +
                  "'. Rewrite the COMPLETE file. You MUST write every section, component, and closing tag. Do not use "
                  "comments like '// ... rest of code' or '/* more sections */'. Write the FULL implementation."));
        }
      }
    }

    size_t total_todos = todo_pattern().finditer(content).size() + placeholder_pattern().finditer(content).size();
    if (total_todos > 0) {
      issues.push_back(issue("warning", "incomplete_impl", rel_path,
                             "File contains " + std::to_string(total_todos) + " TODO/placeholder marker(s)",
                             "Replace all TODO, FIXME, PLACEHOLDER markers and 'Lorem ipsum' text in " + rel_path +
                                 " with actual implementations and real content."));
    }

    // The empty-return and short-page checks apply only to .tsx and .jsx files.
    if (ext == ".tsx" || ext == ".jsx") {
      size_t empties = empty_return_pattern().finditer(content).size();
      if (empties > 0) {
        issues.push_back(issue("warning", "incomplete_impl", rel_path,
                               "Component returns empty/null content (" + std::to_string(empties) + " instance(s))",
                               "The component(s) in " + rel_path +
                                   " return null or empty elements. Implement the full UI as described in the task."));
      }
      size_t code_lines = 0;
      for (const auto& line : lines) {
        std::string s = py::strip(line);
        // Code lines are the non-blank lines that start with neither "import" nor "'use ". A
        // directive written with double quotes therefore counts as code.
        if (!s.empty() && !py::startswith(s, "import") && !py::startswith(s, "'use ")) ++code_lines;
      }
      std::string name = py::lower(web_files[i].path.filename().string());
      // Any file whose lower-cased name contains "page" is held to this rule. A page.tsx holding
      // one import plus "export default function Page() {", "return <Hero />" and "}" has 3 code
      // lines and is flagged.
      if (code_lines <= 4 && name.find("page") != std::string::npos) {
        issues.push_back(issue("warning", "incomplete_impl", rel_path,
                               "Page file is suspiciously short (" + std::to_string(code_lines) + " lines of code)",
                               "The file " + rel_path + " seems incomplete with only " + std::to_string(code_lines) +
                                   " lines of actual code. A page component should have a full UI implementation."));
      }
    }
  }
  return issues;
}

}  // namespace core::supervisor
