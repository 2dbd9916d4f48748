// Fixes from the error lines of a failed Xcode build, and the duplicate and Codable repairs they call.
#include <gtest/gtest.h>

#include "lib/log.h"
#include "tests/core/supervisor/swift_support.h"

namespace {

using namespace swift_test;
namespace sv = core::supervisor::swift;

// Formats one error line for path and line, with column fixed at 5. The trailing newline lets
// calls be concatenated into a multi-error log.
std::string error_line(const std::string& path, int line, const std::string& message) {
  return path + ":" + std::to_string(line) + ":5: error: " + message + "\n";
}

TEST(SwiftBuildErrors, EachRuleOnItsMessage) {
  struct Row {
    const char* name;
    std::string text;
    int line;
    std::string message;
    std::string fixed;
  };
  // Each row feeds one error line, whose message picks the rule and whose line number is where it
  // applies. Some rules rewrite the whole file, such as both StateObject lines. A @MainActor
  // anywhere, even in a comment, blocks the insert. A static method gets a closing brace for its
  // open type only when braces are unbalanced. A string is closed after its trailing spaces are
  // trimmed. A stray brace line is blanked. A redefinition collapses to one blank line. A row
  // whose output equals its input shows a rule declining.
  const std::vector<Row> rows = {
      {"accent colour", "let c = Color.accent\nlet d = Color.accentColor\n", 1,
       "type 'Color' has no member 'accent' in Color.accent", "let c = Color.accentColor\nlet d = Color.accentColor\n"},
      {"StateObject", "@StateObject private var vm = VM()\n@StateObject var b = VM()\n", 1,
       "generic struct 'StateObject' requires that 'VM' conform to 'ObservableObject'",
       "@State private var vm = VM()\n@State var b = VM()\n"},
      {"EnvironmentObject, the injection left", "@EnvironmentObject private var s: Store // x\nlet v = r.environmentObject(s)\n",
       1, "'EnvironmentObject' requires ObservableObject",
       "@Environment(Store.self) private var s: Store // x\nlet v = r.environmentObject(s)\n"},
      {"environmentObject injection", "let v = r.environmentObject(s)\n", 1,
       "instance method 'environmentObject' requires ObservableObject", "let v = r.environment(s)\n"},
      {"ObservedObject", "@ObservedObject var vm: VM\n", 1, "ObservedObject requires ObservableObject",
       "@Bindable var vm: VM\n"},
      {"Published under Observable", "@Observable class A {\n    @Published var x = 1\n}\n", 2,
       "@Published may only be used on 'ObservableObject'; use @Observable",
       "@Observable class A {\n var x = 1\n}\n"},
      {"Swift.Task", "Swift.Task { }\n_Concurrency.Task { }\n", 1, "module 'Swift' has no member named 'Task'",
       "Task { }\nTask { }\n"},
      {"main actor", "import SwiftUI\nfinal class X {}\nstruct A {\n}\nstruct B {\n}\n", 3,
       "main actor-isolated property 'x' can not be referenced from a synchronous nonisolated context",
       "import SwiftUI\nfinal class X {}\n@MainActor\nstruct A {\n}\nstruct B {\n}\n"},
      {"main actor present in a comment", "// @MainActor later\nstruct A {\n}\n", 2,
       "main actor-isolated property 'x' can not be referenced from a synchronous nonisolated context",
       "// @MainActor later\nstruct A {\n}\n"},
      {"static method outside its type", "struct A {\n    func f() {\n    }\n\n    static func make() {}\n", 5,
       "Static methods may only be declared on a type",
       "struct A {\n    func f() {\n    }\n}\n\n\n    static func make() {}\n"},
      {"static method with balanced braces", "struct A {\n}\nstatic func make() {}\n", 3,
       "static methods may only be declared on a type", "struct A {\n}\nstatic func make() {}\n"},
      {"unterminated string", "let a = 1\nlet s = \"abc   \nlet b = 2\n", 2, "Unterminated string literal",
       "let a = 1\nlet s = \"abc\"\nlet b = 2\n"},
      {"unterminated string beyond the end", "let s = \"abc\n", 9, "unterminated string literal", "let s = \"abc\n"},
      {"extraneous brace", "struct A {\n}\n  }\nlet x = 1\n", 3, "extraneous '}' at top level",
       "struct A {\n}\n\nlet x = 1\n"},
      {"redeclared function: the second goes",
       "func helper() {\n    print(1)\n}\n\nfunc helper() {\n    if x { print(2) }\n}\nlet z = 1\n", 5,
       "invalid redeclaration of 'helper()'", "func helper() {\n    print(1)\n}\n\n\nlet z = 1\n"},
      {"redeclared function defined once", "func helper() {\n}\n", 1, "invalid redeclaration of 'helper()'",
       "func helper() {\n}\n"},
  };
  // Each row starts from a fresh workspace, so a rewrite from one row cannot leak into the next.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Workspace w;
    w.write("App/A.swift", r.text);
    qov::log::Capture quiet;
    auto fixes = sv::auto_fix_from_build_errors(w.ws(), error_line(w.file("App/A.swift"), r.line, r.message));
    EXPECT_EQ(w.read("App/A.swift"), r.fixed);
    std::vector<std::string> expected;
    // The fix list has one entry exactly when the file's text changed. Declined rules report
    // nothing.
    if (r.fixed != r.text) expected.push_back("A.swift: auto-fixed 1 build error(s)");
    EXPECT_EQ(fixes, expected);
  }
}

