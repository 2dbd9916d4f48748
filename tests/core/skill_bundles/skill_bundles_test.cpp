#include "core/skill_bundles/skill_bundles.h"

#include <gtest/gtest.h>

#include "lib/py/str.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace core::skill_bundles {
namespace {

using Strings = std::vector<std::string>;
using Opt = std::optional<std::string>;

Strings ids(const std::vector<SkillPack>& packs) {
  Strings out;
  for (const auto& p : packs) out.push_back(p.id);
  return out;
}

size_t count_lines(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (const auto& l : py::split(text, "\n")) n += (l == line) ? 1 : 0;
  return n;
}

TEST(SkillBundles, TableHoldsSixPacksWithTheirTemplateSizes) {
  struct Row {
    const char* id;
    size_t chars;
    size_t lines;
    int specificity;
  };
  const std::vector<Row> rows = {{"ios_subscription", 687, 22, 3}, {"ios_paywall", 821, 21, 3},
                                 {"ios_apple_review", 606, 15, 2}, {"supabase_backend", 593, 14, 2},
                                 {"app_analytics", 687, 17, 2},    {"nextjs_landing", 450, 17, 3}};
  ASSERT_EQ(PACKS().size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const SkillPack& p = PACKS()[i];
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.id, rows[i].id);
    EXPECT_EQ(py::len(p.template_snippet), rows[i].chars);
    EXPECT_EQ(py::splitlines(p.template_snippet).size(), rows[i].lines);
    EXPECT_TRUE(py::endswith(p.template_snippet, "\n"));
    EXPECT_EQ(specificity(p), rows[i].specificity);
  }
  // The paywall's takeaway names Apple's standard licence page.
  EXPECT_NE(
      PACKS()[1].one_liner.find("Apple stdeula (https://www.apple.com/legal/internet-services/itunes/dev/stdeula/)"),
      std::string::npos);
}

TEST(SkillBundles, MatchesTreatsEmptyConstraintsAsAnyAndValuesExactly) {
  struct Case {
    Strings values;
    Opt target;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, true},       {{}, "", true},           {{}, "x", true},
      {{"ios"}, std::nullopt, false}, {{"ios"}, "", false},     {{"ios", "web"}, "web", true},
      {{"ios"}, "iOS", false},        {{"ios"}, "ios ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(py::join(",", c.values) + " / " + c.target.value_or("<null>"));
    EXPECT_EQ(_matches(c.values, c.target), c.expected);
  }
}

TEST(SkillBundles, ActivePacksAreFilteredAndRankedBySpecificity) {
  struct Case {
    Opt project_type, framework, role;
    int64_t limit;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {"ios",
       "swiftui",
       "ios_developer",
       4,
       {"ios_subscription", "ios_paywall", "ios_apple_review", "supabase_backend"}},
      {"ios",
       "swiftui",
       "ios_developer",
       10,
       {"ios_subscription", "ios_paywall", "ios_apple_review", "supabase_backend", "app_analytics"}},
      {"ios", std::nullopt, "ios_developer", 4, {"ios_apple_review", "supabase_backend", "app_analytics"}},
      {"ios", "uikit", "ios_developer", 4, {"ios_apple_review", "supabase_backend", "app_analytics"}},
      {"web", "nextjs", "frontend_developer", 4, {"nextjs_landing"}},
      {"web", std::nullopt, "backend_developer", 4, {"supabase_backend", "app_analytics"}},
      {"ios", "swiftui", "architect", 4, {"ios_subscription", "app_analytics"}},
      {"ios", "swiftui", "mobile_designer", 4, {"ios_paywall"}},
      {"iOS", "SwiftUI", "ios_developer", 4, {}},
      {"ios", "swiftui", std::nullopt, 4, {}},
      {"ios", "swiftui", "", 4, {}},
      {std::nullopt, "swiftui", "ios_developer", 4, {}},
      {"", "swiftui", "ios_developer", 4, {}},
      {"ios", "swiftui", "ios_developer", 0, {}},
      {"ios", "swiftui", "ios_developer", 1, {"ios_subscription"}},
      // A negative limit drops packs from the end, as a slice does.
      {"ios",
       "swiftui",
       "ios_developer",
       -1,
       {"ios_subscription", "ios_paywall", "ios_apple_review", "supabase_backend"}},
      {"ios", "swiftui", "ios_developer", -4, {"ios_subscription"}},
      {"ios", "swiftui", "ios_developer", -5, {}},
      {"ios", "swiftui", "ios_developer", -9, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project_type.value_or("<null>") + " " + c.framework.value_or("<null>") + " " +
                 c.role.value_or("<null>") + " " + std::to_string(c.limit));
    EXPECT_EQ(ids(active_packs_for(c.project_type, c.framework, c.role, c.limit)), c.expected);
  }
}

