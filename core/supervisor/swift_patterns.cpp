// The pattern pass: every Swift source of an app workspace through 32 ordered textual repairs and warnings.
#include <algorithm>
#include <set>

#include "core/supervisor/swift_fixes.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::supervisor::swift {

namespace re = py::re;

namespace {

// Every entry in the shared fix list begins with the file's workspace-relative path, so one list
// gathered from all files still shows where each repair or warning came from.
void add(FileState& st, const std::string& what) { st.fixes->push_back(st.rel + ": " + what); }
void warn(FileState& st, const std::string& what) { st.fixes->push_back(st.rel + ": WARNING \u2014 " + what); }

// A list of texts as Python prints it: ['a', 'b'].
std::string printed_list(const std::vector<std::string>& items) {
  // Each item is quoted by repr_str, so {"A", "B"} prints as ['A', 'B'].
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += py::repr_str(items[i]);
  }
  return out + "]";
}

bool is_blank(std::string_view line) { return py::strip(line).empty(); }

// ---- step 1 ------------------------------------------------------------------------------------------------------

void step_import_table(FileState& st) {
  // Rows are tried in table order and every occurrence of a key is replaced. A row that matches
  // adds one fix line, however many lines it changed.
  for (const auto& [key, value] : import_autofix_table()) {
    if (!contains(st.content, key)) continue;
    st.content = replace_all(st.content, key, value);
    add(st, "import autofix `" + key + "` \u2192 `" + value + "`");
  }
}

// ---- structural repairs -------------------------------------------------------------------------------------------

void step_orphaned_modifiers(FileState& st) {
  // mod_re matches a line that is only a modifier call, such as `.padding(8)`. decl_re matches a
  // line that opens a declaration or an attribute.
  static const re::Pattern mod_re = re::compile(R"(^\s*\.\w+\([^\n]*\)\s*$)");
  static const re::Pattern decl_re = re::compile(
      R"(^\s*(?:@\w|private\b|public\b|fileprivate\b|internal\b|func\b|var\b|let\b|static\b|init\b|struct\b|class\b|enum\b|extension\b|protocol\b))");
  std::vector<std::string> lines = split_lf(st.content);
  bool any = false;
  for (const auto& l : lines) {
    if (mod_re.match(l)) {
      any = true;
      break;
    }
  }
  if (!any) return;
  std::vector<std::string> out;
  int removed = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!mod_re.match(line)) {
      out.push_back(line);
      continue;
    }
    // prev is taken from the lines already kept, so a removed line is never the neighbour of the
    // next one.
    std::string prev;
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
      if (!is_blank(*it)) {
        prev = *it;
        break;
      }
    }
    std::string next;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (!is_blank(lines[j])) {
        next = lines[j];
        break;
      }
    }
    // A modifier line is dropped only when it sits between a closing brace and a declaration. For
    // "}", ".padding()", "func f()" the middle line goes. For "}", ".padding()", ".frame(x)",
    // "func f()" both modifier lines stay, because each has another modifier on one side.
    if (py::strip(prev) == "}" && decl_re.match(next)) {
      ++removed;
      continue;
    }
    out.push_back(line);
  }
  if (removed > 0) {
    st.content = join_lf(out);
    add(st, "removed " + std::to_string(removed) + " orphaned modifier line(s) at type scope (expected-declaration fix)");
  }
}

