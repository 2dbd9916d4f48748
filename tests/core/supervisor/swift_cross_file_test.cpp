// The cross-file API check: member and singleton uses that the declaring type lacks, per file.
#include <gtest/gtest.h>

#include "lib/log.h"
#include "tests/core/supervisor/swift_support.h"

namespace {

using namespace swift_test;
namespace sv = core::supervisor::swift;

// The view model declares 'selectedImage' before 'items'. The expected "Available" list shows them
// as ['items', 'selectedImage'], so that list is sorted by name and not kept in declaration order.
const std::string kViewModel =
    "import SwiftUI\n@Observable\nclass PhotoViewModel {\n    var selectedImage: UIImage?\n    var items: [String] = []\n}\n";

// Five identical uses of the missing 'originalImage' must come back as one line. 'items' is
// declared, so its use gives nothing, and the expected output also has no line for 'count' or
// 'isEmpty' inside the string interpolation.
TEST(SwiftCrossFile, MemberMissingOnTheViewModelIsOneLinePerDistinctUse) {
  Workspace w;
  w.write("App/ViewModels/PhotoViewModel.swift", kViewModel);
  std::string view = "import SwiftUI\nstruct PhotoView: View {\n    @State private var viewModel = PhotoViewModel()\n"
                     "    var body: some View {\n";
  // Each pass of the loop appends the same missing-member use, which makes deduplication by
  // distinct use visible.
  for (int i = 0; i < 5; ++i) view += "        Image(uiImage: viewModel.originalImage)\n";
  view += "        Text(viewModel.items.first ?? \"\")\n        Text(\"\\(viewModel.count) \\(viewModel.isEmpty)\")\n"
          "    }\n}\n";
  w.write("App/Views/PhotoView.swift", view);
  // The captured log lines are compared below, so the warning the function logs is part of what is
  // checked.
  qov::log::Capture logs;
  auto lines = sv::auto_fix_cross_file_mismatches(w.ws());
  // One detail string serves both the returned line and the log line, so the two can't drift
  // apart.
  const std::string detail =
      "'viewModel.originalImage' referenced but 'PhotoViewModel' has no property/method 'originalImage'. Available: "
      "['items', 'selectedImage']";
  // The returned line is the detail prefixed with "API_MISMATCH in <path>: ". The log line carries
  // the same detail after "cross-file mismatch: <path>: " at WARNING level.
  EXPECT_EQ(lines, std::vector<std::string>{"API_MISMATCH in App/Views/PhotoView.swift: " + detail});
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"WARNING qov.supervisor:   cross-file mismatch: "
                                                   "App/Views/PhotoView.swift: " + detail});
}

// Eleven distinct missing fields are used in one file, but only ten lines come back. They keep
// source order: 'field0' is first and 'field9' last, so 'field10' is the one left out.
TEST(SwiftCrossFile, AtMostTenDistinctDetailsPerFile) {
  Workspace w;
  w.write("App/M.swift", "struct Model {\n    var name = \"\"\n}\n");
  std::string view = "struct V {\n    let model: Model\n    func f() {\n";
  for (int i = 0; i < 11; ++i) view += "        print(model.field" + std::to_string(i) + ")\n";
  view += "    }\n}\n";
  w.write("App/V.swift", view);
  // This capture only keeps the warnings out of the test output. Its lines are never checked.
  qov::log::Capture quiet;
  auto lines = sv::auto_fix_cross_file_mismatches(w.ws());
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(),
            "API_MISMATCH in App/V.swift: 'model.field0' referenced but 'Model' has no property/method 'field0'. "
            "Available: ['name']");
  EXPECT_NE(lines.back().find("'model.field9'"), std::string::npos);
}

// Each row pairs a different FileService declaration with the same use file. That file holds two
// 'FileService.shared' uses, one 'FileService.sharedInstance' and one 'Date.shared'.
TEST(SwiftCrossFile, SingletonUses) {
  struct Row {
    const char* name;
    std::string service;
    // This is the number of lines expected from the whole use file. No row expects a line for
    // 'sharedInstance' or 'Date.shared', and the two identical 'shared' uses never give more than
    // one line.
    size_t lines;
  };
  const std::vector<Row> rows = {
      {"static shared", "class FileService {\n    static let shared = FileService()\n    func load() {}\n}\n", 0},
      {"plain shared above the first function", "class FileService {\n    let shared = 1\n    func load() {}\n}\n", 0},
      {"no shared", "class FileService {\n    func load() {}\n}\n", 1},
  };
  // Row two shows that a non-static 'shared' declared before the first function also counts as
  // present. Only the row with no 'shared' at all gets the static-property line.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Workspace w;
    w.write("App/FileService.swift", r.service);
    w.write("App/Use.swift", "func go() {\n    FileService.shared.load()\n    FileService.shared.load()\n"
                             "    FileService.sharedInstance.load()\n    Date.shared.x()\n}\n");
    qov::log::Capture quiet;
    auto lines = sv::auto_fix_cross_file_mismatches(w.ws());
    ASSERT_EQ(lines.size(), r.lines);
    if (r.lines) {
      EXPECT_EQ(lines[0], "API_MISMATCH in App/Use.swift: FileService.shared is referenced but 'FileService' has no "
                          "static 'shared' property");
    }
  }
}

