#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/supervisor/web.h"
#include "tests/support/module_calls.h"

namespace core::supervisor {
sdk::Module module();

namespace {

std::string golden_path(const std::string& name) {
  return std::string(QOV_SOURCE_DIR) + "/tests/core/supervisor/golden/" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each case of cases.json, called as `qov-server call core.supervisor <function>` would call it, against its
// golden text.
TEST(SupervisorPrompts, MatchGoldenTexts) {
  Json cases = Json::parse(slurp(golden_path("cases.json")));
  ASSERT_GT(cases.size(), 10u);
  qov::testing::ModuleCalls call(module());
  for (const auto& c : cases) {
    const std::string name = c["golden"];
    const std::string want = slurp(golden_path(name));
    ASSERT_FALSE(want.empty()) << name;
    Json got = call(c["function"], c["args"]);
    ASSERT_TRUE(got.is_string()) << name;
    EXPECT_EQ(got.get<std::string>(), want) << name;
  }
}

TEST(SupervisorPrompts, GuessLang) {
  struct Case {
    const char* path;
    const char* lang;
  } cases[] = {{"a/b.swift", "swift"},  {"App.tsx", "typescript"}, {"scene.gd", "gdscript"}, {"x.json", "json"},
               {"App.TSX", ""},         {"Makefile", ""},          {"my.dir/Makefile", ""},   {"name.", ""},
               {"a.b/c.kt", "kotlin"},  {"style.css", "css"},      {"x.yml", ""}};
  for (const auto& c : cases) EXPECT_EQ(_guess_lang(c.path), c.lang) << c.path;
}

TEST(SupervisorPrompts, PlatformRulesChoice) {
  EXPECT_EQ(_build_platform_rules("MacOS").rfind("## CRITICAL Swift/SwiftUI Rules", 0), 0u);
  EXPECT_EQ(_build_platform_rules("Android").rfind("## CRITICAL Kotlin/Compose Rules\n", 0), 0u);
  EXPECT_EQ(_build_platform_rules("WEB").rfind("## CRITICAL TypeScript/React Rules\n", 0), 0u);
  EXPECT_EQ(_build_platform_rules("backend").rfind("## CRITICAL Backend Rules\n", 0), 0u);
  for (auto pt : {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("game")}) {
    EXPECT_EQ(_build_platform_rules(pt).rfind("## General Rules\n", 0), 0u);
  }
}

TEST(SupervisorPrompts, FixRequestShowsNamedFilesWhole) {
  const std::string big(5000, 'y');
  FileContents files = {{"app/page.tsx", big}, {"lib/a.ts", big}, {"page.tsx", big}};
  std::string out = build_fix_prompt_for_agent("t", "w", "see app/page.tsx", files);
  EXPECT_NE(out.find("### app/page.tsx\n```typescript\n" + big + "\n```\n"), std::string::npos);
  EXPECT_NE(out.find("### lib/a.ts\n```typescript\n" + big.substr(0, 3000) + "\n```\n"), std::string::npos);
  // A bare file name counts as named when a line holds it with its folders.
  EXPECT_NE(out.find("### page.tsx\n```typescript\n" + big + "\n```\n"), std::string::npos);
}

TEST(SupervisorPrompts, SupervisorPromptDefaultsAndUncheckedPass) {
  std::string out = build_supervisor_prompt("t", "w", {});
  EXPECT_NE(out.find("## Review Pass: 1/8\n"), std::string::npos);
  EXPECT_NE(out.find("No automated issues found.\n\n\n\n## Known Production Pitfalls"), std::string::npos);
  EXPECT_NE(build_supervisor_prompt("t", "w", {}, "", 12).find("## Review Pass: 12/8\n"), std::string::npos);
}

TEST(SupervisorPrompts, ArgumentsAreChecked) {
  qov::testing::ModuleCalls call(module());
  EXPECT_EQ(call.type_error("build_supervisor_prompt", Json::parse(R"(["t", "w", [{"category": "x"}]])")),
            "ReviewIssue.__init__() missing 1 required positional argument: 'severity'");
  EXPECT_NE(call.type_error("build_senior_fix_prompt", Json::parse(R"(["t", "w", "e", ["x"]])")), "no TypeError");
  EXPECT_NE(call.type_error("analyze_build_output", Json::parse("[5]")), "no TypeError");
  EXPECT_NE(call.type_error("analyze_web_build_output", Json::parse("[null]")), "no TypeError");
}

}  // namespace
}  // namespace core::supervisor
