// The pattern pass: each rule's examples run through the whole ordered pass on a one-file workspace, and the
// frame's handling of files (what is walked, written, skipped and logged).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/log.h"
#include "tests/core/supervisor/swift_support.h"

namespace {

using namespace swift_test;
namespace sv = core::supervisor::swift;

// One rule example. 'input' is written to App/A.swift, and after the pass the file must equal
// 'output' and the returned lines must equal 'fixes', in the same order.
struct Case {
  const char* name;
  std::string input;
  std::string output;
  std::vector<std::string> fixes;  // without the "App/A.swift: " prefix
};

// Warnings come back among the fix lines with this prefix. In every warning case below, the file
// text is left unchanged.
const std::string kW = "WARNING \u2014 ";

// The cases are grouped by the step of the ordered pass they reach. Each case runs the whole pass,
// so a case can also pick up later steps, such as the SwiftUI import added where a file has no
// imports.
std::vector<Case> cases() {
  // Most cases start from a file that already imports SwiftUI, so the import step adds nothing.
  // Cases without it show where imports get inserted: UIKit after the last import, SwiftUI after
  // the first Foundation import, or as the first line. 'UIImageView' is not a UIKit use, yet the
  // 'View' inside it brings in SwiftUI, and the 'State' inside 'LoadState' does the same.
  const std::string ui = "import SwiftUI\n";
  // In the import cases, the longer key 'SwiftKeychainAccess' must win over its prefix
  // 'SwiftKeychain'. A key matched inside a longer module name replaces only the matched part, so
  // 'SwiftCoreData' becomes 'FoundationData'. In the modifier cases, only a single stranded
  // modifier line followed by a declaration is removed. For duplicate types, the longer copy wins,
  // equal copies keep the first, extensions are never counted as copies, and an attribute above a
  // removed copy stays in place.
  return {
      // Step 1: the import table.
      {"import row 3 before its prefix row 4", "import SwiftKeychainAccess\n" + ui, "import Security\n" + ui,
       {"import autofix `import SwiftKeychainAccess` \u2192 `import Security`"}},
      {"import key inside a longer module name", "import SwiftCoreData\n" + ui, "import FoundationData\n" + ui,
       {"import autofix `import SwiftCore` \u2192 `import Foundation`"}},
      // Step 2: orphaned modifier lines.
      {"stranded modifier before a declaration", ui + "struct A {\n    var x = 1\n}\n    .padding()\n    var y = 2\n",
       ui + "struct A {\n    var x = 1\n}\n    var y = 2\n",
       {"removed 1 orphaned modifier line(s) at type scope (expected-declaration fix)"}},
      {"two modifier lines both stay", ui + "struct A {\n}\n    .padding()\n    .bold()\n    var y = 2\n",
       ui + "struct A {\n}\n    .padding()\n    .bold()\n    var y = 2\n", {}},
      {"modifier with a trailing comment stays", ui + "struct A {\n}\n    .padding() // gap\n    var y = 2\n",
       ui + "struct A {\n}\n    .padding() // gap\n    var y = 2\n", {}},
      {"modifier at the end of the file stays", ui + "struct A {\n}\n    .padding()\n",
       ui + "struct A {\n}\n    .padding()\n", {}},
      // Step 3: duplicate top-level types.
      {"longer second copy kept", ui + "struct B {\n    let a = 1\n}\nstruct B {\n    let a = 1\n    let b = 2\n}\n",
       ui + "struct B {\n    let a = 1\n    let b = 2\n}\n",
       {"removed duplicate top-level type(s) ['B'] (invalid-redeclaration fix)"}},
      {"equal copies keep the first; name listed once; attribute line stays",
       ui + "struct B {\n    let a = 1\n}\n@MainActor\nstruct B {\n    let c = 1\n}\nstruct B {\n    let d = 1\n}\n"
            "extension B {\n}\nextension B {\n}\n",
       ui + "struct B {\n    let a = 1\n}\n@MainActor\nextension B {\n}\nextension B {\n}\n",
       {"removed duplicate top-level type(s) ['B'] (invalid-redeclaration fix)"}},
      // Step 4 and the SwiftUI tests of steps 12 and 15.
      {"UIKit after the last import", "import SwiftUI\nimport Foundation\nlet c = UIColor.red\n",
       "import SwiftUI\nimport Foundation\nimport UIKit\nlet c = UIColor.red\n",
       {"added missing `import UIKit` (uses UIColor)"}},
      {"UIKit names the earlier table entry", ui + "let c = UIColor.red\nlet d = UIDevice.current\n",
       ui + "import UIKit\nlet c = UIColor.red\nlet d = UIDevice.current\n",
       {"added missing `import UIKit` (uses UIDevice)"}},
      {"UIKit as the first line without imports", "let w = UIScreen.main.bounds.width\n",
       "import UIKit\nlet w = UIScreen.main.bounds.width\n", {"added missing `import UIKit` (uses UIScreen)"}},
      {"a longer UIImage name is no UIKit use, but holds View", "let v = UIImageView()\n",
       "import SwiftUI\nlet v = UIImageView()\n", {"added missing 'import SwiftUI'"}},
      {"SwiftUI after the first Foundation import", "import Foundation\nlet s = VStack { }\n",
       "import Foundation\nimport SwiftUI\nlet s = VStack { }\n", {"added missing 'import SwiftUI'"}},
      {"Foundation for a model file", "struct M {\n    let id = UUID()\n    let at = Date()\n}\n",
       "import Foundation\nstruct M {\n    let id = UUID()\n    let at = Date()\n}\n", {"added missing 'import Foundation'"}},
      {"a State type brings SwiftUI through the second test", "enum LoadState {\n    case idle\n}\n",
       "import SwiftUI\nenum LoadState {\n    case idle\n}\n", {"added missing 'import SwiftUI'"}},
      // Steps 5 to 10 and 20: observation migration.
      {"StateObject: private kept, fileprivate left alone",
       ui + "struct V {\n    @StateObject private var vm = VM()\n    @StateObject var other = VM()\n"
            "    @StateObject fileprivate var third = VM()\n}\n",
       ui + "struct V {\n    @State private var vm = VM()\n    @State var other = VM()\n"
            "    @StateObject fileprivate var third = VM()\n}\n",
       {"@StateObject \u2192 @State"}},
      {"ObservedObject", ui + "struct V {\n    @ObservedObject var vm: VM\n}\n", ui + "struct V {\n    @Bindable var vm: VM\n}\n",
       {"@ObservedObject \u2192 @Bindable"}},
      {"two environment objects, one description",
       ui + "struct V {\n    @EnvironmentObject var store: Store\n    @EnvironmentObject private var auth: AuthModel\n}\n",
       ui + "struct V {\n    @Environment(Store.self) var store: Store\n"
            "    @Environment(AuthModel.self) private var auth: AuthModel\n}\n",
       {"@EnvironmentObject \u2192 @Environment(Type.self)"}},
      {"environment injection", ui + "let v = Root().environmentObject(store)\n", ui + "let v = Root().environment(store)\n",
       {".environmentObject() \u2192 .environment()"}},
      {"conformance and Published removed under @Observable; MainActor added",
       ui + "@Observable\nclass A: ObservableObject {\n    @Published var x = 1\n}\n",
       ui + "@MainActor\n@Observable\nclass A {\n var x = 1\n}\n",
       {"removed ObservableObject conformance (use @Observable)", "removed @Published (not needed with @Observable)"}},
      {"conformance after a base class and before another",
       ui + "@Observable\nfinal class B: Base, ObservableObject {\n}\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n@Observable\nclass C: ObservableObject, Identifiable {\n}\n",
       ui + "@MainActor\n@Observable\nfinal class B: Base {\n}\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n"
            "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n@MainActor\n@Observable\nclass C: Identifiable {\n}\n",
       {"removed ObservableObject conformance (use @Observable)"}},
      {"Published without @Observable stays", ui + "class A: ObservableObject {\n    @Published var x = 1\n}\n",
       ui + "class A: ObservableObject {\n    @Published var x = 1\n}\n", {}},
      {"a lone Published attribute joins the next line", ui + "@Observable class A {\n    @Published\n    var x = 1\n}\n",
       ui + "@Observable class A {\n var x = 1\n}\n", {"removed @Published (not needed with @Observable)"}},
      {"MainActor already near: no change",
       ui + "@MainActor\n@Observable\nclass A {\n}\n", ui + "@MainActor\n@Observable\nclass A {\n}\n", {}},
      {"indented declaration not changed", ui + "enum N {\n    @Observable\n    class A {\n    }\n}\n",
       ui + "enum N {\n    @Observable\n    class A {\n    }\n}\n", {}},
      // Steps 11, 16, 17: the accent colour.
      {"accent colour by pattern", ui + "let c = Color.accent\nlet d = Color.accentColor\n",
       ui + "let c = Color.accentColor\nlet d = Color.accentColor\n", {"Color.accent \u2192 Color.accentColor"}},
      {"accent inside a longer name by plain text", ui + "let c = MyColor.accentTint\n",
       ui + "let c = MyColor.accentColorTint\n", {"Color.accent \u2192 Color.accentColor"}},
      {"accent style and colour", ui + "let s = x.foregroundStyle(.accent).tint(Color.accent)\n",
       ui + "let s = x.foregroundStyle(.blue).tint(Color.accentColor)\n",
       {"Color.accent \u2192 Color.accentColor", ".foregroundStyle(.accent) \u2192 .foregroundStyle(.blue)"}},
      // Steps 21 to 23.
      {"NavigationView to NavigationStack", ui + "let v = NavigationView {\n}\nlet w = NavigationView{\n}\n",
       ui + "let v = NavigationStack {\n}\nlet w = NavigationStack {\n}\n", {"NavigationView \u2192 NavigationStack"}},
      {"NavigationStack already there", ui + "let v = NavigationView {\n}\nlet w = NavigationStack {\n}\n",
       ui + "let v = NavigationView {\n}\nlet w = NavigationStack {\n}\n", {}},
      {"NavigationView before a parenthesis: rewritten, not described",
       ui + "let v = NavigationView {\n}\nlet w = NavigationView(content: x)\n",
       ui + "let v = NavigationStack {\n}\nlet w = NavigationView(content: x)\n", {}},
      {"trailing bar item", ui + "let v = x.navigationBarItems(trailing: addButton)\n",
       ui + "let v = x.toolbar { ToolbarItem(placement: .navigationBarTrailing) { addButton } }\n",
       {".navigationBarItems \u2192 .toolbar"}},
      {"bar item cut at its first parenthesis", ui + "let v = x.navigationBarItems(trailing: Button(\"Add\") { add() })\n",
       ui + "let v = x.toolbar { ToolbarItem(placement: .navigationBarTrailing) { Button(\"Add\" } } { add() })\n",
       {".navigationBarItems \u2192 .toolbar"}},
      {"leading bar item stays", ui + "let v = x.navigationBarItems(leading: back)\n",
       ui + "let v = x.navigationBarItems(leading: back)\n", {}},
      {"share link with an image item",
       ui + "let s = ShareLink(item: Image(\"photo\"), subject: Text(\"Look\"), message: Text(\"Nice\")) {\n    Label(\"S\", systemImage: \"x\")\n}\n",
       ui + "let s = ShareLink(item: Image(\"photo\"), preview: SharePreview(\"Share\", image: Image(\"photo\"))) {\n    Label(\"S\", systemImage: \"x\")\n}\n",
       {"ShareLink subject/message \u2192 preview: (Image overload)"}},
      {"share link of a URL stays", ui + "let s = ShareLink(item: url, subject: Text(\"Look\")) {\n}\n",
       ui + "let s = ShareLink(item: url, subject: Text(\"Look\")) {\n}\n", {}},
      // Step 30: the theme type.
      {"theme members",
       ui + "let a = QTheme.surfaceElevated\nlet b = QTheme.surface\nlet c = QTheme.spacing\nlet d = QTheme.cornerRadius\n"
            "let e = QTheme.padding\nlet f = QTheme.titleFont\nlet g = QTheme.errorBackground\n",
       ui + "let a = Color(.tertiarySystemBackground)\nlet b = Color(.secondarySystemBackground)\nlet c = 16.0\n"
            "let d = 14.0\nlet e = 16.0\nlet f = Color.titleFont\nlet g = Color.redBackground\n",
       {"QTheme \u2192 standard SwiftUI colors"}},
      {"theme description follows an earlier change", "let a = Color.accent\nlet b = QTheme.(x)\n",
       "import SwiftUI\nlet a = Color.accentColor\nlet b = QTheme.(x)\n",
       {"Color.accent \u2192 Color.accentColor", "added missing 'import SwiftUI'", "QTheme \u2192 standard SwiftUI colors"}},
      // Step 31: braces.
      {"one closing brace too many", ui + "struct A {\n}\n}\n\n", ui + "struct A {\n}", {"removed 1 extra closing brace(s)"}},
      {"extra brace inside a line: only blank lines go", ui + "let a = 1 }\n\n", ui + "let a = 1 }",
       {"removed 0 extra closing brace(s)"}},
      {"two unclosed braces", ui + "struct A {\n    func f() {\n", ui + "struct A {\n    func f() {\n\n}\n}\n",
       {"added 2 missing closing brace(s)"}},
      // Step 32: enum defaults in SwiftData models.
      {"model enum default", "import SwiftUI\nimport SwiftData\n@Model\nfinal class Item {\n    var status: Status = .active\n"
                            "    var tint: Color = .red\n    var kind: kind = .a\n    var other: Other = .x\n}\n"
                            "enum Status: String {\n    case active\n}\n",
       "import SwiftUI\nimport SwiftData\n@Model\nfinal class Item {\n    var statusRaw: String = \"active\"\n"
       "    var tint: Color = .red\n    var kind: kind = .a\n    var other: Other = .x\n}\n"
       "enum Status: String {\n    case active\n}\n",
       {"@Model enum default \u2192 rawValue string (Status.active)"}},
      // Warnings.
      {"ternary button style", ui + "let b = x.buttonStyle( on ? .borderedProminent : .bordered )\n",
       ui + "let b = x.buttonStyle( on ? .borderedProminent : .bordered )\n",
       {kW + "ternary ButtonStyle detected (may fail to compile)"}},
      {"observable and codable", ui + "@MainActor\n@Observable\nfinal class M: Codable {\n}\n",
       ui + "@MainActor\n@Observable\nfinal class M: Codable {\n}\n",
       {kW + "@Observable + Codable conflict (separate into Model + ViewModel)"}},
      {"loops without id", ui + "let a = ForEach(items, id: \\.self) { x in x }\nlet b = ForEach(items) { x in x }\n"
                               "let c = ForEach(rows) { x in x }\nlet d = ForEach(cells) { x in x }\n",
       ui + "let a = ForEach(items, id: \\.self) { x in x }\nlet b = ForEach(items) { x in x }\n"
            "let c = ForEach(rows) { x in x }\nlet d = ForEach(cells) { x in x }\n",
       {kW + "ForEach(rows) may need id: parameter", kW + "ForEach(cells) may need id: parameter"}},
      {"two geometry readers: no warning", ui + "// GeometryReader GeometryReader\n",
       ui + "// GeometryReader GeometryReader\n", {}},
      {"three geometry readers", ui + "// GeometryReader GeometryReader GeometryReader\n",
       ui + "// GeometryReader GeometryReader GeometryReader\n",
       {kW + "3 GeometryReaders found (may cause layout issues)"}},
      {"empty catch; a commented one is not empty",
       ui + "func f() {\n    do {\n    } catch {\n    }\n    do {\n    } catch {\n        // fine\n    }\n}\n",
       ui + "func f() {\n    do {\n    } catch {\n    }\n    do {\n    } catch {\n        // fine\n    }\n}\n",
       {kW + "1 empty catch block(s) (errors silently swallowed)"}},
      {"await in a body without Task", ui + "var body: some View { let x = await load() }\n",
       ui + "var body: some View { let x = await load() }\n", {kW + "async call in View body without Task wrapper"}},
      {"await with a Task anywhere", ui + "var body: some View { Task { await load() } }\n",
       ui + "var body: some View { Task { await load() } }\n", {}},
      {"unlocalized texts",
       ui + "struct V: View {\n    var body: some View {\n        VStack {\n            Text(\"Welcome\")\n"
            "            Text(\"Hi\")\n            Text(\"$price\")\n"
            "            Text(LanguageManager.shared.localized(\"k\")); Text(\"Settings\")\n"
            "            Spacer()\n            Spacer()\n            Text(\"Welcome\")\n            Text(\"It's\")\n            Text(\"Fourth\")\n        }\n    }\n}\n",
       ui + "struct V: View {\n    var body: some View {\n        VStack {\n            Text(\"Welcome\")\n"
            "            Text(\"Hi\")\n            Text(\"$price\")\n"
            "            Text(LanguageManager.shared.localized(\"k\")); Text(\"Settings\")\n"
            "            Spacer()\n            Spacer()\n            Text(\"Welcome\")\n            Text(\"It's\")\n            Text(\"Fourth\")\n        }\n    }\n}\n",
       {kW + "4 unlocalized Text() strings: ['Welcome', 'Welcome', \"It's\"]"}},
      {"sheets without iPad handling",
       ui + "let a = x.sheet(isPresented: $a) {}\nlet b = x.sheet(isPresented: $b) {}.presentationDetents([.large])\n"
            "let c = x.sheet(isPresented: $c) {}\nlet d = x.fullScreenCover(isPresented: $d) {}\n",
       ui + "let a = x.sheet(isPresented: $a) {}\nlet b = x.sheet(isPresented: $b) {}.presentationDetents([.large])\n"
            "let c = x.sheet(isPresented: $c) {}\nlet d = x.fullScreenCover(isPresented: $d) {}\n",
       {kW + "1 sheet(s) without iPad handling"}},
  };
}

// Each case gets a fresh workspace, so no case sees files or fixes from another. The expected
// lines are prefixed here because Case stores them without the path.
TEST(SwiftPatternPass, EachRuleThroughTheWholePass) {
  qov::log::Capture quiet;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Workspace w;
    w.write("App/A.swift", c.input);
    std::vector<std::string> fixes = sv::auto_fix_swift_patterns(w.ws());
    std::vector<std::string> expected;
    for (const auto& f : c.fixes) expected.push_back("App/A.swift: " + f);
    // In the observation cases, removing '@Published' leaves the property with a one-space indent,
    // and '@MainActor' is inserted above every top-level '@Observable' class that lacks it. For
    // the accent colour, 'MyColor.accentTint' shows a plain-text replacement that also reaches
    // inside longer names.
    EXPECT_EQ(fixes, expected);
    // In the navigation cases, the bar-item rewrite cuts its argument at the first closing
    // parenthesis, which yields the broken nested-button output. A file that already contains
    // NavigationStack keeps its NavigationView, and 'NavigationView(' is rewritten nowhere and
    // never described.
    EXPECT_EQ(w.read("App/A.swift"), c.output);
  }
}