void step_duplicate_types_in_file(FileState& st) {
  // Only lines with no leading white space are tested, so indented nested types are not counted.
  // The pattern allows any run of access and attribute prefixes before the keyword.
  static const re::Pattern type_re =
      re::compile(R"(^(?:public |private |internal |fileprivate |open |final |@\w+ )*(struct|class|enum|actor)\s+(\w+))");
  std::vector<std::string> lines = split_lf(st.content);
  std::vector<std::pair<std::string, std::vector<std::pair<size_t, size_t>>>> blocks;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& line = lines[i];
    std::optional<re::Match> m;
    if (!line.empty() && !py::is_space(py::to_u32(py::cut(line, 1))[0])) m = type_re.match(line);
    if (!m) {
      ++i;
      continue;
    }
    std::string name = m->group(2);
    long depth = 0;
    bool started = false;
    size_t j = i;
    for (; j < lines.size(); ++j) {
      // The block ends at the first line where the running count of `{` minus `}` drops to zero or
      // below after some `{` has been seen. If no brace ever closes it, the block runs to the end
      // of the text.
      depth += static_cast<long>(count_char(lines[j], '{')) - static_cast<long>(count_char(lines[j], '}'));
      if (contains(lines[j], "{")) started = true;
      if (started && depth <= 0) break;
    }
    auto it = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first == name; });
    if (it == blocks.end()) {
      blocks.push_back({name, {}});
      it = blocks.end() - 1;
    }
    it->second.push_back({i, j});
    i = j + 1;
  }
  std::set<size_t> drop;
  std::vector<std::string> dups;
  for (const auto& [name, list] : blocks) {
    if (list.size() < 2) continue;
    size_t keep = 0;
    for (size_t k = 1; k < list.size(); ++k) {
      if (list[k].second - list[k].first > list[keep].second - list[keep].first) keep = k;
    }
    for (size_t k = 0; k < list.size(); ++k) {
      if (k == keep) continue;
      for (size_t x = list[k].first; x <= list[k].second; ++x) drop.insert(x);
      dups.push_back(name);
    }
  }
  if (drop.empty()) return;
  std::vector<std::string> kept;
  for (size_t k = 0; k < lines.size(); ++k) {
    if (!drop.count(k)) kept.push_back(lines[k]);
  }
  st.content = join_lf(kept);
  // The set sorts the names and lists each once, even when several copies of it were removed.
  std::set<std::string> distinct(dups.begin(), dups.end());
  add(st, "removed duplicate top-level type(s) " + printed_list({distinct.begin(), distinct.end()}) +
              " (invalid-redeclaration fix)");
}

void step_types_in_other_files(FileState& st) {
  static const re::Pattern declared = re::compile(R"(^(?:public\s+)?(?:struct|class|enum)\s+(\w+))", re::M);
  std::vector<std::string> names = declared.findall(st.content);
  for (const auto& n : names) {
    for (const auto& other : *st.swift_files) {
      if (other == st.path) continue;
      try {
        // Other files are read from disk, so a file handled earlier in this pass is seen with its
        // changes, provided its write succeeded.
        auto text = read_source(other);
        if (!text) continue;
        if (!re::search(R"(^(?:public\s+)?(?:struct|class|enum)\s+)" + n + R"(\b)", *text, re::M)) continue;
        // The shorter of the two files gives up its copy. When this file is as long as the other
        // or longer, it keeps its declaration.
        if (py::len(st.content) < py::len(*text)) {
          // Only the first block of that name is removed. The match starts at its declaration,
          // with one optional attribute line before it, and ends at the first line that starts
          // with `}`.
          std::string removed = re::sub(R"(^(?:@\w+\s*\n)?(?:public\s+)?(?:struct|class|enum)\s+)" + n +
                                            R"(\b[^{]*\{.*?\n\}\s*\n?)",
                                        "", st.content, 1, re::M | re::S);
          if (removed != st.content) {
            st.content = removed;
            add(st, "removed duplicate '" + n + "' (kept in " + other.filename().string() + ")");
          }
        }
        // Only the first other file that declares the name is considered, whether or not anything
        // was removed.
        break;
      } catch (const std::exception&) {
        continue;
      }
    }
  }
}

