#include <gtest/gtest.h>

#include "core/supervisor/web.h"

namespace core::supervisor {
namespace {

TEST(XcodeBuildLog, NothingToReport) {
  for (const char* log : {"", "warning: unused variable\n/App/A.swift:1:1: warning: x\n/App/A.swift:2:2: note: y\n",
                          "ld: symbol(s) not found\nerror: linker command failed\n/App/Bridge.h:3:1: error: bad\n",
                          "Info.plist:1:1: error: bad plist\nHome.swift:1:1: error: no folder\n"}) {
    EXPECT_TRUE(analyze_build_output(log).empty()) << log;
  }
}

TEST(XcodeBuildLog, GroupsByFileInOrderOfFirstError) {
  std::string log;
  for (int i = 1; i <= 12; ++i) {
    log += "/Users/me/Work/MyApp/Views/HomeView.swift:" + std::to_string(i) + ":3: error: type 'X' is ambiguous \r\n";
    if (i == 2) log += "/A/B/Model.swift:9:1: error: invalid redeclaration of 'f()'\n";
  }
  auto issues = analyze_build_output(log);
  ASSERT_EQ(issues.size(), 2u);
  const ReviewIssue& home = issues[0];
  EXPECT_EQ(home.severity, "critical");
  EXPECT_EQ(home.category, "build_error");
  EXPECT_EQ(home.target_role, "ios_developer");
  EXPECT_EQ(home.file_path, "MyApp/Views/HomeView.swift");
  std::string list;
  for (int i = 1; i <= 10; ++i) {
    list += (i > 1 ? "\n" : "") + std::string("  - Line ") + std::to_string(i) + ": type 'X' is ambiguous";
  }
  EXPECT_EQ(home.description, "12 build error(s):\n" + list);
  const std::string hint =
      "  💡 Ambiguous type — same name defined in multiple files. Delete the duplicate definition, keep only one.";
  EXPECT_EQ(home.fix_instruction,
            "Fix the following build errors in MyApp/Views/HomeView.swift:\n" + list + "\n\n" + hint + "\n" + hint +
                "\n" + hint +
                "\n\nRewrite the file with correct Swift code. Ensure all type references exist, imports are correct, "
                "and @Observable macro init patterns are followed.");
  EXPECT_EQ(issues[1].file_path, "A/B/Model.swift");
  EXPECT_EQ(issues[1].description, "1 build error(s):\n  - Line 9: invalid redeclaration of 'f()'");
  EXPECT_NE(issues[1].fix_instruction.find("  💡 Duplicate definition — remove the redeclaration from this file."),
            std::string::npos);
}

TEST(XcodeBuildLog, HintsAndShortPaths) {
  struct Case {
    std::string line;
    std::string file_path;
    std::string hint;  // "" for none
  };
  const std::string nf =
      "' not found — check if the file defining it exists inside the Xcode source directory (check project.yml "
      "sources path). Files outside the source path are NOT compiled.";
  std::vector<Case> cases = {
      {"/A/B/Home.swift:1:1: error: Cannot find 'HabitStore' in scope", "A/B/Home.swift", "'HabitStore" + nf},
      {"/A/Home.swift:1:1: error: Cannot find 'a-b' in scope", "/A/Home.swift", ""},
      {"/Home.swift:1:1: error: cannot find 'X' in scope; ambiguous use", "/Home.swift",
       "Ambiguous type — same name defined in multiple files. Delete the duplicate definition, keep only one."},
      {"/Users/Jane Doe/App/V/Home.swift:4:2: error: Redeclaration here", "App/V/Home.swift",
       "Duplicate definition — remove the redeclaration from this file."},
      {"/x/Sources/App/Foo.swift:1:1: error: m", "Sources/App/Foo.swift", ""},
  };
  for (const auto& c : cases) {
    auto issues = analyze_build_output(c.line + "\n");
    ASSERT_EQ(issues.size(), 1u) << c.line;
    EXPECT_EQ(issues[0].file_path, c.file_path) << c.line;
    if (c.hint.empty()) {
      EXPECT_EQ(issues[0].fix_instruction.find("💡"), std::string::npos) << c.line;
      EXPECT_NE(issues[0].fix_instruction.find("\n\n\n\nRewrite the file"), std::string::npos) << c.line;
    } else {
      EXPECT_NE(issues[0].fix_instruction.find("  💡 " + c.hint + "\n\nRewrite"), std::string::npos) << c.line;
    }
  }
  // The same line twice counts twice; two paths with one short form give two issues.
  auto twice = analyze_build_output("/a/b/c/D.swift:1:1: error: e\n/a/b/c/D.swift:1:1: error: e\n/z/b/c/D.swift:2:2: error: f\n");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0].description.rfind("2 build error(s):", 0), 0u);
  EXPECT_EQ(twice[0].file_path, twice[1].file_path);
}