// Row order matters: row index 2 holds the longer 'SwiftKeychainAccess', so it is tried before its
// prefix at index 3.
TEST(SwiftPatternPass, ImportTableHasItsRowsInOrder) {
  const auto& rows = sv::import_autofix_table();
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[2].first, "import SwiftKeychainAccess");
  EXPECT_EQ(rows[3].first, "import SwiftKeychain");
  EXPECT_EQ(rows[23], (std::pair<std::string, std::string>{"import GoTrueSwift", "import Auth"}));
}

// The clean file uses CRLF endings and needs no fix. It must keep both its bytes and its
// modification time, while the fixed file is written back with LF endings.
TEST(SwiftPatternPass, UnchangedFilesKeepTheirBytesAndTime) {
  Workspace w;
  w.write("App/Clean.swift", "import SwiftUI\r\nstruct A {\r\n}\r\n");
  w.write("App/Fixed.swift", "import SwiftUI\r\nlet c = Color.accent\r\n");
  // The file's time is moved into the past first, so a rewrite would show up in the nanosecond
  // comparison below.
  age(w / "App/Clean.swift");
  auto before = mtime_of(w / "App/Clean.swift");
  qov::log::Capture logs;
  auto fixes = sv::auto_fix_swift_patterns(w.ws());
  EXPECT_EQ(fixes, std::vector<std::string>{"App/Fixed.swift: Color.accent \u2192 Color.accentColor"});
  EXPECT_EQ(w.read("App/Clean.swift"), "import SwiftUI\r\nstruct A {\r\n}\r\n");
  auto after = mtime_of(w / "App/Clean.swift");
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);
  EXPECT_EQ(w.read("App/Fixed.swift"), "import SwiftUI\nlet c = Color.accentColor\n");  // written with LF
  // Only the file that was actually written gets an INFO log line.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"INFO qov.supervisor:   auto-fix: App/Fixed.swift"});
}