void step_balance_braces(FileState& st) {
  // Braces are counted over the whole text, including any inside string literals or comments.
  long balance = static_cast<long>(count_char(st.content, '{')) - static_cast<long>(count_char(st.content, '}'));
  if (balance < 0) {
    std::vector<std::string> lines = split_lf(st.content);
    int removed = 0;
    // With more `}` than `{`, trailing lines that are just `}` are dropped, along with blank lines
    // between them, until the count balances. Any other last line stops the trim. Five `{` and
    // seven `}` give -2, so up to two final `}` lines go.
    while (balance < 0 && !lines.empty()) {
      std::string last = py::strip(lines.back());
      if (last == "}") {
        lines.pop_back();
        ++balance;
        ++removed;
      } else if (last.empty()) {
        lines.pop_back();
      } else {
        break;
      }
    }
    st.content = join_lf(lines);
    if (st.content != st.original) add(st, "removed " + std::to_string(removed) + " extra closing brace(s)");
  } else if (balance > 0) {
    // With more `{` than `}`, one `}` line per missing brace is appended after a newline: a
    // balance of 3 adds "\n}\n}\n}\n".
    st.content += "\n";
    for (long k = 0; k < balance; ++k) st.content += "}\n";
    if (st.content != st.original) add(st, "added " + std::to_string(balance) + " missing closing brace(s)");
  }
}

// ---- import repairs -----------------------------------------------------------------------------------------------

void step_uikit_import(FileState& st) {
  // The first of these UIKit names found as a whole word means UIKit is needed, and that name
  // appears in the fix message.
  static const std::vector<std::string> syms = {
      "UIDevice", "UIApplication", "UIScreen", "UIImage", "UIColor", "UIFont", "UIPasteboard",
      "UIImpactFeedbackGenerator", "UINotificationFeedbackGenerator", "UISelectionFeedbackGenerator",
      "UIActivityViewController", "UIViewController", "UIWindowScene", "UIFeedbackGenerator",
      "UIViewRepresentable", "UIBezierPath"};
  if (contains(st.content, "import UIKit")) return;
  const std::string* found = nullptr;
  for (const auto& s : syms) {
    if (re::search("\\b" + s + "\\b", st.content)) {
      found = &s;
      break;
    }
  }
  if (found == nullptr) return;
  std::vector<std::string> lines = split_lf(st.content);
  std::optional<size_t> last;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The import goes after the last line that starts with "import ", or at the very top when the
    // file has none.
    if (py::startswith(py::strip(lines[i]), "import ")) last = i;
  }
  if (last) {
    lines.insert(lines.begin() + static_cast<long>(*last) + 1, "import UIKit");
  } else {
    lines.insert(lines.begin(), "import UIKit");
  }
  st.content = join_lf(lines);
  add(st, "added missing `import UIKit` (uses " + *found + ")");
}

// This is a plain substring test, so a marker also counts inside longer words: "Text" is found in
// "TextField" and "Date" in "Update".
bool any_of_markers(std::string_view text, const std::vector<std::string_view>& markers) {
  for (auto m : markers) {
    if (contains(text, m)) return true;
  }
  return false;
}

void step_swiftui_import_first(FileState& st) {
  static const std::vector<std::string_view> markers = {
      "View", "NavigationSplitView", "NavigationStack", "VStack", "HStack", "Text", "Button", "Form", "Section",
      "Color", "@State", "@Binding", "@Environment", "some View", "Label", "Image", "Picker", "Toggle", "Slider",
      "DatePicker", "ScrollView", "List", "ForEach", "Spacer", "Divider", "NavigationLink", "TabView", "ToolbarItem",
      "@Bindable"};
  // When Foundation is already imported, SwiftUI goes on the line after the first such import.
  // Otherwise it is prepended.
  if (!any_of_markers(st.content, markers) || contains(st.content, "import SwiftUI")) return;
  if (contains(st.content, "import Foundation")) {
    st.content = py::replace(st.content, "import Foundation", "import Foundation\nimport SwiftUI", 1);
  } else {
    st.content = "import SwiftUI\n" + st.content;
  }
  add(st, "added missing 'import SwiftUI'");
}