// Store declares 'late' after its first function, has a generic 'pick' and declares 'extra' in an
// extension. All three are reported as missing. The '$store', 'store?' and 'store!' forms, and
// 'count', are not reported.
TEST(SwiftCrossFile, WhatTheIndexMissesIsReportedAndWhatItSkipsIsNot) {
  Workspace w;
  w.write("App/Store.swift",
          "class Store {\n    var items: [Int] = []\n    func load() {}\n    var late = 0\n"
          "    func pick<T>(_ t: T) {}\n}\nextension Store {\n    func extra() {}\n}\n");
  w.write("App/Use.swift",
          "struct Use {\n    var store: Store\n    func f() {\n        store.load()\n        store.count\n"
          "        store.late\n        store.extra()\n        store.pick(1)\n        $store.items\n"
          "        store?.ghost\n        store!.ghost2\n    }\n}\n");
  qov::log::Capture quiet;
  auto lines = sv::auto_fix_cross_file_mismatches(w.ws());
  std::vector<std::string> members;
  for (const auto& l : lines) {
    // This cuts out the member name between "'store." and the closing quote; the seven characters
    // of "'store." are skipped. For "'store.late' referenced", the result is "late".
    auto a = l.find("'store.");
    members.push_back(l.substr(a + 7, l.find('\'', a + 1) - a - 7));
  }
  // The expected order is the order of use in the source.
  EXPECT_EQ(members, (std::vector<std::string>{"late", "extra", "pick"}));
}

// The extension assigns several bare names, and only 'nickname' is reported. 'name' is declared,
// and '_', 'result', 'self.other', 'count +=' and 'ghost' (the last in the extension that adds a
// conformance) give no line. The reference detail comes before the assignment detail even though
// it appears later in the file.
TEST(SwiftCrossFile, ExtensionAssignmentsAfterReferenceDetails) {
  Workspace w;
  w.write("App/Model.swift", "struct Profile {\n    var name = \"\"\n}\n");
  w.write("App/Ext.swift",
          "extension Profile {\n    mutating func reset() {\n        nickname = \"x\"\n        name = \"\"\n"
          "        _ = 1\n        result = 2\n        self.other = 3\n        count += 1\n    }\n}\n"
          "extension Profile: Equatable {\n    mutating func g() {\n        ghost = 1\n    }\n}\n"
          "struct User {\n    let profile: Profile\n    func f() { print(profile.age) }\n}\n");
  qov::log::Capture quiet;
  auto lines = sv::auto_fix_cross_file_mismatches(w.ws());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "API_MISMATCH in App/Ext.swift: 'profile.age' referenced but 'Profile' has no property/method "
                       "'age'. Available: ['name']",
                       "API_MISMATCH in App/Ext.swift: Extension of 'Profile' assigns to 'nickname' but no such "
                       "property exists. Available properties: ['name']"}));
}

// First an empty workspace is checked, then uses of an enum member, a class named only in a
// comment with no brace, and a directory named like a Swift file. None of these produce a line.
TEST(SwiftCrossFile, NothingToCheck) {
  Workspace w;
  EXPECT_TRUE(sv::auto_fix_cross_file_mismatches(w.ws()).empty());
  w.write("App/A.swift", "enum E {\n    case a\n}\n// a class at the end with no brace: class Lonely");
  w.write("App/B.swift", "let e: E = .a\nprint(e.b)\nlet l: Lonely\nprint(l.x)\n");
  stdfs::create_directories(w / "App/Dir.swift");
  EXPECT_TRUE(sv::auto_fix_cross_file_mismatches(w.ws()).empty());

  // This model and view have the same shape as in AtMostTenDistinctDetailsPerFile, where a missing
  // field is reported. Under this temporary root the result must be empty.
  TempDir rebuilt("qov-rebuild-app");
  rebuilt.write("App/M.swift", "struct Model {\n    var name = \"\"\n}\n");
  rebuilt.write("App/V.swift", "struct V {\n    let model: Model\n    func f() { print(model.ghost) }\n}\n");
  EXPECT_TRUE(sv::auto_fix_cross_file_mismatches(rebuilt.dir()).empty());
}

}  // namespace
