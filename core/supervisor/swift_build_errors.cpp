// Repairs keyed to the error lines of a failed Xcode build: per-file rules, duplicate files and functions, and
// missing Codable conformance.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/supervisor/swift_fixes.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::supervisor::swift {

namespace re = py::re;

namespace {

// The Swift files that the duplicate and conformance repairs look through: build output left out, and (since
// they rewrite) third-party and generated folders too.
std::vector<stdfs::path> repair_walk(const stdfs::path& ws) {
  // The substring test runs on the whole path text and is case-sensitive, so "Build" in a path
  // passes while any path containing "build", such as a folder named "prebuild", is left out.
  WalkRule rule;
  rule.skip_vendor = true;
  rule.skip_substrings = {"build", "DerivedData"};
  return walk_named(ws, ".swift", rule);
}

// A path below the workspace that lies in a third-party or generated folder.
bool in_vendor_folder(const stdfs::path& file, const stdfs::path& root) {
  // Only the folders between the root and the file are tested, not the file name; for a path
  // outside the root the relative form begins with "..", which is_vendor_folder counts as a dot
  // folder, so such a path also gives true.
  stdfs::path rel = file.lexically_relative(root);
  stdfs::path dir = rel.parent_path();
  for (const auto& part : dir) {
    if (is_vendor_folder(part.string())) return true;
  }
  return false;
}

bool lies_below(const stdfs::path& resolved, const stdfs::path& root) {
  auto r = resolved.lexically_relative(root);
  if (r.empty()) return false;
  auto first = *r.begin();
  return first != ".." && first != ".";
}

bool lower_contains(const std::string& message, std::string_view phrase) { return contains(py::lower(message), phrase); }

// The twelve rules, for one error of a file.
void apply_rules(std::string& text, long line_no, const std::string& msg) {
  // Each rule tests the message of one error but rewrites the whole text, and several rules may
  // fire for one message; the \b after "accent" keeps an existing Color.accentColor unchanged.
  if (contains(msg, "Color.accent") && !contains(msg, "accentColor")) {
    text = re::sub(R"(\bColor\.accent\b(?!Color))", "Color.accentColor", text);
  }
  if (contains(msg, "StateObject")) text = re::sub(R"(@StateObject\s+(private\s+)?var\s+)", R"(@State \1var )", text);
  if (contains(msg, "EnvironmentObject")) {
    // For "@EnvironmentObject var store: Store" the result is "@Environment(Store.self) var store:
    // Store", with the type reused as the environment key.
    static const re::Pattern env = re::compile(R"(@EnvironmentObject\s+(private\s+)?var\s+(\w+)\s*:\s*(\w+))");
    std::vector<re::Match> ms = env.finditer(text);
    std::string out = text;
    // Matches are replaced from last to first because each replacement changes the text length and
    // would shift the byte offsets of every later match.
    for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
      std::string repl =
          "@Environment(" + it->group(3) + ".self) " + it->group(1) + "var " + it->group(2) + ": " + it->group(3);
      out.replace(it->start_byte(0), it->end_byte(0) - it->start_byte(0), repl);
    }
    text = out;
  }
  if (contains(msg, "ObservedObject")) {
    text = re::sub(R"(@ObservedObject\s+(private\s+)?var\s+)", R"(@Bindable \1var )", text);
  }
  // The indentation before the attribute is consumed too and replaced by one space, so "
  // @Published var x" becomes " var x".
  if (contains(msg, "Published") && contains(msg, "Observable")) text = re::sub(R"([ \t]*@Published\s+)", " ", text);
  if (contains(msg, "environmentObject")) text = replace_all(text, ".environmentObject(", ".environment(");
  if (contains(msg, "module 'Swift' has no member named 'Task'")) {
    text = replace_all(text, "Swift.Task", "Task");
    text = replace_all(text, "_Concurrency.Task", "Task");
  }
  // Skipped when the file already holds @MainActor anywhere; with count 1 and multi-line mode,
  // only the first struct, class or enum starting at column zero gets an @MainActor line above it.
  if (contains(msg, "main actor-isolated") && contains(msg, "synchronous nonisolated") &&
      !contains(text, "@MainActor")) {
    text = re::sub(R"(^(struct |class |enum )(\w+))", "@MainActor\\n\\1\\2", text, 1, re::M);
  }
  if (lower_contains(msg, "static methods may only be declared on a type")) {
    // Braces are counted on every line, strings and comments included; a positive balance of 2,
    // for example, inserts "}\n}\n" and a blank line before the first static func.
    long balance = 0;
    for (const auto& line : split_lf(text)) {
      balance += static_cast<long>(count_char(line, '{')) - static_cast<long>(count_char(line, '}'));
    }
    if (balance > 0) {
      std::string closing;
      for (long k = 0; k < balance; ++k) closing += "}\n";
      text = re::sub(
          R"(\n(\s*static func ))", [&](const re::Match& m) { return "\n" + closing + "\n" + m.group(1); }, text, 1);
    }
  }
  if (lower_contains(msg, "unterminated string literal")) {
    std::vector<std::string> lines = split_lf(text);
    if (line_no >= 1 && static_cast<size_t>(line_no) <= lines.size()) {
      std::string& line = lines[static_cast<size_t>(line_no) - 1];
      // An odd count of quotes on the reported line means one is unclosed: trailing blanks are cut
      // and a quote appended, so `let s = "abc  ` becomes `let s = "abc"`; a line number outside
      // the file is ignored.
      if (count_char(line, '"') % 2 == 1) {
        line = py::rstrip(line) + "\"";
        text = join_lf(lines);
      }
    }
  }
  if (lower_contains(msg, "extraneous '}' at top level")) {
    std::vector<std::string> lines = split_lf(text);
    if (line_no >= 1 && static_cast<size_t>(line_no) <= lines.size()) {
      std::string& line = lines[static_cast<size_t>(line_no) - 1];
      if (py::strip(line) == "}") {
        // The line is emptied rather than removed, so this rule keeps the line count and does not
        // shift the line numbers of the file's later errors.
        line.clear();
        text = join_lf(lines);
      }
    }
  }
  if (lower_contains(msg, "invalid redeclaration of")) {
    auto m = re::search(R"(invalid redeclaration of '(\w+))", msg);
    if (m) {
      re::Pattern def = re::compile(R"(((?:static\s+)?func\s+)" + re::escape(m->group(1)) + R"(\s*\([^)]*\)[^{]*\{))",
                                    re::S);
      std::vector<re::Match> defs = def.finditer(text);
      // The first definition stays and the second is cut from its "func" keyword through the brace
      // closing its body; if that brace is never found nothing is erased.
      if (defs.size() >= 2) {
        size_t start = defs[1].start_byte(0);
        long depth = 0;
        for (size_t i = start; i < text.size(); ++i) {
          if (text[i] == '{') {
            ++depth;
          } else if (text[i] == '}') {
            --depth;
            if (depth == 0) {
              text.erase(start, i + 1 - start);
              break;
            }
          }
        }
      }
    }
  }
}

}  // namespace

