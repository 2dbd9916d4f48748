// The XcodeGen spec repair and the scaffold placeholder check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lib/log.h"
#include "lib/process.h"
#include "tests/core/supervisor/swift_support.h"

namespace {

using namespace swift_test;
namespace sv = core::supervisor::swift;

// Fixture folder under the source tree; make_app copies it into each fresh workspace, so no test
// edits the fixture itself.
const stdfs::path kFixture = stdfs::path(QOV_SOURCE_DIR) / "tests/core/supervisor/swift_fixtures/xcodegen";

// The fixture app with the folders git cannot hold.
void make_app(const Workspace& w) {
  // Copies the fixture tree, including MyApp/project.yml, into the workspace, which make_app never
  // writes itself.
  stdfs::copy(kFixture, w.path(), stdfs::copy_options::recursive);
  // These folders are empty or hold only folders, which git does not store, so they are made here.
  // .git, build and MyAppTests become the three excludes in kRepaired. The expected fixes show
  // that neither the catalog under Previews Content nor the one under build is added to sources.
  for (const char* d : {"MyApp/.git", "MyApp/build", "MyApp/MyAppTests", "MyApp/Previews Content/Assets.xcassets",
                        "MyApp/build/Assets.xcassets"}) {
    stdfs::create_directories(w / d);
  }
}

// True only when python3 starts within the 30-second limit and the yaml module imports; this
// decides whether the first test's final parse check runs or is skipped.
bool have_yaml() {
  auto r = qov::proc::run({.argv = {"python3", "-c", "import yaml"}, .timeout = std::chrono::seconds(30)});
  return r.ok() && r->success();
}

// The YAML parser's complaint about a file, or "" when it parses.
std::string yaml_error(const stdfs::path& file) {
  // Passes the file path as argv[1] and loads it with the YAML module's safe loader, reading it as
  // UTF-8.
  auto r = qov::proc::run({.argv = {"python3", "-c", "import sys, yaml; yaml.safe_load(open(sys.argv[1], encoding='utf-8'))",
                                    file.string()},
                           .timeout = std::chrono::seconds(30)});
  // A process that could not be run yields its error message in place of parser output.
  if (!r.ok()) return r.error().message();
  // A zero exit means the file parsed; otherwise the parser's standard error text is the
  // complaint.
  return r->success() ? "" : r->err;
}

const std::string kRepaired =
    "name: MyApp\noptions:\n  bundleIdPrefix: com.example\n  deploymentTarget:\n    iOS: \"17.0\"\n"
    "  createIntermediateGroups: true\n  xcodeVersion: \"16.0\"\nsettings:\n  base:\n    SWIFT_VERSION: \"5.9\"\n"
    "targets:\n  MyApp:\n    type: application\n    platform: iOS\n    sources:\n      - path: .\n"
    "        excludes:\n          - \".git/**\"\n          - \"build/**\"\n          - \"MyAppTests/**\"\n"
    "      - path: App/Assets.xcassets\n    settings:\n      base:\n"
    "        PRODUCT_BUNDLE_IDENTIFIER: com.example.myapp\n        INFOPLIST_KEY_CFBundleDisplayName: MyApp\n"
    "        INFOPLIST_KEY_UIApplicationSceneManifest_Generation: YES\n"
    "        INFOPLIST_KEY_UIApplicationSupportsIndirectInputEvents: YES\n"
    "        INFOPLIST_KEY_UILaunchScreen_Generation: YES\n        GENERATE_INFOPLIST_FILE: YES\n";

TEST(SwiftProjectYml, RepairsTheFixtureOnceAndParsesAsYaml) {
  Workspace w;
  make_app(w);
  qov::log::Capture logs;
  // The descriptions come back in a fixed order that is compared exactly. It is not the order in
  // which the edits appear in the file, where xcodeVersion comes first.
  auto fixes = sv::auto_fix_project_yml(w.ws());
  EXPECT_EQ(fixes, (std::vector<std::string>{
                       "project.yml: added 'App/Assets.xcassets' to sources",
                       "project.yml: added INFOPLIST_KEY_UIApplicationSceneManifest_Generation",
                       "project.yml: added INFOPLIST_KEY_UIApplicationSupportsIndirectInputEvents",
                       "project.yml: added INFOPLIST_KEY_UILaunchScreen_Generation",
                       "project.yml: added xcodeVersion",
                       "project.yml: excluded .git, build, MyAppTests from sources"}));
  EXPECT_EQ(w.read("MyApp/project.yml"), kRepaired);
  // Exactly one log line is written for the rewrite, and it names the file's full path.
  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"INFO qov.supervisor:   auto-fix project.yml: " + w.file("MyApp/project.yml")});

  // Idempotent: a second run changes nothing and does not rewrite the file.
  age(w / "MyApp/project.yml");
  // age has just moved the time an hour back, so a rewrite on the second run would change the
  // seconds compared below.
  auto before = mtime_of(w / "MyApp/project.yml");
  EXPECT_TRUE(sv::auto_fix_project_yml(w.ws()).empty());
  EXPECT_EQ(w.read("MyApp/project.yml"), kRepaired);
  EXPECT_EQ(mtime_of(w / "MyApp/project.yml").tv_sec, before.tv_sec);

  // The skip comes after every C++ check above has run, so a missing yaml module only drops the
  // parse check.
  if (!have_yaml()) GTEST_SKIP() << "python3 yaml is not installed (scripts/dev deps installs it)";
  EXPECT_EQ(yaml_error(w / "MyApp/project.yml"), "");
}