TEST(SwiftBuildErrors, CountsEveryErrorLineOfAChangedFile) {
  Workspace w;
  // V.swift gets one fixable error and an unfixable one that is reported twice. All three error
  // lines of the changed file are counted. Quiet.swift's only error matches no rule, so it is
  // neither rewritten nor reported.
  w.write("App/V.swift", "@StateObject var vm = VM()\nlet x = y\n");
  w.write("App/Quiet.swift", "let a = b\n");
  // Quiet.swift's timestamp is aged and recorded, so an unchanged mtime afterwards shows the file
  // was not written at all.
  age(w / "App/Quiet.swift");
  auto quiet_time = mtime_of(w / "App/Quiet.swift");
  std::string log = error_line(w.file("App/V.swift"), 2, "cannot find 'y' in scope") +
                    error_line(w.file("App/Quiet.swift"), 1, "cannot find 'b' in scope") +
                    error_line(w.file("App/V.swift"), 1, "'StateObject' needs ObservableObject") +
                    error_line(w.file("App/V.swift"), 2, "cannot find 'y' in scope");
  qov::log::Capture logs;
  EXPECT_EQ(sv::auto_fix_from_build_errors(w.ws(), log),
            std::vector<std::string>{"V.swift: auto-fixed 3 build error(s)"});
  EXPECT_EQ(w.read("App/V.swift"), "@State var vm = VM()\nlet x = y\n");
  EXPECT_EQ(mtime_of(w / "App/Quiet.swift").tv_sec, quiet_time.tv_sec);
  // Only the changed file is logged, with a two-space indent.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO qov.supervisor:   build-error auto-fix: V.swift"});
}

TEST(SwiftBuildErrors, LaterErrorsSeeTheEarlierFixes) {
  Workspace w;
  w.write("App/A.swift", "struct A {\n}\nclass B {\n}\n}\n");
  const std::string actor = "main actor-isolated property 'x' can not be referenced from a synchronous nonisolated context";
  std::string log = error_line(w.file("App/A.swift"), 1, actor) + error_line(w.file("App/A.swift"), 3, actor) +
                    error_line(w.file("App/A.swift"), 6, "extraneous '}' at top level");  // line 5 before the insert
  qov::log::Capture quiet;
  EXPECT_EQ(sv::auto_fix_from_build_errors(w.ws(), log),
            std::vector<std::string>{"A.swift: auto-fixed 3 build error(s)"});
  EXPECT_EQ(w.read("App/A.swift"), "@MainActor\nstruct A {\n}\nclass B {\n}\n\n");
}