// Runs its passes in a fixed order: identical duplicate files, rules on each reported file,
// duplicate global functions, then Codable additions, appending each pass's messages to one list;
// empty build output returns an empty list without touching any file.
std::vector<std::string> auto_fix_from_build_errors(const std::string& workspace, const std::string& build_output) {
  stdfs::path ws = workspace_path(workspace);
  std::vector<std::string> fixes;
  if (build_output.empty()) return fixes;
  // Duplicate files go first, so a file deleted here fails the existence test below and is not
  // rewritten.
  fixes = remove_identical_duplicates(workspace, build_output);

  // Errors are grouped per reported path in first-seen order by linear search; each keeps its line
  // number and trimmed message.
  std::vector<re::Match> lines = _XCODEBUILD_ERROR_LINE().finditer(build_output);
  std::vector<std::pair<std::string, std::vector<std::pair<long, std::string>>>> file_errors;
  for (const auto& m : lines) {
    std::string path = m.group(1);
    auto it = std::find_if(file_errors.begin(), file_errors.end(), [&](const auto& r) { return r.first == path; });
    if (it == file_errors.end()) {
      file_errors.push_back({path, {}});
      it = file_errors.end() - 1;
    }
    it->second.push_back({std::stol(m.group(2)), py::strip(m.group(4))});
  }

  std::error_code ec;
  stdfs::path root = stdfs::weakly_canonical(stdfs::absolute(ws, ec), ec);
  for (const auto& [path_text, errors] : file_errors) {
    stdfs::path file(path_text);
    if (!stdfs::exists(file, ec)) continue;
    stdfs::path resolved = stdfs::weakly_canonical(file, ec);
    // A file is touched only when its real location, links resolved, lies below the canonical root
    // and outside vendor folders.
    if (ec || !lies_below(resolved, root) || in_vendor_folder(resolved, root)) continue;
    auto text = read_source(file);
    if (!text) continue;
    std::string content = *text;
    // All of a file's errors are applied in report order to one copy, and the file is written
    // once, only when the text changed.
    for (const auto& [line_no, msg] : errors) apply_rules(content, line_no, msg);
    if (content == *text) continue;
    std::string name = file.filename().string();
    if (auto err = write_source(resolved, content)) {
      log_warning("  build-error auto-fix write failed for %s: %s", {name, *err});
      continue;
    }
    // The count is every error reported for the file, including those no rule changed.
    fixes.push_back(name + ": auto-fixed " + std::to_string(errors.size()) + " build error(s)");
    log_info("  build-error auto-fix: %s", {name});
  }

  DupErrors dup_errors;
  // This pattern needs a '(' after the name, so only function redeclarations are gathered; each
  // name maps to every path that reported it, repeats included.
  static const re::Pattern redeclared = re::compile(R"(invalid redeclaration of '(\w+)\()");
  for (const auto& m : lines) {
    auto hit = redeclared.search(py::strip(m.group(4)));
    if (!hit) continue;
    std::string fn = hit->group(1);
    auto it = std::find_if(dup_errors.begin(), dup_errors.end(), [&](const auto& r) { return r.first == fn; });
    if (it == dup_errors.end()) {
      dup_errors.push_back({fn, {}});
      it = dup_errors.end() - 1;
    }
    it->second.push_back(m.group(1));
  }
  if (!dup_errors.empty()) {
    for (auto& f : _fix_duplicate_global_functions(workspace, dup_errors)) fixes.push_back(std::move(f));
  }

  std::vector<std::string> types;
  for (const auto& m :
       re::finditer(R"(type '(\w+)' does not conform to protocol '(Decodable|Encodable)')", build_output)) {
    if (std::find(types.begin(), types.end(), m.group(1)) == types.end()) types.push_back(m.group(1));
  }
  if (!types.empty()) {
    for (auto& f : _fix_missing_codable(workspace, types)) fixes.push_back(std::move(f));
  }
  return fixes;
}

