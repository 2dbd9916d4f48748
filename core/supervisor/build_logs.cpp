// The build-log parsers: the output of a failed xcodebuild run, and of a failed npm / Next.js build, turned into
// review issues for the agent role that fixes them.
#include <map>

#include "core/supervisor/web.h"
#include "core/supervisor/web_io.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::supervisor {

namespace build_logs {

// The short form of a Swift path: the first ".swift" component with at most two folders before it.
std::string short_path(const std::string& path) {
  // Splits on "/" and scans left to right. For "/Users/x/App/Sources/Views/Home.swift" the
  // ".swift" part is at i, start is i-2, and the result is "Sources/Views/Home.swift".
  std::vector<std::string> parts = py::split(path, "/");
  for (size_t i = 0; i < parts.size(); ++i) {
    if (py::endswith(parts[i], ".swift")) {
      // A ".swift" part at index 0 or 1 clamps start to 0, so "Views/Home.swift" comes back whole.
      size_t start = i >= 2 ? i - 2 : 0;
      std::vector<std::string> kept(parts.begin() + static_cast<std::ptrdiff_t>(start),
                                    parts.begin() + static_cast<std::ptrdiff_t>(i + 1));
      return py::join("/", kept);
    }
  }
  // No part ends in ".swift", as with a header or project file path, so the input path is returned
  // unchanged.
  return path;
}

// The hint for one error line, if a rule gives one.
std::optional<std::string> hint_for(const std::string& line) {
  // Compiled once on first call; group 1 is the quoted identifier.
  static const py::re::Pattern not_found = py::re::compile(R"(Cannot find '(\w+)' in scope)");
  // The substring test gates the regex. When both words appear but the quoted name is not a \w+
  // identifier, no hint is returned and the later rules are not tried.
  if (line.find("Cannot find") != std::string::npos && line.find("in scope") != std::string::npos) {
    auto m = not_found.search(line);
    if (!m) return std::nullopt;
    return "'" + m->group(1) +
           "' not found — check if the file defining it exists inside the Xcode source directory (check project.yml "
           "sources path). Files outside the source path are NOT compiled.";
  }
  // The remaining rules match in any letter case; a line with both words gets the "ambiguous"
  // hint.
  std::string lowered = py::lower(line);
  if (lowered.find("ambiguous") != std::string::npos) {
    return std::string("Ambiguous type — same name defined in multiple files. Delete the duplicate definition, keep only one.");
  }
  if (lowered.find("redeclaration") != std::string::npos) {
    return std::string("Duplicate definition — remove the redeclaration from this file.");
  }
  return std::nullopt;
}

// Trims the captured text, then caps it at 200 characters.
std::string message_of(const std::string& group) { return py::cut(py::strip(group), 200); }

}  // namespace build_logs

// Yields one critical issue per file that has errors, routed to ios_developer; empty output yields
// none.
std::vector<ReviewIssue> analyze_build_output(const std::string& build_output) {
  if (build_output.empty()) return {};
  // std::map would sort the paths, so order keeps each file's first appearance and issues follow
  // the log.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> by_file;
  for (const auto& m : _XCODEBUILD_ERROR_LINE().finditer(build_output)) {
    std::string path = m.group(1);
    // try_emplace creates the error list only for a new path; fresh says whether to record its
    // position.
    auto [it, fresh] = by_file.try_emplace(path);
    if (fresh) order.push_back(path);
    // Group 1 of the shared error-line pattern is the path, group 2 the line number and group 4
    // the message.
    it->second.push_back("Line " + m.group(2) + ": " + py::strip(m.group(4)));
  }
  std::vector<ReviewIssue> issues;
  for (const auto& path : order) {
    // Every path in order was inserted above, so operator[] finds an existing list and inserts
    // nothing.
    const auto& errors = by_file[path];
    std::string short_path = build_logs::short_path(path);
    std::vector<std::string> listed;
    // At most ten errors are listed, but the count uses errors.size(): 14 errors read "14 build
    // error(s)" over ten lines.
    for (size_t i = 0; i < errors.size() && i < 10; ++i) listed.push_back("  - " + errors[i]);
    std::string error_list = py::join("\n", listed);
    std::vector<std::string> hints;
    // Hints are drawn from all errors, not just the ten listed, and stop at three.
    for (const auto& line : errors) {
      if (hints.size() == 3) break;
      if (auto h = build_logs::hint_for(line)) hints.push_back("  💡 " + *h);
    }
    std::string hint_text = py::join("\n", hints);
    // The six values follow ReviewIssue's field order: severity, category, file path, description,
    // fix instruction, target role.
    issues.emplace_back("critical", "build_error", short_path,
                        std::to_string(errors.size()) + " build error(s):\n" + error_list,
                        "Fix the following build errors in " + short_path + ":\n" + error_list + "\n\n" + hint_text +
                            "\n\nRewrite the file with correct Swift code. Ensure all type references exist, imports "
                            "are correct, and @Observable macro init patterns are followed.",
                        "ios_developer");
  }
  return issues;
}

// Runs three separate regex passes, so all TypeScript issues come first, then located errors, then
// missing modules, whatever their order in the log.
std::vector<ReviewIssue> analyze_web_build_output(const std::string& build_output) {
  if (build_output.empty()) return {};
  static const py::re::Pattern ts_error = py::re::compile(R"(Type error:\s*(.+))");
  // Matches "./path:line:col" with the message on the following line; group 4 is that following
  // line.
  static const py::re::Pattern next_error = py::re::compile(R"(./([^\s:]+):(\d+):(\d+)\s*\n\s*(.+))");
  static const py::re::Pattern module_error = py::re::compile(R"(Module not found:\s*(.+))");
  using build_logs::message_of;
  std::vector<ReviewIssue> issues;
  for (const auto& m : ts_error.finditer(build_output)) {
    std::string msg = message_of(m.group(1));
    issues.emplace_back("critical", "build_error", "", "TypeScript error: " + msg, "Fix TypeScript error: " + msg,
                        "react_developer");
  }
  for (const auto& m : next_error.finditer(build_output)) {
    std::string path = m.group(1);
    std::string msg = message_of(m.group(4));
    issues.emplace_back("critical", "build_error", path, "Build error: " + msg,
                        "Fix build error in " + path + ": " + msg, "react_developer");
  }
  for (const auto& m : module_error.finditer(build_output)) {
    std::string msg = message_of(m.group(1));
    issues.emplace_back("critical", "missing_dependency", "", "Module not found: " + msg,
                        "Install the missing module or fix the import. Error: " + msg, "react_developer");
  }
  // Fallback only when no pattern matched: up to five lines containing "error" in any case become
  // issues.
  if (!issues.empty()) return issues;
  size_t taken = 0;
  for (const auto& line : web_io::split_lf(build_output)) {
    if (taken == 5) break;
    std::string trimmed = py::strip(line);
    // A line whose trimmed form starts with ">" is skipped even if it mentions an error.
    if (py::lower(line).find("error") == std::string::npos || py::startswith(trimmed, ">")) continue;
    // Fallback issues have no file path and an empty fix instruction.
    issues.emplace_back("critical", "build_error", "", "Build error: " + py::cut(trimmed, 200), "", "react_developer");
    ++taken;
  }
  return issues;
}

}  // namespace core::supervisor