// Both an empty workspace and a root that doesn't exist return no fixes.
TEST(SwiftPatternPass, EmptyWorkspaceAndSwiftNamedFolder) {
  Workspace w;
  EXPECT_TRUE(sv::auto_fix_swift_patterns(w.ws()).empty());
  EXPECT_TRUE(sv::auto_fix_swift_patterns(w.file("missing")).empty());
  // A directory whose name ends in '.swift' is walked into rather than read. Its inner file is
  // fixed and reported by its path from the workspace root.
  w.write("Odd.swift/Inner.swift", "import SwiftUI\nlet c = Color.accent\n");
  EXPECT_EQ(sv::auto_fix_swift_patterns(w.ws()),
            std::vector<std::string>{"Odd.swift/Inner.swift: Color.accent \u2192 Color.accentColor"});
}

// Even when the write fails, the fix is still listed and the file keeps its old text. The failure
// is logged once at WARNING level, with the system error text.
TEST(SwiftPatternPass, ReadOnlyFileKeepsItsTextAndIsReported) {
  Workspace w;
  w.write("App/A.swift", "import SwiftUI\nlet c = Color.accent\n");
  ::chmod(w.file("App/A.swift").c_str(), 0444);
  qov::log::Capture logs;
  auto fixes = sv::auto_fix_swift_patterns(w.ws());
  EXPECT_EQ(fixes, std::vector<std::string>{"App/A.swift: Color.accent \u2192 Color.accentColor"});
  EXPECT_EQ(w.read("App/A.swift"), "import SwiftUI\nlet c = Color.accent\n");
  auto warnings = lines_containing(logs.lines(), "auto-fix write failed for App/A.swift: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("WARNING qov.supervisor:"), std::string::npos);
  EXPECT_NE(warnings[0].find("Permission denied"), std::string::npos);
}

// Files under Pods, .build, DerivedData, Carthage, SourcePackages and hidden directories are
// neither fixed nor reported. A file link and a directory link that both lead outside the
// workspace are left alone, so only App/Mine.swift changes.
TEST(SwiftPatternPass, VendoredGeneratedAndOutsideFilesAreNeverRewritten) {
  Workspace w;
  TempDir outside("qov-outside");
  const std::string bad = "import SwiftUI\nlet c = Color.accent\n";
  for (const char* rel : {"Pods/P/A.swift", ".build/checkouts/B.swift", "DerivedData/C.swift", "Carthage/D.swift",
                          "SourcePackages/E.swift", ".hidden/F.swift"}) {
    w.write(rel, bad);
  }
  outside.write("Far.swift", bad);
  stdfs::create_directories(w / "App");
  // This link points at a file outside the workspace. That file must keep its text, and the link
  // must still be a link afterwards.
  stdfs::create_symlink(outside / "Far.swift", w / "App/Far.swift");
  // If the pass followed this directory link, it would reach Far.swift a second time.
  stdfs::create_directory_symlink(outside.path(), w / "Linked");
  w.write("App/Mine.swift", bad);
  auto fixes = sv::auto_fix_swift_patterns(w.ws());
  EXPECT_EQ(fixes, std::vector<std::string>{"App/Mine.swift: Color.accent \u2192 Color.accentColor"});
  EXPECT_EQ(w.read("Pods/P/A.swift"), bad);
  EXPECT_EQ(w.read(".build/checkouts/B.swift"), bad);
  EXPECT_EQ(outside.read("Far.swift"), bad);
  EXPECT_TRUE(stdfs::is_symlink(w / "App/Far.swift"));
}

// The alias and the real file are one file reached by two paths, and only one fix line is
// expected. The new text is written into the real file, and the alias is not replaced by a regular
// file.
TEST(SwiftPatternPass, ALinkInsideTheWorkspaceIsWrittenThroughAndStaysALink) {
  Workspace w;
  w.write("App/Real.swift", "import SwiftUI\nlet c = Color.accent\n");
  stdfs::create_directories(w / "Other");
  stdfs::create_symlink("../App/Real.swift", w / "Other/Alias.swift");
  qov::log::Capture quiet;
  EXPECT_EQ(sv::auto_fix_swift_patterns(w.ws()).size(), 1u);
  EXPECT_TRUE(stdfs::is_symlink(w / "Other/Alias.swift"));
  EXPECT_EQ(w.read("App/Real.swift"), "import SwiftUI\nlet c = Color.accentColor\n");
}

// When one type appears in two files, its copy is removed from the shorter file. The fix line
// names the file that keeps the type, and the longer file is left byte for byte.
TEST(SwiftPatternPass, TypeDeclaredInAnotherFileLeavesTheShorterFile) {
  Workspace w;
  const std::string shared = "struct Shared {\n    let a = 1\n}\n";
  w.write("App/Long.swift", "import SwiftUI\n" + shared + "struct Other {\n    let b = 2\n}\n");
  w.write("App/Short.swift", "import SwiftUI\n" + shared + "let z = 1\n");
  auto fixes = sv::auto_fix_swift_patterns(w.ws());
  EXPECT_EQ(fixes, std::vector<std::string>{"App/Short.swift: removed duplicate 'Shared' (kept in Long.swift)"});
  EXPECT_EQ(w.read("App/Short.swift"), "import SwiftUI\nlet z = 1\n");
  EXPECT_EQ(w.read("App/Long.swift"), "import SwiftUI\n" + shared + "struct Other {\n    let b = 2\n}\n");

  // These two files have the same length, so neither is chosen as shorter and no copy is removed.
  Workspace same;
  same.write("App/One.swift", "import SwiftUI\n" + shared + "let y = 1\n");
  same.write("App/Two.swift", "import SwiftUI\n" + shared + "let z = 2\n");
  EXPECT_TRUE(sv::auto_fix_swift_patterns(same.ws()).empty());
}

}  // namespace