TEST(SkillBundles, BlockLengthsAndCutsForTheStandardAsks) {
  struct Case {
    Opt project_type, framework, role;
    size_t whole;
    size_t cut;
  };
  const std::vector<Case> cases = {
      {"ios", "swiftui", "ios_developer", 4377, 2407},
      {"ios", std::nullopt, "ios_developer", 3259, 2231},
      {"web", "nextjs", "frontend_developer", 912, 912},
      {"web", std::nullopt, "backend_developer", 2203, 2203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project_type.value_or("") + " " + c.framework.value_or("<null>") + " " + c.role.value_or(""));
    auto packs = active_packs_for(c.project_type, c.framework, c.role);
    EXPECT_EQ(py::len(format_packs_for_prompt(packs, 1000000)), c.whole);
    std::string block = format_packs_for_prompt(packs);
    EXPECT_EQ(py::len(block), c.cut);
    EXPECT_EQ(py::endswith(block, "\n... (truncated)"), c.cut != c.whole);
  }
}

TEST(SkillBundles, WorkedBlockCutsAfterTheThirdHeading) {
  std::string block = format_packs_for_prompt(active_packs_for("ios", "swiftui", "ios_developer"));
  EXPECT_TRUE(py::startswith(block,
                             "[Skill Packs]\nCurated knowledge bundles for this project. Each is a TL;DR + a template "
                             "you can use as a structural starting point + tools to consider.\n\n"
                             "\u2501\u2501\u2501 iOS Subscription Setup (RevenueCat + StoreKit) \u2501\u2501\u2501\n"
                             "TL;DR: Use RevenueCat with a keychain-backed device ID"));
  EXPECT_TRUE(
      py::endswith(block, "\n\n\u2501\u2501\u2501 iOS Apple Review Compliance \u2501\u2501\u2501\n... (truncated)"));
  EXPECT_EQ(count_lines(block, "Tools to consider: revenuecat_setup, appstore_connect, stripe_setup"), 1u);
  EXPECT_EQ(count_lines(block, "Reference template (Services/SubscriptionManager.swift):"), 1u);
  EXPECT_EQ(count_lines(block, "Reference template (Views/PaywallView.swift):"), 1u);
  // Only the first 18 template lines are shown: the subscription pack stops at refreshEntitlement's signature.
  EXPECT_EQ(count_lines(block, "      func refreshEntitlement() async {"), 1u);
  EXPECT_EQ(block.find("customerInfo()"), std::string::npos);
  // The paywall has no tools line.
  EXPECT_EQ(py::count(block, "Tools to consider: "), 1);
}

TEST(SkillBundles, NextjsBlockShowsEveryTemplateLineAndNoTools) {
  std::string block = format_packs_for_prompt(active_packs_for("web", "nextjs", "frontend_developer"));
  EXPECT_EQ(block.find("Tools to consider: "), std::string::npos);
  auto lines = py::split(block, "\n");
  auto caption = std::find(lines.begin(), lines.end(), "Reference template (app/page.tsx):");
  ASSERT_NE(caption, lines.end());
  EXPECT_EQ(lines.end() - caption - 1, 17);  // the block ends with the template's last line
  EXPECT_EQ(lines.back(), "  }");
}