void step_foundation_import(FileState& st) {
  static const std::vector<std::string_view> markers = {"Date",    "UUID",        "Data",        "URL",
                                                        "URLSession", "JSONSerialization", "UserDefaults",
                                                        "Codable", "JSONDecoder", "JSONEncoder", "Calendar"};
  if (!any_of_markers(st.content, markers)) return;
  // An existing SwiftUI import is taken as enough, so Foundation is prepended only to files with
  // neither import.
  if (contains(st.content, "import Foundation") || contains(st.content, "import SwiftUI")) return;
  st.content = "import Foundation\n" + st.content;
  add(st, "added missing 'import Foundation'");
}

void step_swiftui_import_second(FileState& st) {
  static const std::vector<std::string_view> markers = {"View", "State", "NavigationStack", "TabView", "List"};
  // This second, shorter marker list runs after step 13. It still catches files whose only hint is
  // a bare "State", which step 12's list does not contain.
  if (!any_of_markers(st.content, markers) || contains(st.content, "import SwiftUI")) return;
  st.content = "import SwiftUI\n" + st.content;
  add(st, "added missing 'import SwiftUI'");
}

// ---- observation migration ----------------------------------------------------------------------------------------

// Replaces by pattern; appends `what` and keeps the result when the text changed.
void pattern_rule(FileState& st, std::string_view pattern, std::string_view repl, const std::string& what,
                  int flags = 0) {
  // Every match is replaced (count 0), and the fix line is added once per call, not once per
  // match.
  std::string next = re::sub(pattern, repl, st.content, 0, flags);
  if (next != st.content) {
    st.content = std::move(next);
    add(st, what);
  }
}

// "@Published" with the white space after it and the blanks and tabs before it on its line, as one blank.
constexpr std::string_view kPublished = R"([ \t]*@Published\s+)";

void step_state_object(FileState& st) {
  if (!contains(st.content, "@StateObject")) return;
  // The optional private stays in place: "@StateObject private var vm = VM()" becomes "@State
  // private var vm = VM()".
  pattern_rule(st, R"(@StateObject\s+(private\s+)?var\s+)", R"(@State \1var )", "@StateObject \u2192 @State");
}

void step_observed_object(FileState& st) {
  if (!contains(st.content, "@ObservedObject")) return;
  pattern_rule(st, R"(@ObservedObject\s+(private\s+)?var\s+)", R"(@Bindable \1var )",
               "@ObservedObject \u2192 @Bindable");
}

// @EnvironmentObject var name: Type -> @Environment(Type.self) var name: Type, last match first.
std::string rewrite_environment_objects(const std::string& text, bool* changed) {
  static const re::Pattern env = re::compile(R"(@EnvironmentObject\s+(private\s+)?var\s+(\w+)\s*:\s*(\w+))");
  std::vector<re::Match> ms = env.finditer(text);
  *changed = !ms.empty();
  std::string out = text;
  // Replacements run from the last match back, so the byte offsets of earlier matches stay valid
  // while the text after them changes length.
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    const re::Match& m = *it;
    // "@EnvironmentObject private var store: Store" becomes "@Environment(Store.self) private var
    // store: Store". The declared type is the one passed to @Environment.
    std::string repl = "@Environment(" + m.group(3) + ".self) " + m.group(1) + "var " + m.group(2) + ": " + m.group(3);
    out.replace(m.start_byte(0), m.end_byte(0) - m.start_byte(0), repl);
  }
  return out;
}

void step_environment_object(FileState& st) {
  bool changed = false;
  std::string next = rewrite_environment_objects(st.content, &changed);
  if (!changed) return;
  st.content = std::move(next);
  add(st, "@EnvironmentObject \u2192 @Environment(Type.self)");
}

void step_environment_injection(FileState& st) {
  if (!contains(st.content, ".environmentObject(")) return;
  std::string next = replace_all(st.content, ".environmentObject(", ".environment(");
  if (next != st.content) {
    st.content = std::move(next);
    add(st, ".environmentObject() \u2192 .environment()");
  }
}

