/*
 * A gtest case that wraps the supervisor module in ModuleCalls, writes a small Next.js-style
 * workspace into a temporary directory, and calls each web function by keyword arguments, checking
 * the returned JSON. It then checks that the registry lists every expected name under
 * "core.supervisor", and that an unknown keyword produces a type error message.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/supervisor/web.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::supervisor {
// Forward declaration of the module entry point that ModuleCalls wraps.
sdk::Module module();

namespace {

// Every function of the web half answers a call by its parameter names, as `qov-server call` makes it.
TEST(SupervisorWebFunctions, ReachableByParameterNames) {
  qov::testing::ModuleCalls call(module());
  qov::testing::TempDir tmp("qov-webcall");
  // "@types/next" gives auto_fix_web_patterns exactly one invalid dependency to remove, while
  // "react" stays.
  tmp.write("site/package.json", R"({"dependencies": {"@types/next": "1", "react": "18"}})");
  tmp.write("site/app/page.tsx", "export default function Home() { return <main /> }\n");
  const std::string site = (tmp.path() / "site").string();

  // The result is an array of change messages, one per fix applied.
  EXPECT_EQ(call("auto_fix_web_patterns", {{"workspace", site}}),
            Json::array({"package.json: removed invalid dependencies '@types/next'"}));
  Json issues = call("analyze_web_workspace", {{"workspace", site}, {"framework", "nextjs"}});
  ASSERT_TRUE(issues.is_array());
  ASSERT_FALSE(issues.empty());
  EXPECT_EQ(issues[0]["target_role"], "react_developer");
  // The positional form must match the keyword form, so "workspace" is the first parameter and
  // "framework" can be left out.
  EXPECT_EQ(call("analyze_web_workspace", Json::array({site})), call("analyze_web_workspace", {{"workspace", site}}));

  EXPECT_EQ(call("analyze_build_output", {{"build_output", "/A/B.swift:1:2: error: x"}})[0]["file_path"], "/A/B.swift");
  EXPECT_EQ(call("analyze_web_build_output", {{"build_output", "Module not found: x"}})[0]["category"],
            "missing_dependency");
  EXPECT_EQ(call("_alias_points_into_src", {{"alias_targets", Json::array({"./src/*"})}}), true);
  EXPECT_EQ(call("_uses_client_hooks", {{"content", "const [a] = useState(0)"}}), true);
  EXPECT_EQ(call("_component_imports", {{"components", Json::array({"Hero"})}}), "import Hero from '@/components/Hero'");
  EXPECT_EQ(call("_section_rank", {{"name", "Pricing"}}), 5);
  EXPECT_EQ(call("_jsx_elements", {{"components", Json::array({"A", "B"})}, {"sep", " "}}), "<A /> <B />");
  EXPECT_EQ(call("_guess_lang", {{"path", "a.kt"}}), "kotlin");
  // rfind with position 0 returns 0 only when the prompt begins with this heading, even when
  // project_type is null.
  EXPECT_EQ(call("_build_platform_rules", {{"project_type", nullptr}}).get<std::string>().rfind("## General Rules", 0),
            0u);
  Json prompt = call("build_supervisor_prompt", {{"task", "t"}, {"workspace_tree", "w"}, {"issues", Json::array()},
                                                 {"pass_number", 2}});
  // A pass_number of 2 shows up in the pass header as "2/8".
  EXPECT_NE(prompt.get<std::string>().find("## Review Pass: 2/8"), std::string::npos);

  const auto names = call.registry().functions("core.supervisor");
  for (const char* fn : {"resolve_supervisor_model", "resolve_senior_model", "auto_fix_web_patterns",
                         "_alias_points_into_src", "_uses_client_hooks", "_component_imports", "_section_rank",
                         "_jsx_elements", "analyze_web_workspace", "analyze_build_output", "analyze_web_build_output",
                         "build_fix_prompt_for_agent", "_guess_lang", "_build_platform_rules",
                         "build_supervisor_prompt", "build_senior_fix_prompt"}) {
    // Streaming the name makes a failure report which function is missing.
    EXPECT_NE(std::find(names.begin(), names.end(), fn), names.end()) << fn;
  }
  // "path" is not a parameter of this function, so the call is rejected with a message naming that
  // keyword.
  EXPECT_EQ(call.type_error("auto_fix_web_patterns", {{"path", site}}),
            "auto_fix_web_patterns() got an unexpected keyword argument 'path'");
}

}  // namespace
}  // namespace core::supervisor