TEST(SwiftBuildErrors, NothingOutsideTheWorkspaceOrInVendorFoldersIsTouched) {
  Workspace w;
  TempDir outside("qov-elsewhere");
  const std::string text = "@StateObject var vm = VM()\n";
  outside.write("Pkg/Sources/P.swift", text);
  w.write("Pods/Lib/L.swift", text);
  stdfs::create_directories(w / "App");
  // Several paths are ignored: a workspace symlink pointing outside, a file under Pods, a file
  // that does not exist, and a path that climbs out through "..".
  stdfs::create_symlink(outside / "Pkg/Sources/P.swift", w / "App/Link.swift");
  const std::string msg = "'StateObject' needs ObservableObject";
  std::string log = error_line(outside.file("Pkg/Sources/P.swift"), 1, msg) +
                    error_line(w.file("App/Link.swift"), 1, msg) + error_line(w.file("Pods/Lib/L.swift"), 1, msg) +
                    error_line(w.file("App/Gone.swift"), 1, msg) +
                    error_line(w.file("App/../../" + outside.path().filename().string() + "/Pkg/Sources/P.swift"), 1,
                               msg);
  EXPECT_TRUE(sv::auto_fix_from_build_errors(w.ws(), log).empty());
  EXPECT_EQ(outside.read("Pkg/Sources/P.swift"), text);
  EXPECT_EQ(w.read("Pods/Lib/L.swift"), text);
  // An empty log yields an empty list.
  EXPECT_TRUE(sv::auto_fix_from_build_errors(w.ws(), "").empty());
}

TEST(SwiftBuildErrors, IdenticalDuplicateFiles) {
  Workspace w;
  TempDir outside("qov-elsewhere");
  w.write("App/Item.swift", "struct Item {}\n");
  w.write("App/Models/Item.swift", "struct Item {}\n");
  age(w / "App/Item.swift");
  w.write("App/Other.swift", "struct Other {}\n");
  w.write("App/Copy/Other.swift", "struct Other { }\n");
  outside.write("Far.swift", "struct Far {}\n");
  w.write("App/Far.swift", "struct Far {}\n");
  // Builds the lower-case "used twice" message that _USED_TWICE accepts, with both paths in single
  // quotes.
  auto used_twice = [&](const std::string& name, const std::string& a, const std::string& b) {
    return "error: filename \"" + name + "\" used twice: '" + a + "' and '" + b + "'\n";
  };
  std::string log = used_twice("Item.swift", w.file("App/Models/Item.swift"), w.file("App/Item.swift"));
  // Doubling then adding gives three copies of the same line. The duplicate must still be removed
  // and reported only once.
  log += log + log;  // printed three times
  // The Other.swift copies differ by a single space, so neither is removed.
  log += used_twice("Other.swift", w.file("App/Other.swift"), w.file("App/Copy/Other.swift"));
  log += used_twice("Far.swift", w.file("App/Far.swift"), outside.file("Far.swift"));
  // Far.swift has one copy outside the workspace. The Same.swift paths name one file in two
  // spellings. The Gone.swift pair names a missing file. All three are left alone.
  log += used_twice("Same.swift", w.file("App/Far.swift"), w.file("App/./Far.swift"));
  log += used_twice("Gone.swift", w.file("App/Gone.swift"), w.file("App/Item.swift"));
  auto fixes = sv::remove_identical_duplicates(w.ws(), log);
  EXPECT_EQ(fixes, std::vector<std::string>{"removed duplicate Item.swift: App/Item.swift (same as the other copy)"});
  EXPECT_FALSE(stdfs::exists(w / "App/Item.swift"));
  EXPECT_TRUE(stdfs::exists(w / "App/Models/Item.swift"));
  EXPECT_TRUE(stdfs::exists(w / "App/Other.swift"));
  EXPECT_TRUE(stdfs::exists(w / "App/Far.swift"));
  EXPECT_TRUE(stdfs::exists(outside / "Far.swift"));
}