TEST(WebBuildLog, PatternsAndOrder) {
  const std::string out =
      "> next build\n\n"
      "Failed to compile.\n\n"
      "./app/page.tsx:12:5\n"
      "Type error: Property 'x' does not exist on type 'Y'.\n\n"
      "src/components/Hero.tsx:3:1\n"
      "   Module not found: Can't resolve 'framer-motion'\n"
      "./app/bad.tsx:1:1 trailing text\n"
      "next line\n";
  auto issues = analyze_web_build_output(out);
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0].description, "TypeScript error: Property 'x' does not exist on type 'Y'.");
  EXPECT_EQ(issues[0].fix_instruction, "Fix TypeScript error: Property 'x' does not exist on type 'Y'.");
  EXPECT_EQ(issues[0].file_path, "");
  EXPECT_EQ(issues[1].file_path, "app/page.tsx");
  EXPECT_EQ(issues[1].description, "Build error: Type error: Property 'x' does not exist on type 'Y'.");
  EXPECT_EQ(issues[1].fix_instruction,
            "Fix build error in app/page.tsx: Type error: Property 'x' does not exist on type 'Y'.");
  EXPECT_EQ(issues[2].file_path, "components/Hero.tsx");  // the first folder is lost without the leading ./
  EXPECT_EQ(issues[2].description, "Build error: Module not found: Can't resolve 'framer-motion'");
  EXPECT_EQ(issues[3].category, "missing_dependency");
  EXPECT_EQ(issues[3].description, "Module not found: Can't resolve 'framer-motion'");
  EXPECT_EQ(issues[3].fix_instruction,
            "Install the missing module or fix the import. Error: Can't resolve 'framer-motion'");
  for (const auto& i : issues) {
    EXPECT_EQ(i.severity, "critical");
    EXPECT_EQ(i.target_role, "react_developer");
  }
}

TEST(WebBuildLog, MessagesTakenFromTheNextLineAndCut) {
  auto next_line = analyze_web_build_output("Type error:\n\n   the message\n");
  ASSERT_EQ(next_line.size(), 1u);
  EXPECT_EQ(next_line[0].description, "TypeScript error: the message");
  const std::string long_msg(250, 'm');
  auto cut = analyze_web_build_output("Module not found: " + long_msg + "\n");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].description, "Module not found: " + long_msg.substr(0, 200));
  EXPECT_EQ(cut[0].fix_instruction, "Install the missing module or fix the import. Error: " + long_msg.substr(0, 200));
}

TEST(WebBuildLog, FallbackLines) {
  EXPECT_TRUE(analyze_web_build_output("").empty());
  EXPECT_TRUE(analyze_web_build_output("all good\ncompiled\n").empty());
  std::string out = "> next build --error-mode\n";
  for (int i = 0; i < 7; ++i) out += "  ERROR number " + std::to_string(i) + " in terrorism.js\n";
  auto issues = analyze_web_build_output(out);
  ASSERT_EQ(issues.size(), 5u);
  EXPECT_EQ(issues[0].description, "Build error: ERROR number 0 in terrorism.js");
  EXPECT_EQ(issues[4].description, "Build error: ERROR number 4 in terrorism.js");
  EXPECT_EQ(issues[0].fix_instruction, "");
  EXPECT_EQ(issues[0].category, "build_error");
  const std::string long_line(300, 'e');
  auto cut = analyze_web_build_output("error " + long_line);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].description, "Build error: " + ("error " + long_line).substr(0, 200));
}

}  // namespace
}  // namespace core::supervisor