TEST(SwiftProjectYml, RepairsThatFindTheirAnchors) {
  struct Row {
    const char* name;
    std::string spec;
    std::vector<std::string> folders;  // below the project folder
    std::string repaired;
    std::vector<std::string> fixes;
  };
  // Every row that uses this head already has xcodeVersion, so the Xcode version fix cannot fire
  // in those rows.
  const std::string head = "name: Tool\noptions:\n  createIntermediateGroups: true\n  xcodeVersion: \"15.0\"\n";
  // In the excludes row, build/ and 'x/node_modules' already cover build and node_modules, so only
  // the other three are appended. They go after the last existing item and before the blank line,
  // as fastlane, scripts, UITests, an order that ignores letter case. In the Info.plist row, the
  // launch-screen key counts as present because its name appears in a comment.
  const std::vector<Row> rows = {
      {"catalog at the top is covered by path .", head + "targets:\n  T:\n    sources:\n      - path: .\n",
       {"Assets.xcassets"}, head + "targets:\n  T:\n    sources:\n      - path: .\n", {}},
      {"catalog covered by its folder", head + "targets:\n  T:\n    sources:\n      - path: App\n",
       {"App/Assets.xcassets"}, head + "targets:\n  T:\n    sources:\n      - path: App\n", {}},
      {"catalog added after the last entry and its excludes",
       head + "targets:\n  T:\n    sources:\n      - path: Src\n        excludes:\n          - \"x/**\"\n",
       {"Lib/Assets.xcassets"},
       head + "targets:\n  T:\n    sources:\n      - path: Src\n        excludes:\n          - \"x/**\"\n"
              "      - path: Lib/Assets.xcassets\n",
       {"project.yml: added 'Lib/Assets.xcassets' to sources"}},
      {"no six-space source entry: nothing", head + "targets:\n  T:\n    sources: [Src]\n", {"Lib/Assets.xcassets"},
       head + "targets:\n  T:\n    sources: [Src]\n", {}},
      {"keys after the last Info.plist setting; one already named in a comment",
       head + "settings:\n  base:\n    x: 1\n    y:\n      z:\n        INFOPLIST_KEY_NSCameraUsageDescription: Cam\n"
              "        OTHER: 1\n# INFOPLIST_KEY_UILaunchScreen_Generation is set by the template\n",
       {},
       head + "settings:\n  base:\n    x: 1\n    y:\n      z:\n        INFOPLIST_KEY_NSCameraUsageDescription: Cam\n"
              "        INFOPLIST_KEY_UIApplicationSceneManifest_Generation: YES\n"
              "        INFOPLIST_KEY_UIApplicationSupportsIndirectInputEvents: YES\n"
              "        OTHER: 1\n# INFOPLIST_KEY_UILaunchScreen_Generation is set by the template\n",
       {"project.yml: added INFOPLIST_KEY_UIApplicationSceneManifest_Generation",
        "project.yml: added INFOPLIST_KEY_UIApplicationSupportsIndirectInputEvents"}},
      {"no Xcode version anchor", "name: Tool\noptions:\n  bundleIdPrefix: x\n", {},
       "name: Tool\noptions:\n  bundleIdPrefix: x\n", {}},
      {"excludes merged with quoted and slashed items",
       head + "targets:\n  T:\n    sources:\n      - path: .\n        excludes:\n          - build/\n"
              "          - 'x/node_modules'\n\n",
       {"build", "node_modules", "fastlane", "UITests", "scripts"},
       head + "targets:\n  T:\n    sources:\n      - path: .\n        excludes:\n          - build/\n"
              "          - 'x/node_modules'\n          - \"fastlane/**\"\n          - \"scripts/**\"\n"
              "          - \"UITests/**\"\n\n",
       {"project.yml: excluded fastlane, scripts, UITests from sources"}},
      {"no name line: untouched", "targets:\n  T:\n    sources:\n      - path: .\n", {"build"},
       "targets:\n  T:\n    sources:\n      - path: .\n", {}},
  };
  // Each row runs in its own workspace with the spec written under Tool/.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Workspace w;
    w.write("Tool/project.yml", r.spec);
    // The folders are created empty below Tool/ before the pass runs; they are what the catalog
    // and excludes repairs look for.
    for (const auto& f : r.folders) stdfs::create_directories(w / "Tool" / f);
    // Captures the log so the repair messages stay out of the test output.
    qov::log::Capture quiet;
    EXPECT_EQ(sv::auto_fix_project_yml(w.ws()), r.fixes);
    EXPECT_EQ(w.read("Tool/project.yml"), r.repaired);
    // A second run must report nothing for every row, including rows left untouched the first
    // time.
    EXPECT_TRUE(sv::auto_fix_project_yml(w.ws()).empty());
  }
}