TEST(SwiftBuildErrors, DuplicateGlobalFunctionLeavesTheNamedFile) {
  Workspace w;
  const std::string a = "import Foundation\n\nfunc helper(_ x: Int) -> Int {\n    return x\n}\n"
                        "struct S {\n    func helper(_ x: Int) {}\n}\n";
  w.write("App/A.swift", a);
  w.write("App/B.swift", "import Foundation\n// first note\n// helper for B\nfunc helper(_ x: Int) -> Int {\n"
                         "    if x > 0 {\n        return x\n    }\n    return 0\n}\nlet after = 1\n");
  std::string log = error_line(w.file("App/B.swift"), 4, "invalid redeclaration of 'helper(_:)'");
  qov::log::Capture logs;
  auto fixes = sv::auto_fix_from_build_errors(w.ws(), log);
  EXPECT_EQ(fixes, std::vector<std::string>{"B.swift: removed duplicate global func 'helper'"});
  EXPECT_EQ(w.read("App/B.swift"), "import Foundation\n// first note\nlet after = 1\n");
  EXPECT_EQ(w.read("App/A.swift"), a);
  EXPECT_TRUE(logs.contains("INFO qov.supervisor:   removed duplicate func 'helper' from B.swift"));

  // A one-line definition goes alone, never the line after it.
  Workspace one;
  one.write("App/A.swift", "func tiny() { }\n");
  one.write("App/B.swift", "func tiny() { }\nlet keep = 1\n");
  // DupErrors maps each duplicated function name to the file paths reported for it.
  sv::DupErrors dups = {{"tiny", {one.file("App/B.swift")}}};
  EXPECT_EQ(sv::_fix_duplicate_global_functions(one.ws(), dups),
            std::vector<std::string>{"B.swift: removed duplicate global func 'tiny'"});
  EXPECT_EQ(one.read("App/B.swift"), "let keep = 1\n");

  // Paths of another form than the walk's match nothing.
  Workspace rel;
  rel.write("App/A.swift", "func f() {\n}\n");
  rel.write("App/B.swift", "func f() {\n}\n");
  // Relative paths never equal the absolute paths produced by the walk, so nothing is removed.
  EXPECT_TRUE(sv::_fix_duplicate_global_functions(rel.ws(), {{"f", {"App/B.swift"}}}).empty());
  EXPECT_EQ(rel.read("App/B.swift"), "func f() {\n}\n");
}

TEST(SwiftBuildErrors, MissingCodableOnMemberTypes) {
  Workspace w;
  // Trip claims Codable, and its member types are checked. Only Kind, an enum with a String raw
  // type and its brace on the next line, gains Codable, and its brace moves up onto the
  // declaration. Tag, Date, the already-Codable Mode and the undeclared Stop are left as they are.
  w.write("App/Models.swift",
          "struct Trip: Codable {\n    let kind: Kind\n    let when: Date\n    var tag: Tag?\n    let mode: Mode\n"
          "    let stops: [Stop]\n}\nenum Kind: String\n{\n    case a\n}\nstruct Tag {\n}\n"
          "enum Mode: Int, Codable {\n    case x\n}\nstruct Date: Hashable {\n}\n");
  // The extra note line about Encodable for the same type does not produce a second fix.
  std::string log = error_line(w.file("App/Models.swift"), 1,
                               "type 'Trip' does not conform to protocol 'Decodable'") +
                    "note: type 'Trip' does not conform to protocol 'Encodable'\n";
  qov::log::Capture logs;
  auto fixes = sv::auto_fix_from_build_errors(w.ws(), log);
  EXPECT_EQ(fixes, std::vector<std::string>{"Models.swift: added Codable to 'Kind'"});
  EXPECT_EQ(w.read("App/Models.swift"),
            "struct Trip: Codable {\n    let kind: Kind\n    let when: Date\n    var tag: Tag?\n    let mode: Mode\n"
            "    let stops: [Stop]\n}\nenum Kind: String, Codable {\n    case a\n}\nstruct Tag {\n}\n"
            "enum Mode: Int, Codable {\n    case x\n}\nstruct Date: Hashable {\n}\n");
  EXPECT_TRUE(logs.contains("INFO qov.supervisor:   added Codable to 'Kind' in Models.swift"));
  // A second report finds the conformance there.
  EXPECT_TRUE(sv::_fix_missing_codable(w.ws(), {"Trip"}).empty());
  // A reported struct whose declaration lacks Codable leaves its members alone.
  w.write("App/Plain.swift", "struct Plain: Hashable {\n    let k: Kinds\n}\nenum Kinds: Int {\n}\n");
  EXPECT_TRUE(sv::_fix_missing_codable(w.ws(), {"Plain"}).empty());
}

}  // namespace