std::vector<std::string> remove_identical_duplicates(const std::string& workspace, const std::string& build_output) {
  stdfs::path ws = workspace_path(workspace);
  std::vector<std::string> fixes;
  std::error_code ec;
  stdfs::path root = stdfs::weakly_canonical(stdfs::absolute(ws, ec), ec);
  std::set<std::vector<std::string>> seen;
  for (const auto& m : _USED_TWICE().finditer(build_output)) {
    std::vector<std::string> triple = {m.group(1), m.group(2), m.group(3)};
    if (!seen.insert(triple).second) continue;
    try {
      stdfs::path a(triple[1]);
      stdfs::path b(triple[2]);
      // Both files must be regular files, lie below the workspace once links are resolved, and
      // hold identical bytes; otherwise the pair is left alone.
      if (!stdfs::is_regular_file(a) || !stdfs::is_regular_file(b)) continue;
      stdfs::path ra = stdfs::canonical(a);
      stdfs::path rb = stdfs::canonical(b);
      if (!lies_below(ra, root) || !lies_below(rb, root)) continue;
      if (ra == rb) continue;  // one file named twice: deleting it would lose the only copy
      auto da = qov::fs::read_file(ra);
      auto db = qov::fs::read_file(rb);
      if (!da.ok() || !db.ok() || *da != *db) continue;
      struct stat sa{}, sb{};
      if (::stat(ra.c_str(), &sa) != 0 || ::stat(rb.c_str(), &sb) != 0) continue;
      // Times are compared as (seconds, nanoseconds) pairs; the older copy is deleted, and on
      // equal times the first path is the one removed.
      auto mtime = [](const struct stat& s) { return std::pair<long, long>(s.st_mtim.tv_sec, s.st_mtim.tv_nsec); };
      const stdfs::path& older = mtime(sb) < mtime(sa) ? rb : ra;
      if (!stdfs::remove(older)) continue;
      fixes.push_back("removed duplicate " + triple[0] + ": " + rel_text(older, root) + " (same as the other copy)");
    } catch (const stdfs::filesystem_error&) {
      continue;
    }
  }
  return fixes;
}

