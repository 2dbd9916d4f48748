// Member names that one Swift file uses and the declaring type (a class or struct of another file) lacks.
#include <map>
#include <set>

#include "core/supervisor/swift_fixes.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"

namespace core::supervisor::swift {

namespace re = py::re;

namespace {

// The name sets of one indexed class or struct; std::set keeps them sorted, so lists printed in
// reports come out alphabetical.
struct TypeDef {
  std::set<std::string> properties;
  std::set<std::string> methods;
  std::set<std::string> statics;
};

// Prints names like a Python list: each through py::repr_str, joined with ", " inside brackets.
std::string printed_set(const std::set<std::string>& names) {
  std::string out = "[";
  bool first = true;
  for (const auto& n : names) {
    if (!first) out += ", ";
    first = false;
    out += py::repr_str(n);
  }
  return out + "]";
}

// An insertion-ordered map from a key to a list.
template <class V>
struct Ordered {
  // at() searches linearly and appends an empty row on a key's first use, so rows stay in
  // first-seen order.
  std::vector<std::pair<std::string, std::vector<V>>> rows;
  std::vector<V>& at(const std::string& key) {
    for (auto& r : rows) {
      if (r.first == key) return r.second;
    }
    rows.push_back({key, {}});
    return rows.back().second;
  }
};

}  // namespace

// Only reports are produced: every file is read and none is written, and each returned line starts
// with "API_MISMATCH in".
std::vector<std::string> auto_fix_cross_file_mismatches(const std::string& workspace) {
  stdfs::path ws = workspace_path(workspace);
  WalkRule rule;
  rule.skip_vendor = true;
  rule.skip_substrings = {"build", "DerivedData"};
  std::vector<stdfs::path> swift_files = walk_named(ws, ".swift", rule);
  std::vector<std::string> fixes;
  if (swift_files.empty()) return fixes;

  static const re::Pattern prop_pattern = re::compile(R"((?:private\s+)?(?:var|let)\s+(\w+)\s*[:\=])");
  static const re::Pattern method_pattern = re::compile(R"((?:@MainActor\s+)?(?:private\s+)?func\s+(\w+)\s*\()");
  static const re::Pattern class_pattern = re::compile(R"((?:(@Observable)\s+)?(?:final\s+)?(?:class|struct)\s+(\w+))");
  static const re::Pattern static_pattern = re::compile(R"(static\s+(?:let|var)\s+(\w+))");

  // Index pass.
  std::map<std::string, TypeDef> type_defs;
  for (const auto& path : swift_files) {
    auto text = read_source(path);
    if (!text) continue;
    const std::string& s = *text;
    // After each class or struct match, a brace scan finds the body: the first '{' opens it and
    // the brace bringing the count back to zero closes it.
    for (const auto& m : class_pattern.finditer(s)) {
      std::string name = m.group(2);
      long brace_count = 0;
      std::optional<size_t> body_start;
      size_t body_end = s.size();
      for (size_t i = m.end_byte(0); i < s.size(); ++i) {
        if (s[i] == '{') {
          if (brace_count == 0) body_start = i + 1;
          ++brace_count;
        } else if (s[i] == '}') {
          --brace_count;
          if (brace_count == 0) {
            body_end = i;
            break;
          }
        }
      }
      // A match with no '{' after it has no body and is not indexed.
      if (!body_start) continue;
      std::string body = *body_start <= body_end ? s.substr(*body_start, body_end - *body_start) : std::string();
      auto first_func = method_pattern.search(body);
      // Properties come only from the text before the first method, so locals in method bodies are
      // not counted; methods and statics come from the whole body, nested types included.
      std::string prop_section = first_func ? body.substr(0, first_func->start_byte(0)) : body;
      TypeDef def;
      for (const auto& p : prop_pattern.findall(prop_section)) def.properties.insert(p);
      for (const auto& f : method_pattern.findall(body)) def.methods.insert(f);
      for (const auto& f : static_pattern.findall(body)) def.statics.insert(f);
      // A later type with the same name replaces the earlier one.
      type_defs[name] = std::move(def);
    }
  }
  if (type_defs.empty()) return fixes;

  static const std::set<std::string> builtin_members = {
      "self",   "id",     "count",     "isEmpty", "first",        "last",            "map",
      "filter", "forEach", "sorted",   "contains", "append",      "remove",          "removeAll",
      "insert", "wrappedValue", "projectedValue", "binding", "toggle", "description", "hashValue"};
  static const std::set<std::string> skip_words = {"let", "var", "guard", "if", "else",
                                                   "return", "self", "try", "await", "case"};
  Ordered<std::string> file_issues;

  // Reference pass.
  static const re::Pattern env_pattern = re::compile(R"(@Environment\((\w+)\.self\)\s+(?:private\s+)?var\s+(\w+))");
  static const re::Pattern state_pattern = re::compile(R"(@State\s+(?:private\s+)?var\s+(\w+)\s*=\s*(\w+)\()");
  static const re::Pattern decl_pattern = re::compile(R"((?:let|var)\s+(\w+)\s*(?:=\s*(\w+)\(|:\s*(\w+)))");
  static const re::Pattern singleton_pattern = re::compile(R"((\w+)\.shared\b)");
  for (const auto& path : swift_files) {
    auto text = read_source(path);
    if (!text) continue;
    const std::string& s = *text;
    // Variables map to type names per file, last assignment winning; environment and state matches
    // are kept whatever the type, plain declarations only for indexed types.
    std::vector<std::pair<std::string, std::string>> var_type_map;
    auto put = [&](const std::string& var, const std::string& type) {
      for (auto& row : var_type_map) {
        if (row.first == var) {
          row.second = type;
          return;
        }
      }
      var_type_map.push_back({var, type});
    };
    for (const auto& m : env_pattern.finditer(s)) put(m.group(2), m.group(1));
    for (const auto& m : state_pattern.finditer(s)) put(m.group(1), m.group(2));
    for (const auto& m : decl_pattern.finditer(s)) {
      std::optional<std::string> assigned = m.group_opt(2);
      // An empty or missing initializer group falls back to the annotation group, so `let vm =
      // VM()` and `var vm: VM` both map vm to VM.
      if (!assigned || assigned->empty()) assigned = m.group_opt(3);
      if (assigned && type_defs.count(*assigned)) put(m.group(1), *assigned);
    }
    const std::string key = path.string();
    for (const auto& m : singleton_pattern.finditer(s)) {
      std::string type = m.group(1);
      auto it = type_defs.find(type);
      if (it == type_defs.end()) continue;
      // A shared reference is reported only for an indexed type with neither a static nor a
      // property named shared.
      if (it->second.statics.count("shared") || it->second.properties.count("shared")) continue;
      file_issues.at(key).push_back(type + ".shared is referenced but '" + type + "' has no static 'shared' property");
    }
    for (const auto& [var, type] : var_type_map) {
      auto it = type_defs.find(type);
      if (it == type_defs.end()) continue;
      const TypeDef& def = it->second;
      std::set<std::string> available = def.properties;
      available.insert(def.methods.begin(), def.methods.end());
      // Every `var.member` in the file is checked regardless of scope: with `@State var vm = VM()`
      // and VM holding items and load, `vm.reload()` is reported and `vm.items.count` is not, as
      // only the first member is captured.
      re::Pattern access_re = re::compile("\\b" + re::escape(var) + R"(\.(\w+))");
      for (const auto& member : access_re.findall(s)) {
        if (builtin_members.count(member) || available.count(member) || def.statics.count(member)) continue;
        file_issues.at(key).push_back("'" + var + "." + member + "' referenced but '" + type +
                                      "' has no property/method '" + member + "'. Available: " +
                                      printed_set(available));
      }
    }
  }

  // Extension pass.
  static const re::Pattern ext_pattern = re::compile(R"(extension\s+(\w+)\s*\{)");
  static const re::Pattern assign_pattern = re::compile(R"(^\s+(\w+)\s*=\s)", re::M);
  for (const auto& path : swift_files) {
    auto text = read_source(path);
    if (!text) continue;
    const std::string& s = *text;
    // The body starts after the brace the match ends on, so depth starts at 1; an unclosed body
    // runs to the end of the text.
    for (const auto& m : ext_pattern.finditer(s)) {
      std::string type = m.group(1);
      auto it = type_defs.find(type);
      if (it == type_defs.end()) continue;
      std::set<std::string> members = it->second.properties;
      members.insert(it->second.methods.begin(), it->second.methods.end());
      size_t ext_start = m.end_byte(0);
      size_t ext_end = s.size();
      long depth = 1;
      for (size_t i = ext_start; i < s.size(); ++i) {
        if (s[i] == '{') {
          ++depth;
        } else if (s[i] == '}') {
          --depth;
          if (depth == 0) {
            ext_end = i;
            break;
          }
        }
      }
      std::string body = s.substr(ext_start, ext_end - ext_start);
      // Only indented lines of the form `name = ...` count, so `let y = 1` fails the pattern; skip
      // words, known members, "_" and "result" are passed over.
      for (const auto& name : assign_pattern.findall(body)) {
        if (skip_words.count(name) || members.count(name) || name == "_" || name == "result") continue;
        file_issues.at(path.string())
            .push_back("Extension of '" + type + "' assigns to '" + name +
                       "' but no such property exists. Available properties: " + printed_set(it->second.properties));
      }
    }
  }

  // Report.
  for (const auto& [file, details] : file_issues.rows) {
    // Per file, repeated messages are dropped keeping first-seen order, and at most 10 are
    // returned and logged.
    std::string rel = rel_text(stdfs::path(file), ws);
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& d : details) {
      if (seen.insert(d).second) unique.push_back(d);
    }
    if (unique.size() > 10) unique.resize(10);
    for (const auto& d : unique) {
      fixes.push_back("API_MISMATCH in " + rel + ": " + d);
      log_warning("  cross-file mismatch: %s: %s", {rel, d});
    }
  }
  return fixes;
}

}  // namespace core::supervisor::swift