TEST(SkillBundles, FormatEdgeCases) {
  EXPECT_EQ(format_packs_for_prompt({}), "");
  EXPECT_EQ(format_packs_for_prompt({}, 0), "");

  SkillPack bare{"bare", "Bare", "Just text.", {}, {}, {}, {}, "", ""};
  std::string plain = format_packs_for_prompt({bare});
  EXPECT_EQ(plain,
            "[Skill Packs]\nCurated knowledge bundles for this project. Each is a TL;DR + a template you can use as a "
            "structural starting point + tools to consider.\n\n\u2501\u2501\u2501 Bare \u2501\u2501\u2501\n"
            "TL;DR: Just text.");

  SkillPack unnamed{"t", "T", "x", {}, {}, {}, {"a", "b"}, "one\n\ntwo\n", ""};
  EXPECT_TRUE(py::endswith(format_packs_for_prompt({unnamed}),
                           "TL;DR: x\nTools to consider: a, b\nReference template (template):\n  one\n  \n  two"));

  // Cuts: on the last line feed of the prefix, or exactly at max_chars when the prefix holds none.
  const size_t whole = py::len(plain);
  struct Cut {
    int64_t max_chars;
    std::string expected;
  };
  const std::vector<Cut> cuts = {
      {static_cast<int64_t>(whole), plain},
      {static_cast<int64_t>(whole) - 1, py::rsplit(plain, "\n", 1)[0] + "\n... (truncated)"},
      {13, "[Skill Packs]\n... (truncated)"},
      {14, "[Skill Packs]\n... (truncated)"},
      {5, "[Skil\n... (truncated)"},
      {0, "\n... (truncated)"},
      // A negative count slices from the end; the cut still falls on the last line feed before it.
      {-3, py::rsplit(plain, "\n", 1)[0] + "\n... (truncated)"},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.max_chars);
    EXPECT_EQ(format_packs_for_prompt({bare}, c.max_chars), c.expected);
  }
}

TEST(SkillBundles, CallsThroughTheRegistry) {
  const qov::testing::ModuleCalls call(module());
  Json packs =
      call("active_packs_for", {{"project_type", "web"}, {"framework", nullptr}, {"agent_role", "backend_developer"}});
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0]["id"], "supabase_backend");
  Strings keys;
  for (const auto& [k, _] : packs[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"id", "name", "one_liner", "project_types", "frameworks", "roles", "suggested_tools",
                           "template_snippet", "template_filename"}));
  // The records come back in and give the same block.
  EXPECT_EQ(call("format_packs_for_prompt", Json::array({packs})).get<std::string>().size(),
            format_packs_for_prompt(active_packs_for("web", std::nullopt, "backend_developer")).size());
  EXPECT_EQ(call("format_packs_for_prompt", {{"packs", Json::array()}}), "");
  // A fractional limit is truncated.
  EXPECT_EQ(call("active_packs_for",
                 {{"project_type", "ios"}, {"framework", "swiftui"}, {"agent_role", "ios_developer"}, {"limit", 1.9}})
                .size(),
            1u);
  EXPECT_EQ(call("_matches", Json::array({Json::array({"ios"}), "ios"})), true);
  EXPECT_EQ(call("PACKS", Json::array()).size(), 6u);

  // Refusals before any work.
  EXPECT_NE(call.type_error("active_packs_for", Json::array({"ios", "swiftui", "ios_developer"})), "no TypeError");
  EXPECT_NE(call.type_error("active_packs_for", {{"project_type", "ios"}, {"framework", "swiftui"}}), "no TypeError");
  EXPECT_NE(call.type_error("active_packs_for",
                            {{"project_type", 3}, {"framework", "swiftui"}, {"agent_role", "ios_developer"}}),
            "no TypeError");
  EXPECT_NE(call.type_error("active_packs_for",
                            {{"project_type", "ios"}, {"framework", "swiftui"}, {"agent_role", "x"}, {"limit", "4"}}),
            "no TypeError");
  EXPECT_NE(call.type_error("format_packs_for_prompt", Json::array({"not a list"})), "no TypeError");
  EXPECT_NE(call.type_error("format_packs_for_prompt", Json::array({Json::array(), "2400"})), "no TypeError");
  EXPECT_NE(call.type_error("_matches", Json::array({"ios", "ios"})), "no TypeError");
  EXPECT_NE(call.type_error("_matches", Json::array({Json::array(), 5})), "no TypeError");
}

}  // namespace
}  // namespace core::skill_bundles