// For each name, every repair file is scanned line by line for top-level definitions, and at most
// one is removed: the first, in walk order, whose file is among the reporting paths.
std::vector<std::string> _fix_duplicate_global_functions(const std::string& workspace, const DupErrors& dup_errors) {
  stdfs::path ws = workspace_path(workspace);
  std::vector<std::string> fixes;
  struct Def {
    stdfs::path file;
    size_t start;
    size_t end;
  };
  for (const auto& [name, paths] : dup_errors) {
    std::vector<Def> defs;
    for (const auto& file : repair_walk(ws)) {
      auto text = read_source(file);
      if (!text) continue;
      std::vector<std::string> lines = split_lf(*text);
      long above = 0;  // braces opened minus closed in the lines before i
      for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = py::strip(lines[i]);
        bool starts = py::startswith(t, "func " + name + "(") || py::startswith(t, "private func " + name + "(");
        // A zero balance above the line means the definition sits at file scope, not inside a
        // type; only plain and private func spellings count.
        if (starts && above == 0) {
          long depth = 0;
          size_t end = i;
          bool found = false;
          for (size_t j = i; j < lines.size(); ++j) {
            depth += static_cast<long>(count_char(lines[j], '{')) - static_cast<long>(count_char(lines[j], '}'));
            // Here depth is the balance of the opening line alone; `func f() { 1 }` gives 0 with a
            // brace present.
            if (j == i && depth <= 0 && contains(lines[j], "{")) {
              // A one-line definition: it ends on its own line.
              end = i;
              found = true;
              break;
            }
            // A multi-line body ends on the first later line where the balance reaches zero or
            // below: "func f() {" (1), "  x" (1), "}" (0) ends on the third line; an opening line
            // without '{' never ends the scan itself.
            if (j > i && depth <= 0) {
              end = j;
              found = true;
              break;
            }
          }
          if (!found) end = i;
          defs.push_back({file, i, end});
        }
        above += static_cast<long>(count_char(lines[i], '{')) - static_cast<long>(count_char(lines[i], '}'));
      }
    }
    if (defs.size() < 2) continue;
    const Def* target = nullptr;
    for (const auto& d : defs) {
      // Paths are compared as text, so a reported path matches only when spelled exactly as the
      // walk produces it.
      if (std::find(paths.begin(), paths.end(), d.file.string()) != paths.end()) {
        target = &d;
        break;
      }
    }
    if (target == nullptr) continue;
    try {
      auto text = read_source(target->file);
      if (!text) throw py::OSError("cannot read " + target->file.string());
      std::vector<std::string> lines = split_lf(*text);
      size_t start = target->start;
      if (start > 0 && py::startswith(py::strip(lines[start - 1]), "//")) --start;
      // A single comment line directly above the definition goes with it, and the end is clamped
      // to the last line so the erase stays in range.
      size_t end = std::min(target->end, lines.size() - 1);
      lines.erase(lines.begin() + static_cast<long>(start), lines.begin() + static_cast<long>(end) + 1);
      if (auto err = write_source(target->file, join_lf(lines))) throw py::OSError(*err);
      fixes.push_back(target->file.filename().string() + ": removed duplicate global func '" + name + "'");
      log_info("  removed duplicate func '%s' from %s", {name, target->file.filename().string()});
    } catch (const std::exception& e) {
      log_warning("  failed to remove duplicate func: %s", {std::string(e.what())});
    }
  }
  return fixes;
}