void step_observable_object_conformance(FileState& st) {
  if (!contains(st.content, "@Observable") || !contains(st.content, "ObservableObject")) return;
  // Three passes cover the positions in a conformance list: "A: ObservableObject, Codable" becomes
  // "A: Codable", "B: ObservableObject {" becomes "B {", and "C: NSObject, ObservableObject"
  // becomes "C: NSObject".
  std::string next = re::sub(R"(ObservableObject\s*,\s*)", "", st.content);
  next = re::sub(R"(:\s*ObservableObject\b)", "", next);
  next = re::sub(R"(,\s*ObservableObject\b)", "", next);
  if (next != st.content) {
    st.content = std::move(next);
    add(st, "removed ObservableObject conformance (use @Observable)");
  }
}

void step_published(FileState& st) {
  if (!contains(st.content, "@Observable") || !contains(st.content, "@Published")) return;
  // The indentation before the attribute collapses with it into one blank: "    @Published var x =
  // 0" becomes " var x = 0".
  pattern_rule(st, kPublished, " ", "removed @Published (not needed with @Observable)");
}

void step_main_actor(FileState& st) {
  if (!contains(st.content, "class ") || !contains(st.content, "@Observable")) return;
  static const re::Pattern cls = re::compile(R"(@Observable\s+(?:final\s+)?class\s+(\w+))");
  // A class is skipped when @MainActor occurs within the 100 characters before the first "class
  // Name" in the text. Otherwise @MainActor is inserted only where @Observable sits on the line
  // directly above the class, optionally marked final.
  for (const auto& c : cls.findall(st.content)) {
    size_t at = st.content.find("class " + c);
    std::string before = at == std::string::npos ? st.content : st.content.substr(0, at);
    if (contains(py::slice(before, -100), "@MainActor")) continue;
    st.content = replace_all(st.content, "@Observable\nfinal class " + c, "@MainActor\n@Observable\nfinal class " + c);
    st.content = replace_all(st.content, "@Observable\nclass " + c, "@MainActor\n@Observable\nclass " + c);
  }
}

// ---- API rewrites and theme colours -------------------------------------------------------------------------------

void step_accent_pattern(FileState& st) {
  if (!contains(st.content, "Color.accent")) return;
  // The lookahead leaves an existing Color.accentColor alone, so it never becomes
  // Color.accentColorColor.
  pattern_rule(st, R"(\bColor\.accent\b(?!Color))", "Color.accentColor", "Color.accent \u2192 Color.accentColor");
}

void step_accent_plain(FileState& st) {
  // This step runs only when no Color.accentColor appears, so once step 11 has rewritten a match
  // it returns at once.
  if (!contains(st.content, "Color.accent") || contains(st.content, "Color.accentColor")) return;
  st.content = replace_all(st.content, "Color.accent", "Color.accentColor");
  add(st, "Color.accent \u2192 Color.accentColor");
}

void step_accent_style(FileState& st) {
  if (!contains(st.content, ".foregroundStyle(.accent)")) return;
  st.content = replace_all(st.content, ".foregroundStyle(.accent)", ".foregroundStyle(.blue)");
  add(st, ".foregroundStyle(.accent) \u2192 .foregroundStyle(.blue)");
}

void step_navigation_stack(FileState& st) {
  // A file that already mentions NavigationStack is left alone. The fix line is added only when no
  // NavigationView remains, that is, when every use was one of the two brace forms.
  if (!contains(st.content, "NavigationView") || contains(st.content, "NavigationStack")) return;
  st.content = replace_all(st.content, "NavigationView {", "NavigationStack {");
  st.content = replace_all(st.content, "NavigationView{", "NavigationStack {");
  if (contains(st.content, "NavigationStack") && !contains(st.content, "NavigationView")) {
    add(st, "NavigationView \u2192 NavigationStack");
  }
}

void step_navigation_bar_items(FileState& st) {
  if (!contains(st.content, ".navigationBarItems(")) return;
  // Only the trailing: form is rewritten, and the lazy match ends at the first `)` after it. The
  // message appears only when no .navigationBarItems is left.
  st.content = re::sub(R"(\.navigationBarItems\(trailing:\s*(.+?)\))",
                       R"(.toolbar { ToolbarItem(placement: .navigationBarTrailing) { \1 } })", st.content);
  if (!contains(st.content, ".navigationBarItems")) add(st, ".navigationBarItems \u2192 .toolbar");
}

