// The Swift types an app's entry point calls that the project never declares.
#include <gtest/gtest.h>

#include "core/task_brief_context/task_brief_context.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::testing::TempDir;
using Names = std::vector<std::string>;

// A minimal entry file: @main, an App struct and a body whose WindowGroup calls ContentView().
const std::string kApp =
    "import SwiftUI\n\n@main\nstruct DemoApp: App {\n    var body: some Scene {\n        WindowGroup {\n"
    "            ContentView()\n        }\n    }\n}\n";

// Runs the detection on the temp folder.
Names missing(const TempDir& t) { return core::task_brief_context::_detect_missing_swift_scaffold_types(t.dir()); }

TEST(SwiftScaffold, Cases) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    Names expect;
  };
  // Each name states the rule its case checks. Expected names are the undeclared types, sorted.
  const std::vector<Case> cases = {
      {"declared elsewhere", {{"App/DemoApp.swift", kApp}, {"App/ContentView.swift", "struct ContentView: View {}"}}, {}},
      {"not declared", {{"App/DemoApp.swift", kApp}}, {"ContentView"}},
      {"one-line body: the whole file is searched",
       {{"A.swift", "@main struct A: App { let store = AppStore()\n var body: some Scene { WindowGroup { ContentView() } } }"}},
       {"AppStore", "ContentView"}},
      {"the body ends at the first closing-brace line",
       {{"A.swift",
         "@main\nstruct A: App {\n  var body: some Scene {\n    WindowGroup {\n      RootView()\n    }\n"
         "    Settings {\n      SettingsView()\n    }\n  }\n}\n"}},
       {"RootView"}},
      {"calls with arguments are not collected; blanks inside the parentheses are",
       {{"A.swift", "@main struct A: App {\n var body: some Scene {\n  WindowGroup { RootView(model: m); Other( ) }\n }\n}\n"}},
       {"Other"}},
      {"framework names and short names",
       {{"A.swift", "@main struct A: App {\n var body: some Scene {\n  WindowGroup { VStack { Text(); Color(); Ab() } }\n }\n}\n"}},
       {}},
      {"declarations in skipped folders do not count",
       {{"App/DemoApp.swift", kApp}, {"DerivedData/x/ContentView.swift", "struct ContentView {}"},
        {"x/build/ContentView.swift", "struct ContentView {}"}, {".build/y/ContentView.swift", "struct ContentView {}"}},
       {"ContentView"}},
      {"final class and actor declare; protocol and typealias do not",
       {{"A.swift",
         "@main struct A: App { var body: some Scene { WindowGroup { HomeView(); SettingsStore(); Cache(); Proto() } } }"},
        {"B.swift", "final class HomeView {}\nactor Cache {}\nprotocol Proto {}\ntypealias SettingsStore = Int\n"}},
       {"Proto", "SettingsStore"}},
      {"@main after other text is no entry marker",
       {{"A.swift", "// @main\nstruct A { var body: some Scene {\n WindowGroup { ContentView() }\n}\n}\n"}},
       {}},
      {"no Swift files", {{"README.md", "@main ContentView()"}}, {}},
      {"sorted by code point", {{"A.swift", "@main struct A { let a = SettingsStore(); let b = HomeView() }"}},
       {"HomeView", "SettingsStore"}},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so declarations from one case do not satisfy another.
    TempDir t{"qov-scaffold"};
    for (const auto& [path, text] : c.files) t.write(path, text);
    EXPECT_EQ(missing(t), c.expect) << c.name;
  }
}

TEST(SwiftScaffold, MissingFolderAndBuildParent) {
  // A folder that does not exist gives no names rather than an error.
  EXPECT_EQ(core::task_brief_context::_detect_missing_swift_scaffold_types("/nonexistent/qov-project"), Names{});
  TempDir t{"qov-scaffold"};
  t.write("build/proj/App.swift", kApp);
  // A project inside a build folder gives no names, with or without a trailing slash.
  EXPECT_EQ(core::task_brief_context::_detect_missing_swift_scaffold_types(t.file("build/proj")), Names{});
  EXPECT_EQ(core::task_brief_context::_detect_missing_swift_scaffold_types(t.file("build/proj/")), Names{});
}

TEST(SwiftScaffold, OnlyTheFirstEntryFileCounts) {
  TempDir t{"qov-scaffold"};
  t.write("A.swift", "@main struct A { var body: some Scene {\n WindowGroup { OneView() }\n}\n}\n");
  t.write("B.swift", "@main struct B { var body: some Scene {\n WindowGroup { TwoView() }\n}\n}\n");
  const Names got = missing(t);
  ASSERT_EQ(got.size(), 1u);
  // With two entry files, exactly one is used, and the test does not fix which.
  EXPECT_TRUE(got[0] == "OneView" || got[0] == "TwoView");
}

TEST(SwiftScaffold, UndecodableBytesAreReplaced) {
  TempDir t{"qov-scaffold"};
  // Bytes that cannot be decoded are replaced, so the rest of the file is still searched.
  t.write("A.swift", "// \xff\xfe\n" + kApp);
  EXPECT_EQ(missing(t), Names{"ContentView"});
}

}  // namespace
