// Which Swift types an app's "@main" entry point calls that the project never declares: a text heuristic over the
// project's Swift files, no compiler involved.
#include <set>

#include "core/task_brief_context/task_brief_context.h"
#include "lib/fs.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/walk.h"

namespace core::task_brief_context {

namespace {

// The framework's own views: never reported.
const std::set<std::string>& framework_names() {
  static const std::set<std::string> names = {
      "WindowGroup", "VStack",         "HStack",         "ZStack",   "Group",         "Form",
      "List",        "ScrollView",     "NavigationStack", "NavigationView", "TabView", "Image",
      "Text",        "Spacer",         "Color",          "Divider",  "EmptyView",     "GeometryReader",
      "Section",     "ProgressView",   "Toggle",         "TextField", "SecureField",  "Button"};
  return names;
}

bool skipped(const std::string& path) {
  return path.find("DerivedData") != std::string::npos || path.find("/build/") != std::string::npos ||
         path.find("/.build/") != std::string::npos;
}

// Calls `visit(path, text)` for every readable Swift file outside the skipped paths, in walk order, until it
// returns false.
template <class Visit>
void each_swift_file(const std::string& root, Visit&& visit) {
  bool go_on = true;
  py::walk(root, [&](py::WalkEntry& e) {
    if (!go_on) {
      e.dirnames.clear();
      return;
    }
    for (const auto& name : e.filenames) {
      if (!go_on) break;
      if (!py::endswith(name, ".swift")) continue;
      const std::string path = e.dirpath + "/" + name;
      if (skipped(path)) continue;
      auto bytes = qov::fs::read_file(path);
      if (!bytes) continue;  // unreadable, vanished, or a folder of that name
      go_on = visit(path, py::decode_utf8(*bytes, py::Errors::Replace));
    }
  });
}

}  // namespace

std::vector<std::string> _detect_missing_swift_scaffold_types(const std::string& project_path) {
  const py::re::Pattern entry = py::re::compile(R"(^\s*@main\b)", py::re::MULTILINE);
  const py::re::Pattern body = py::re::compile(R"(var\s+body\s*:\s*some\s+\w+\s*\{(.*?)\n\s*\}\s*(?:\n|$))",
                                               py::re::DOTALL);
  const py::re::Pattern call = py::re::compile(R"(\b([A-Z][A-Za-z0-9_]{2,})\s*\(\s*\))");
  const py::re::Pattern declaration = py::re::compile(R"(\b(?:struct|class|enum|actor)\s+([A-Z][A-Za-z0-9_]+)\b)");

  std::error_code ec;
  if (!std::filesystem::exists(project_path, ec)) return {};

  std::optional<std::string> entry_text;
  each_swift_file(project_path, [&](const std::string&, const std::string& text) {
    if (entry.search(text)) {
      entry_text = text;
      return false;
    }
    return true;
  });
  if (!entry_text) return {};

  std::vector<std::string> bodies = body.findall(*entry_text);
  if (bodies.empty()) bodies.push_back(*entry_text);
  std::set<std::string> called;
  for (const auto& b : bodies) {
    for (const auto& name : call.findall(b)) {
      if (!framework_names().count(name)) called.insert(name);
    }
  }
  if (called.empty()) return {};

  std::set<std::string> declared;
  each_swift_file(project_path, [&](const std::string&, const std::string& text) {
    for (const auto& name : declaration.findall(text)) declared.insert(name);
    return true;
  });
  std::vector<std::string> missing;
  for (const auto& name : called) {  // a std::set of UTF-8 sorts by code point
    if (!declared.count(name)) missing.push_back(name);
  }
  return missing;
}

}  // namespace core::task_brief_context
