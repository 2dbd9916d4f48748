// The two repairs of an XcodeGen spec: stub property lists and the canonical sources block.
#include "tests/core/edit_gate/fixture.h"

namespace core::edit_gate::testing {
namespace {

class SpecRepair : public GateTest {};

// ensure_infoplist writes a stub plist for each missing INFOPLIST_FILE and returns how many it
// wrote. The plain and quoted App values name one file, so the count is 2: App plus W.
TEST_F(SpecRepair, StubPropertyLists) {
  const fs::path w = dir();
  write_file(w / "project.yml",
             "name: App\ntargets:\n  App:\n    settings:\n      base:\n        INFOPLIST_FILE: App/Info.plist\n"
             "      configs:\n        Debug:\n          INFOPLIST_FILE: \"App/Info.plist\"\n");
  write_file(w / "Widget" / "project.yml", "targets:\n  W:\n    settings:\n      INFOPLIST_FILE: W/Info.plist\n");
  EXPECT_EQ(ensure_infoplist(w.string()), 2);
  EXPECT_EQ(read_file(w / "App" / "Info.plist"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict/>\n</plist>\n");
  EXPECT_TRUE(fs::exists(w / "Widget" / "W" / "Info.plist"));  // against the spec's own folder
  EXPECT_FALSE(fs::exists(w / "W"));
  // The files now exist, so a second pass writes none, and a folder that does not exist also gives
  // 0.
  EXPECT_EQ(ensure_infoplist(w.string()), 0);
  EXPECT_EQ(ensure_infoplist((root_.path() / "missing").string()), 0);
}

// A value that names a place outside the project is never written: not by climbing out, not by an absolute path,
// not through a link.
TEST_F(SpecRepair, PropertyListsOutsideTheProjectAreRefused) {
  const fs::path w = dir();
  const fs::path outside = dir("outside");
  fs::create_directory_symlink(outside, w / "linked");
  // Of these four values only the $(SRCROOT) one stays inside the project, so the count is 1.
  write_file(w / "project.yml",
             "targets:\n  A:\n    settings:\n      INFOPLIST_FILE: ../outside/Climb.plist\n"
             "      INFOPLIST_FILE: " + (outside / "Abs.plist").string() + "\n"
             "      INFOPLIST_FILE: linked/Link.plist\n"
             "      INFOPLIST_FILE: $(SRCROOT)/Inside.plist\n");
  EXPECT_EQ(ensure_infoplist(w.string()), 1);
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::exists(w / "$(SRCROOT)" / "Inside.plist"));  // used literally, inside the project
}

// This spec's one target declares Sources as its only source folder, with a single exclude.
const char* const kDeclaredSources =
    "name: MyApp\n"
    "targets:\n"
    "  MyApp:\n"
    "    type: application\n"
    "    sources:\n"
    "      - path: Sources\n"
    "        excludes:\n"
    "          - \"**/*.md\"\n"
    "    settings:\n"
    "      base: {}\n";

// Builds the expected canonical block: the whole folder as the source, the base excludes in order,
// and, when a name is given, that name quoted with a trailing slash.
std::string canonical_block(const std::string& name) {
  std::string block = "    sources:\n      - path: .\n        excludes:\n";
  for (const auto& e : _BASE_SOURCE_EXCLUDES()) block += "          - " + e + "\n";
  if (!name.empty()) block += "          - \"" + name + "/\"\n";
  return block;
}

// The @main file sits at the root, outside Sources, so the block is replaced and MyApp/ is added
// to the excludes. Afterwards the entry lies under path ".", so a second pass changes nothing and
// returns 0.
TEST_F(SpecRepair, EntryOutsideTheDeclaredSourcesGetsTheCanonicalBlock) {
  const fs::path w = dir();
  write_file(w / "project.yml", kDeclaredSources);
  write_file(w / "MyAppApp.swift", "import SwiftUI\n@main struct MyAppApp: App {}\n");
  write_file(w / "Sources" / "View.swift", "struct V {}\n");
  EXPECT_EQ(ensure_main_compiled(w.string()), 1);
  EXPECT_EQ(read_file(w / "project.yml"), "name: MyApp\ntargets:\n  MyApp:\n    type: application\n" +
                                               canonical_block("MyApp") + "    settings:\n      base: {}\n");
  EXPECT_EQ(ensure_main_compiled(w.string()), 0);
}

// In each case the spec is left byte for byte and the return is 0, whether the entry is already
// covered, absent, only in ignored folders, or the sources block is not in the four-space form.
TEST_F(SpecRepair, SpecsLeftAlone) {
  struct Case {
    const char* name;
    std::string spec;
    std::vector<std::pair<std::string, std::string>> swift;
  };
  const std::string main = "@main struct A {}\n";
  const std::vector<Case> cases = {
      {"entry inside a declared folder", kDeclaredSources, {{"Sources/App.swift", main}}},
      {"one entry inside, one outside", kDeclaredSources, {{"Sources/App.swift", main}, {"Other.swift", main}}},
      {"no entry file at all", kDeclaredSources, {{"A.swift", "struct A {}\n"}}},
      {"entries only under build, DerivedData or .claude", kDeclaredSources,
       {{"build/A.swift", main}, {"DerivedData/B.swift", main}, {".claude/C.swift", main}}},
      {"sources key indented by two", "targets:\n  sources:\n      - path: Sources\n", {{"A.swift", main}}},
      {"bracketed sources", "targets:\n  A:\n    sources: [Sources]\n", {{"A.swift", main}}},
      {"the only entry line is the spec's last, without a line feed", "targets:\n  A:\n    sources:\n      - path: S",
       {{"A.swift", main}}},
  };
  // Each case gets its own folder, so files left by one case cannot affect the next.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path w = dir("w" + std::to_string(n++));
    write_file(w / "project.yml", c.spec);
    for (const auto& [rel, text] : c.swift) write_file(w / rel, text);
    EXPECT_EQ(ensure_main_compiled(w.string()), 0) << c.name;
    EXPECT_EQ(read_file(w / "project.yml"), c.spec) << c.name;
  }
}

TEST_F(SpecRepair, WhichBlockIsReplaced) {
  const fs::path w = dir();
  // The text @main inside a comment is enough to count App.swift as an entry file.
  write_file(w / "App.swift", "// @main lives here in a comment only\n");
  // Bare list items declare no path; only the first target's block is replaced; the rest stays byte for byte.
  const std::string spec =
      "targets:\n  A:\n    sources:\n      - Sources\n    type: app\n  B:\n    sources:\n      - path: B\n";
  write_file(w / "project.yml", spec);
  EXPECT_EQ(ensure_main_compiled(w.string()), 1);
  EXPECT_EQ(read_file(w / "project.yml"),
            "targets:\n  A:\n" + canonical_block("") + "    type: app\n  B:\n    sources:\n      - path: B\n");

  // A first block that opens with a comment line is read but does not fit the replacing pattern: the later block
  // is replaced.
  const fs::path v = dir("v");
  write_file(v / "App.swift", "@main struct A {}\n");
  write_file(v / "project.yml",
             "targets:\n  A:\n    sources:\n      # generated\n      - path: X\n  B:\n    sources:\n      - path: Y\n");
  EXPECT_EQ(ensure_main_compiled(v.string()), 1);
  EXPECT_EQ(read_file(v / "project.yml"),
            "targets:\n  A:\n    sources:\n      # generated\n      - path: X\n  B:\n" + canonical_block(""));

  // A last entry line without a line feed stays after the new block.
  const fs::path u = dir("u");
  write_file(u / "App.swift", "@main struct A {}\n");
  // The block's last entry line has no line feed, so it is not taken into the matched block.
  write_file(u / "project.yml", "targets:\n  A:\n    sources:\n      - path: S\n      - path: T");
  EXPECT_EQ(ensure_main_compiled(u.string()), 1);
  EXPECT_EQ(read_file(u / "project.yml"), "targets:\n  A:\n" + canonical_block("") + "      - path: T");
}

TEST(SourcesBlock, Helpers) {
  // The block runs from the four-space sources key up to the next line at that indentation.
  EXPECT_EQ(_sources_block("x\n    sources:\n      - path: A\n        excludes:\n          - b\n    type: app\n"),
            "    sources:\n      - path: A\n        excludes:\n          - b\n");
  // A sources key indented by two spaces is not found.
  EXPECT_EQ(_sources_block("  sources:\n    - path: A\n"), "");
  EXPECT_EQ(_build_sources_block({}), "    sources:\n      - path: .\n        excludes:\n");
  // Excludes are written exactly as given, so quotes must already be in the entries.
  EXPECT_EQ(_build_sources_block({"a", "\"b c\""}),
            "    sources:\n      - path: .\n        excludes:\n          - a\n          - \"b c\"\n");
  EXPECT_EQ(_BASE_SOURCE_EXCLUDES().size(), 13u);
  EXPECT_EQ(_safe_read("/nonexistent/qov/file"), "");
}

}  // namespace
}  // namespace core::edit_gate::testing