void step_share_link(FileState& st) {
  if (!re::search(R"(ShareLink\(\s*item:\s*Image\()", st.content) || !contains(st.content, "subject:")) return;
  // The Image(...) argument, which holds no `)`, is reused for the preview. The remaining
  // arguments up to `) {` are dropped, across lines, because the S flag lets `.` match newlines.
  pattern_rule(st, R"(ShareLink\(\s*item:\s*(Image\([^)]*\))\s*,.*?\)\s*\{)",
               R"(ShareLink(item: \1, preview: SharePreview("Share", image: \1)) {)",
               "ShareLink subject/message \u2192 preview: (Image overload)", re::S);
}

void step_theme(FileState& st) {
  // Row order matters where one name is a prefix of another. QTheme.surfaceElevated must come
  // before QTheme.surface, or it would turn into Color(.secondarySystemBackground)Elevated.
  static const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"QTheme.primaryGreen", "Color.green"},
      {"QTheme.accentCoral", "Color.orange"},
      {"QTheme.success", "Color.green"},
      {"QTheme.warning", "Color.yellow"},
      {"QTheme.danger", "Color.red"},
      {"QTheme.error", "Color.red"},
      {"QTheme.textPrimary", "Color.primary"},
      {"QTheme.textSecondary", "Color.secondary"},
      {"QTheme.background", "Color(.systemBackground)"},
      {"QTheme.surfaceElevated", "Color(.tertiarySystemBackground)"},
      {"QTheme.surface", "Color(.secondarySystemBackground)"}};
  if (!contains(st.content, "QTheme.")) return;
  for (const auto& [member, repl] : rows) {
    if (contains(st.content, member)) st.content = replace_all(st.content, member, repl);
  }
  // Layout constants become literal numbers, and \b keeps QTheme.spacingLarge from matching here.
  // The final catch-all then maps any remaining member to Color.<member>, so QTheme.spacingLarge
  // becomes Color.spacingLarge.
  st.content = re::sub(R"(QTheme\.spacing\b)", "16.0", st.content);
  st.content = re::sub(R"(QTheme\.cornerRadius\b)", "14.0", st.content);
  st.content = re::sub(R"(QTheme\.padding\b)", "16.0", st.content);
  st.content = re::sub(R"(QTheme\.(\w+))", R"(Color.\1)", st.content);
  if (st.content != st.original) add(st, "QTheme \u2192 standard SwiftUI colors");
}

void step_model_enum_defaults(FileState& st) {
  static const std::set<std::string> swift_types = {"Color", "Font",   "Image", "Text", "UUID",   "Date",
                                                    "URL",   "String", "Int",   "Double", "Bool", "CGFloat"};
  if (!contains(st.content, "@Model")) return;
  static const re::Pattern model_enum = re::compile(R"((var\s+\w+):\s*(\w+)\s*=\s*\.(\w+))");
  std::vector<re::Match> ms = model_enum.finditer(st.content);
  for (const auto& m : ms) {
    std::string t = m.group(2);
    std::string k = m.group(3);
    if (swift_types.count(t) || !py::isupper(py::cut(t, 1))) continue;
    // The enum must be declared in this file, in its current text or as first read. Types declared
    // elsewhere are not changed.
    if (!contains(st.content, "enum " + t) && !contains(st.original, "enum " + t)) continue;
    // In a file with enum Priority, "var priority: Priority = .high" becomes "var priorityRaw:
    // String = "high"", and only the first identical occurrence is replaced.
    std::string line = m.group(1) + "Raw: String = \"" + k + "\"";
    st.content = py::replace(st.content, m.group(0), line, 1);
    add(st, "@Model enum default \u2192 rawValue string (" + t + "." + k + ")");
  }
}

// ---- warnings -----------------------------------------------------------------------------------------------------