// For each type, the first struct in walk order whose inheritance list names Codable is taken, and
// the types of its stored members get Codable through _add_codable_to_type.
std::vector<std::string> _fix_missing_codable(const std::string& workspace, const std::vector<std::string>& types) {
  stdfs::path ws = workspace_path(workspace);
  std::vector<std::string> fixes;
  for (const auto& t : types) {
    for (const auto& file : repair_walk(ws)) {
      auto text = read_source(file);
      if (!text) continue;
      auto m = re::search(R"(struct\s+)" + re::escape(t) + R"(\s*:\s*([^\{]+)\{)", *text);
      if (!m || !contains(m->group(1), "Codable")) continue;
      const std::string& s = *text;
      size_t start = m->end_byte(0);
      size_t end = s.size();
      // The match ends just after the opening brace, so depth starts at 1; without a closing brace
      // the body runs to the end of the text.
      long depth = 1;
      for (size_t i = start; i < s.size(); ++i) {
        if (s[i] == '{') {
          ++depth;
        } else if (s[i] == '}') {
          --depth;
          if (depth == 0) {
            end = i;
            break;
          }
        }
      }
      std::string body = s.substr(start, end - start);
      std::vector<std::string> member_types;
      // Only a type name right after the colon is caught: `let item: Item` and `var x: Item?` give
      // Item, while `let xs: [Item]` gives nothing.
      for (const auto& mt : re::findall(R"((?:let|var)\s+\w+\s*:\s*(\w+))", body)) {
        if (std::find(member_types.begin(), member_types.end(), mt) == member_types.end()) member_types.push_back(mt);
      }
      for (const auto& mt : member_types) _add_codable_to_type(workspace, mt, fixes);
      break;
    }
  }
  return fixes;
}

void _add_codable_to_type(const std::string& workspace, const std::string& type_name, std::vector<std::string>& fixes) {
  static const std::set<std::string> builtin = {"String", "Int", "Double", "Float", "Bool", "Date", "UUID",
                                                "Data",   "URL", "Array",  "Dictionary", "Optional", "Set"};
  if (builtin.count(type_name)) return;
  stdfs::path ws = workspace_path(workspace);
  for (const auto& file : repair_walk(ws)) {
    auto text = read_source(file);
    if (!text) continue;
    // Only an enum or struct with an inheritance list matches, so `struct Item {` is never
    // changed; a list already containing "Codable" ends the search without writing.
    auto m = re::search(R"(((?:enum|struct)\s+)" + re::escape(type_name) + R"(\s*:\s*)([^\{]+)(\{))", *text);
    if (!m) continue;
    std::string list = py::strip(m->group(2));
    if (contains(list, "Codable")) return;
    // The list is trimmed and rebuilt with one space before the brace: "struct Item: Hashable   {"
    // becomes "struct Item: Hashable, Codable {".
    std::string updated = text->substr(0, m->start_byte(2)) + list + ", Codable" + " " + text->substr(m->start_byte(3));
    try {
      if (auto err = write_source(file, updated)) throw py::OSError(*err);
      fixes.push_back(file.filename().string() + ": added Codable to '" + type_name + "'");
      log_info("  added Codable to '%s' in %s", {type_name, file.filename().string()});
    } catch (const std::exception& e) {
      log_warning("  failed to add Codable: %s", {std::string(e.what())});
    }
    // The search stops at the first matching file whether or not the write succeeded.
    return;
  }
}

}  // namespace core::supervisor::swift