TEST(SwiftProjectYml, EverySpecOnItsOwnAndBadSpecsPassedOver) {
  Workspace w;
  make_app(w);
  // Specs are found below the workspace at any depth, here two levels down, and each is repaired
  // on its own.
  w.write("Tools/Helper/project.yml", "name: Helper\noptions:\n  createIntermediateGroups: true\n");
  // The 0xff byte is not valid UTF-8, so this spec is passed over and its bytes stay exactly as
  // written.
  w.write("Broken/project.yml", std::string("name: Bad\xff\noptions:\n  createIntermediateGroups: true\n"));
  // A spec under Pods is passed over, as the unchanged text checked below shows.
  w.write("Pods/Dep/project.yml", "name: Dep\noptions:\n  createIntermediateGroups: true\n");
  // Made read-only next, so its Xcode version repair is still counted among the fixes, but the
  // write fails and is logged.
  w.write("Locked/project.yml", "name: Locked\noptions:\n  createIntermediateGroups: true\n");
  ::chmod(w.file("Locked/project.yml").c_str(), 0444);
  qov::log::Capture logs;
  auto fixes = sv::auto_fix_project_yml(w.ws());
  EXPECT_EQ(fixes.size(), 8u);  // six for MyApp, the Xcode version for Helper and for Locked
  EXPECT_EQ(w.read("MyApp/project.yml"), kRepaired);
  EXPECT_EQ(w.read("Tools/Helper/project.yml"),
            "name: Helper\noptions:\n  createIntermediateGroups: true\n  xcodeVersion: \"16.0\"\n");
  EXPECT_EQ(w.read("Broken/project.yml"), std::string("name: Bad\xff\noptions:\n  createIntermediateGroups: true\n"));
  EXPECT_EQ(w.read("Pods/Dep/project.yml"), "name: Dep\noptions:\n  createIntermediateGroups: true\n");
  EXPECT_EQ(w.read("Locked/project.yml"), "name: Locked\noptions:\n  createIntermediateGroups: true\n");
  // Only the read-only spec produces a write-failure warning; the undecodable spec and the Pods
  // spec are dropped without one.
  auto warnings = lines_containing(logs.lines(), "WARNING qov.supervisor:   auto-fix project.yml write failed: ");
  EXPECT_EQ(warnings.size(), 1u);
  // A workspace path that does not exist yields no fixes rather than an error.
  EXPECT_TRUE(sv::auto_fix_project_yml(w.file("absent")).empty());
}

TEST(SwiftScaffoldCheck, ListsFilesThatStillCarryTheMark) {
  Workspace w;
  // The search matches this exact text, letter case included.
  const std::string mark = "// PLACEHOLDER: Agents will replace this with the real app UI\n";
  w.write("MyApp/ContentView.swift", "import SwiftUI\n" + mark);
  // The lowercase "agents" differs from the mark, so this file is not listed.
  w.write("MyApp/Changed.swift", "// PLACEHOLDER: agents will replace this with the real app UI\n");
  // Bytes that are not UTF-8 elsewhere in the file do not stop the mark from being found.
  w.write("MyApp/Bytes.swift", std::string("let a = \"\xff\xfe\"\n") + mark);
  // Files under these folder names are passed over.
  for (const char* d : {"build", ".build", "DerivedData", "Pods"}) w.write(std::string("MyApp/") + d + "/X.swift", mark);
  // Folder names are matched exactly and case-sensitively, so Build and builds are not skipped and
  // Y.swift and Z.swift are listed.
  w.write("MyApp/Build/Y.swift", mark);
  w.write("MyApp/builds/Z.swift", mark);
  w.write("MyApp/Locked.swift", mark);
  // A directory whose name ends in .swift is not read as a source file.
  stdfs::create_directories(w / "MyApp/Dir.swift");
  auto found = sv::scaffold_placeholder_left(w.ws());
  // Results come in no fixed order, so they are sorted before comparing; each is a path relative
  // to the workspace.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"MyApp/Build/Y.swift", "MyApp/Bytes.swift", "MyApp/ContentView.swift",
                                             "MyApp/Locked.swift", "MyApp/builds/Z.swift"}));
  // A workspace that does not exist gives an empty list.
  EXPECT_TRUE(sv::scaffold_placeholder_left(w.file("absent")).empty());

  // The result is empty even though build lies above the given workspace, unlike the web passes,
  // where skip words are tested only below the workspace.
  TempDir inside_build("qov-swift");
  inside_build.write("build/app/ContentView.swift", mark);
  EXPECT_TRUE(sv::scaffold_placeholder_left(inside_build.file("build/app")).empty());
}

}  // namespace