void warn_ternary_style(FileState& st) {
  // This matches a buttonStyle argument that is a ternary between two dot-shorthand styles, such
  // as .buttonStyle(isOn ? .bordered : .plain). Nothing is changed.
  if (re::search(R"(\.\s*buttonStyle\s*\(\s*\w+\s*\?\s*\.\w+\s*:\s*\.\w+\s*\))", st.content)) {
    warn(st, "ternary ButtonStyle detected (may fail to compile)");
  }
}

void warn_observable_codable(FileState& st) {
  if (contains(st.content, "@Observable") && contains(st.content, ": Codable")) {
    warn(st, "@Observable + Codable conflict (separate into Model + ViewModel)");
  }
}

void warn_foreach_id(FileState& st) {
  // Each plain ForEach(name) { is checked for a ForEach(name, id: elsewhere in the file, and the
  // warning repeats for each such call.
  for (const auto& v : re::findall(R"(ForEach\((\w+)\)\s*\{)", st.content)) {
    if (!contains(st.content, "ForEach(" + v + ", id:")) warn(st, "ForEach(" + v + ") may need id: parameter");
  }
}

void warn_geometry_readers(FileState& st) {
  if (!contains(st.content, "GeometryReader")) return;
  size_t n = count_of(st.content, "GeometryReader");
  if (n > 2) warn(st, std::to_string(n) + " GeometryReaders found (may cause layout issues)");
}

void warn_empty_catch(FileState& st) {
  // This counts catch blocks whose body is only white space and a newline before `}`, with or
  // without the opening brace on the catch line. A one-line "catch {}" is not counted.
  size_t n = re::findall(R"(catch\s*\{?\s*\n\s*\})", st.content).size();
  if (n > 0) warn(st, std::to_string(n) + " empty catch block(s) (errors silently swallowed)");
}

void warn_await_in_body(FileState& st) {
  if (contains(st.content, "await ") && contains(st.content, "var body") && !contains(st.content, "Task {")) {
    warn(st, "async call in View body without Task wrapper");
  }
}

void warn_unlocalized_text(FileState& st) {
  if (!contains(st.content, ": View")) return;
  std::vector<std::string> kept;
  // Only literals of at least three characters with no quote inside are collected. A literal is
  // skipped when localized( appears within the 80 characters before its first occurrence, or when
  // it starts with $ or %.
  for (const auto& t : re::findall(R"re(Text\("([^"]{3,})"\))re", st.content)) {
    std::string call = "Text(\"" + t + "\")";
    size_t at = st.content.find(call);
    std::string before = at == std::string::npos ? st.content : st.content.substr(0, at);
    if (contains(py::slice(before, -80), "localized(")) continue;
    if (py::startswith(t, "$") || py::startswith(t, "%")) continue;
    kept.push_back(t);
  }
  if (kept.empty()) return;
  std::vector<std::string> first(kept.begin(), kept.begin() + static_cast<long>(std::min<size_t>(3, kept.size())));
  warn(st, std::to_string(kept.size()) + " unlocalized Text() strings: " + printed_list(first));
}

void warn_sheets(FileState& st) {
  if (!contains(st.content, ".sheet(isPresented:")) return;
  long sheets = static_cast<long>(count_of(st.content, ".sheet(isPresented:"));
  // Each .presentationDetents or .fullScreenCover counts as handling one sheet, by count alone and
  // not by position: 3 sheets and 1 detent give "1 sheet(s)" handled and "2 sheet(s)" reported.
  long handled = static_cast<long>(count_of(st.content, ".presentationDetents")) +
                 static_cast<long>(count_of(st.content, ".fullScreenCover"));
  if (sheets > handled) warn(st, std::to_string(sheets - handled) + " sheet(s) without iPad handling");
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& import_autofix_table() {
  // Order matters for keys that are prefixes of others. "import SwiftKeychainAccess" comes before
  // "import SwiftKeychain", which would otherwise leave "import SecurityAccess".
  static const std::vector<std::pair<std::string, std::string>> rows = {
      {"import SwiftCharts", "import Charts"},
      {"import SwiftAlamofire", "import Foundation"},
      {"import SwiftKeychainAccess", "import Security"},
      {"import SwiftKeychain", "import Security"},
      {"import SwiftUIKit", "import UIKit"},
      {"import SwiftCore", "import Foundation"},
      {"import SwiftFoundation", "import Foundation"},
      {"import SwiftCombine", "import Combine"},
      {"import SwiftConcurrency", "import Foundation"},
      {"import SwiftDataKit", "import SwiftData"},
      {"import PhotosPicker", "import PhotosUI"},
      {"import PhotosUIKit", "import PhotosUI"},
      {"import CoreImageFilters", "import CoreImage"},
      {"import CoreImageUI", "import CoreImage"},
      {"import StoreKit2", "import StoreKit"},
      {"import StoreKitUI", "import StoreKit"},
      {"import SwiftUIX", "import SwiftUI"},
      {"import AVFoundationUI", "import AVKit"},
      {"import PostgRESTSwift", "import PostgREST"},
      {"import RealtimeSwift", "import Realtime"},
      {"import SupabaseSwift", "import Supabase"},
      {"import StorageSwift", "import Storage"},
      {"import FunctionsSwift", "import Functions"},
      {"import GoTrueSwift", "import Auth"},
      {"import AuthSwift", "import Auth"}};
  return rows;
}

void run_pattern_steps(FileState& st) {
  using Step = void (*)(FileState&);
  // Each step works on the text the previous one left, and the numbers match those the earlier
  // comments cite. Steps 14, 19 and 24 to 29 only add warnings and never change the text.
  static const Step steps[] = {
      step_import_table,           // 1
      step_orphaned_modifiers,     // 2
      step_duplicate_types_in_file,  // 3
      step_uikit_import,           // 4
      step_state_object,           // 5
      step_observed_object,        // 6
      step_environment_object,     // 7
      step_environment_injection,  // 8
      step_observable_object_conformance,  // 9
      step_published,              // 10
      step_accent_pattern,         // 11
      step_swiftui_import_first,   // 12
      step_foundation_import,      // 13
      warn_ternary_style,          // 14
      step_swiftui_import_second,  // 15
      step_accent_plain,           // 16
      step_accent_style,           // 17
      step_types_in_other_files,   // 18
      warn_observable_codable,     // 19
      step_main_actor,             // 20
      step_navigation_stack,       // 21
      step_navigation_bar_items,   // 22
      step_share_link,             // 23
      warn_foreach_id,             // 24
      warn_geometry_readers,       // 25
      warn_empty_catch,            // 26
      warn_await_in_body,          // 27
      warn_unlocalized_text,       // 28
      warn_sheets,                 // 29
      step_theme,                  // 30
      step_balance_braces,         // 31
      step_model_enum_defaults,    // 32
  };
  for (Step s : steps) s(st);
}

std::vector<std::string> auto_fix_swift_patterns(const std::string& workspace) {
  stdfs::path ws = workspace_path(workspace);
  WalkRule rule;
  rule.skip_vendor = true;
  // Vendor folders are skipped. The same list is what step 18 compares each file against.
  std::vector<stdfs::path> swift_files = walk_named(ws, ".swift", rule);
  std::vector<std::string> fixes;
  for (const auto& path : swift_files) {
    auto text = read_source(path);
    if (!text) continue;
    FileState st;
    st.original = *text;
    st.content = *text;
    st.rel = rel_text(path, ws);
    st.path = path;
    st.swift_files = &swift_files;
    st.fixes = &fixes;
    run_pattern_steps(st);
    // Only changed files are written, but warnings from unchanged files stay in the returned list.
    if (st.content == st.original) continue;
    // A failed write is logged and the pass goes on with the next file. The fix lines already
    // recorded for that file are kept.
    if (auto err = write_source(path, st.content)) {
      log_warning("  auto-fix write failed for %s: %s", {st.rel, *err});
    } else {
      log_info("  auto-fix: %s", {st.rel});
    }
  }
  return fixes;
}

}  // namespace core::supervisor::swift
