// The architect's judgements with a fake Claude behind them: the message each sends, how each reads the reply, the
// defaults of a disabled architect and of a failed model step, and the lessons they keep.
#include <gtest/gtest.h>

#include "core/architect/architect.h"
#include "core/config/config.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "tests/core/architect/architect_support.h"
#include "tests/support/fake_provider.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using core::architect::Architect;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::MemoryLessons;
using qov::testing::MemoryRepo;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

struct Judgements : ::testing::Test {
  Judgements() { core::config::set_runtime_home({}); }
  TempDir home{"qov-arch-judge"};
  FakeProvider fake;
  ProviderEnv env{home.path().string(), &fake};
  ScopedEnv key{"ANTHROPIC_API_KEY", "sk-test"};
  std::shared_ptr<MemoryLessons> lessons = std::make_shared<MemoryLessons>();
  Architect architect{"claude", "", nullptr, lessons, true};
  Architect disabled{"claude", "", nullptr, lessons, false};

  void reply(const Json& j) { fake.claude_says(j.dump()); }
  // The last message sent to the model: its system prompt and user message.
  std::string system() const { return fake.bodies(FakeProvider::kMessages).back()["system"]; }
  std::string user() const { return fake.bodies(FakeProvider::kMessages).back()["messages"][0]["content"]; }
  size_t sent() const { return fake.requests(FakeProvider::kMessages).size(); }
};

const Json kAgents = Json::array({Json{{"id", 1}, {"name", "Ada"}, {"role", "ios_developer"}},
                                  Json{{"id", 3}, {"name", "Bo"}, {"role", "tester"}},
                                  Json{{"id", 4}, {"name", "Bo"}, {"role", "tester"}}});

TEST_F(Judgements, TaskAnalysisMessageAndReply) {
  reply({{"complexity", "extreme"},
         {"risks", {"r1", "r2"}},
         {"agent_instructions", {{"Ada", "use SwiftUI"}, {"Bo", "test it"}, {"Ghost", "dropped"}}},
         {"confidence", 7},
         {"rewritten_prompt", "A longer prompt"},
         {"recommended_team", {"x"}},
         {"estimated_phases", 9}});
  qov::log::Capture logs;
  auto a = architect.analyze_task("Build a notes app", kAgents, "It is an iOS project");
  EXPECT_EQ(user(),
            "## Task\nBuild a notes app\n\n## Available Agents\n- Ada (ios_developer)\n- Bo (tester)\n- Bo (tester)\n\n"
            "## Project Context\nIt is an iOS project\n\nAnalyze this task. Identify:\n1. Complexity and risks\n2. "
            "Specific instructions for each agent to maximize quality\n3. Phase execution hints (what to watch for "
            "between phases)\n");
  EXPECT_EQ(system(), Architect::DEFAULT_PROMPTS().at("analyze"));
  EXPECT_EQ(a.complexity, "extreme");
  EXPECT_EQ(a.task_type, "general");
  EXPECT_EQ(a.risks, (std::vector<std::string>{"r1", "r2"}));
  EXPECT_EQ(a.confidence, 7.0);
  EXPECT_EQ(a.agent_instructions, (std::map<int64_t, std::string>{{1, "use SwiftUI"}, {3, "test it"}, {4, "test it"}}));
  EXPECT_TRUE(a.recommended_team.empty());
  EXPECT_EQ(a.estimated_phases, 0);
  EXPECT_TRUE(logs.contains("Architect: prompt rewritten (17 → 15 chars), icon_desc=0 chars"));
  EXPECT_TRUE(logs.contains("Architect: task analysis complete (complexity=extreme, risks=2, confidence=7.0)"));

  // No context: no context section; no agents: an empty section.
  fake.claude_says("no JSON here");
  auto plain = architect.analyze_task("t", Json::array());
  EXPECT_TRUE(user().starts_with("## Task\nt\n\n## Available Agents\n\n\nAnalyze this task."));
  EXPECT_EQ(plain.complexity, "medium");
  EXPECT_EQ(plain.task_type, "general");
  EXPECT_EQ(plain.confidence, 0.5);
}

TEST_F(Judgements, DefaultsWhenDisabledOrWhenTheModelStepFails) {
  qov::log::Capture logs;
  auto off = disabled.analyze_task("t", kAgents);
  EXPECT_EQ(off.task_type, "");
  EXPECT_EQ(off.confidence, 0.0);
  EXPECT_EQ(disabled.review_phase(1, Json::array(), "t", kAgents).quality_score, 0.0);
  auto post = disabled.post_task_review("t", Json::array(), false);
  EXPECT_TRUE(post.success);
  EXPECT_TRUE(disabled.suggest_improvements().empty());
  EXPECT_EQ(disabled.optimize_prompt("dev", "current", Json::array()), "current");
  EXPECT_EQ(disabled.apply_system_fix("broken").dump(), R"({"applied":false,"restart_needed":false})");
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(disabled.stats()["calls"], 0);

  fake.claude_says("[1, 2]");  // JSON, but not an object
  EXPECT_EQ(architect.analyze_task("t", kAgents).task_type, "");
  EXPECT_EQ(architect.review_phase(2, Json::array(), "t", kAgents).quality_score, 0.0);
  EXPECT_EQ(architect.post_task_review("t", Json::array()).quality_score, 0.0);
  EXPECT_TRUE(logs.contains("WARNING qov.architect: Architect: task analysis failed: "));
  EXPECT_TRUE(logs.contains("WARNING qov.architect: Architect: phase review failed: "));
  EXPECT_TRUE(logs.contains("WARNING qov.architect: Architect: post-task review failed: "));
  // A reply value the record cannot hold fails the step the same way.
  reply({{"risks", 3}});
  EXPECT_EQ(architect.analyze_task("t", kAgents).complexity, "medium");
  EXPECT_EQ(architect.analyze_task("t", kAgents).confidence, 0.0);
}

TEST_F(Judgements, PhaseReviewCutsAndCorrectionsById) {
  const std::string task(2500, 't');
  const Json results = Json::array({Json{{"agent_name", "Ada"}, {"role", "dev"}, {"success", false},
                                         {"response", std::string(5000, 'r')}},
                                    Json::object()});
  reply({{"quality_score", 8}, {"issues", {"missing view"}}, {"corrections", {{"Bo", "add tests"}}},
         {"should_reinvoke", {{{"agent_name", "Ada"}, {"reason", "retry"}}}}});
  qov::log::Capture logs;
  auto r = architect.review_phase(3, results, task, kAgents);
  EXPECT_EQ(user(), "## Original Task\n" + std::string(2000, 't') + "\n\n## Phase 3 Results\n### Ada (dev)\nSuccess: "
                        "False\nResponse preview: " + std::string(3000, 'r') +
                        "\n\n### ? (?)\nSuccess: True\nResponse preview: \n\nReview these outputs:\n1. Rate overall "
                        "quality (0-1)\n2. Identify any issues or missing requirements\n3. Provide corrections for "
                        "downstream agents\n4. Decide if any agent should be re-invoked\n");
  EXPECT_EQ(r.quality_score, 8.0);
  EXPECT_EQ(r.corrections, (std::map<int64_t, std::string>{{3, "add tests"}, {4, "add tests"}}));
  EXPECT_EQ(r.should_reinvoke.size(), 1u);
  EXPECT_TRUE(logs.contains("Architect: phase 3 review — quality=8.0, issues=1"));
  fake.claude_says("prose");
  EXPECT_EQ(architect.review_phase(1, Json::array(), "t", kAgents).quality_score, 0.7);
}

TEST_F(Judgements, PostTaskReviewStoresItsLessons) {
  const Json results = Json::array({Json{{"agent_name", "Ada"}, {"role", "dev"}, {"success", true}, {"duration_ms", 1234.6}},
                                    Json{{"agent_name", "Bo"}, {"role", "qa"}, {"success", false}, {"duration_ms", 2.5},
                                         {"error", std::string(300, 'e')}},
                                    Json::object()});
  reply({{"quality_score", 0.9},
         {"lessons", {{{"summary", "cache builds"}}, "not a mapping",
                      {{"category", "build"}, {"summary", "pin xcode"}, {"detail", "d"}, {"severity", "high"}}}},
         {"prompt_improvements", {{{"agent_role", "dev"}, {"improvement", "be brief"}}}}});
  qov::log::Capture logs;
  auto r = architect.post_task_review("Ship it", results, false, true, 42);
  EXPECT_EQ(user(), "## Task\nShip it\n\n## Agent Results\n- Ada (dev): OK (1235ms)\n- Bo (qa): FAILED (2ms) error=" +
                        std::string(200, 'e') +
                        "\n- ? (?): FAILED (0ms) error=\n\n## Outcome\nBuild: failed\nDeploy: success\n\nAnalyze this "
                        "task execution:\n1. What went well? What failed?\n2. Extract reusable lessons (patterns, "
                        "anti-patterns, conventions)\n3. Suggest prompt improvements for specific agent roles\n4. "
                        "Suggest workflow/process improvements\n");
  EXPECT_FALSE(r.success);  // the reply said nothing: the build decides
  EXPECT_EQ(r.lessons.size(), 3u);
  ASSERT_EQ(lessons->stored.size(), 2u);
  EXPECT_EQ(Json(lessons->stored[0]).dump(),
            R"({"project_id":42,"category":"architect","summary":"cache builds","detail":"","source":"architect","severity":"medium"})");
  EXPECT_EQ(lessons->stored[1].severity, "high");
  EXPECT_TRUE(logs.contains("DEBUG qov.architect: Failed to persist lesson: "));
  EXPECT_TRUE(logs.contains("Architect: post-task review — quality=0.9, lessons=3, improvements=1"));
  // A store that refuses costs only the lessons.
  lessons->fail_writes = true;
  EXPECT_EQ(architect.post_task_review("Ship it", Json::array()).quality_score, 0.9);
}

TEST_F(Judgements, SuggestionsFromTheFirstThirtyLessons) {
  for (int i = 0; i < 45; ++i) {
    lessons->stored.push_back({7, "cat", "lesson " + std::to_string(i), "", "architect", "low"});
  }
  reply({{"suggestions", {{{"category", "workflow"}, {"title", "T"}, {"description", "D"}, {"priority", "urgent"},
                           {"change", {{"x", 1}}}},
                          {{"title", "second"}}}}});
  auto s = architect.suggest_improvements(7);
  const std::string msg = user();
  EXPECT_TRUE(msg.starts_with("## Accumulated Lessons (45 total)\n- [cat] lesson 0 (severity=low)\n- [cat] lesson 1"));
  EXPECT_NE(msg.find("lesson 29 (severity=low)\n\nAnalyze these lessons and identify:\n1. Recurring patterns"),
            std::string::npos);
  EXPECT_EQ(msg.find("lesson 30"), std::string::npos);
  EXPECT_TRUE(msg.ends_with("Focus on high-impact changes that would prevent the most common failures.\n"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].priority, "urgent");
  EXPECT_EQ(s[0].change, Json::object());
  EXPECT_EQ(s[1].priority, "medium");
  EXPECT_FALSE(s[1].auto_applicable);
  // One element that is not a mapping spoils the reply.
  reply({{"suggestions", {{{"title", "ok"}}, "text"}}});
  EXPECT_TRUE(architect.suggest_improvements(7).empty());
  // No lessons, or a store that fails: no model call.
  size_t before = sent();
  EXPECT_TRUE(architect.suggest_improvements(99).empty());
  lessons->fail_reads = true;
  EXPECT_TRUE(architect.suggest_improvements(7).empty());
  EXPECT_EQ(sent(), before);
}

TEST_F(Judgements, PromptOptimisationKeepsShortAnswersOut) {
  Json many = Json::array();
  for (int i = 0; i < 20; ++i) many.push_back({{"summary", "s" + std::to_string(i)}});
  fake.claude_says(std::string(100, 'x'));
  EXPECT_EQ(architect.optimize_prompt("dev", std::string(10000, 'p'), many, "more tests"), std::string(10000, 'p'));
  EXPECT_EQ(user(), "## Agent Role: dev\n\n## Current Prompt\n" + std::string(4000, 'p') +
                        "\n\n## Lessons Learned\n- s0\n- s1\n- s2\n- s3\n- s4\n- s5\n- s6\n- s7\n- s8\n- s9\n- s10\n- "
                        "s11\n- s12\n- s13\n- s14\n\n## User Feedback\nmore tests\n\nOptimize this prompt. Incorporate "
                        "the lessons as permanent instructions.");
  fake.claude_says(" " + std::string(100, 'y'));
  EXPECT_EQ(architect.optimize_prompt("dev", "old", Json::array()), " " + std::string(100, 'y'));
  EXPECT_NE(user().find("## Lessons Learned\nNo lessons yet.\n\nOptimize"), std::string::npos);
  fake.reply(FakeProvider::kMessages, 500, "down");
  qov::log::Capture logs;
  EXPECT_EQ(architect.optimize_prompt("dev", "old", Json::array()), "old");
  EXPECT_TRUE(logs.contains("Architect: prompt optimization failed: Architect: no LLM provider available"));
}

TEST_F(Judgements, VerificationNeverCallsAFailedBuildASuccess) {
  const Json ok_results = Json::array({Json{{"agent_name", "Ada"}, {"role", "dev"}, {"response", "done\nall"}}});
  const Json failed_results = Json::array({Json{{"agent_name", "Bo"}, {"role", "qa"}, {"success", false}}});
  // The model says success after a failed build: the build wins.
  reply({{"success", true}});
  auto v = architect.verify_task("Build it", ok_results, Json::array({"a.swift"}), home.path().string(), false);
  EXPECT_EQ(v["success"], false);
  EXPECT_EQ(v.size(), 9u);
  EXPECT_EQ(v["system_error"], false);
  // No JSON, everything fine: nine keys with their defaults.
  fake.claude_says("all good");
  v = architect.verify_task("Build it", ok_results, Json::array(), home.path().string(), true);
  EXPECT_EQ(v.dump(),
            R"({"success":true,"should_retry":false,"retry_instructions":"","issues":[],"missing_files":[],"oracle_fix_prompt":"","system_error":false,"system_fix":"","user_action_required":""})");
  // No provider: the five-key verdict computed from the results.
  fake.reply(FakeProvider::kMessages, 500, "down");
  v = architect.verify_task("Build it", failed_results, Json::array(), home.path().string(), true);
  EXPECT_EQ(v.dump(), R"({"success":false,"should_retry":false,"issues":[],"retry_instructions":"","user_action_required":""})");
  // A disabled architect does not claim success for a failed build either.
  EXPECT_EQ(disabled.verify_task("t", ok_results, Json::array(), "/nowhere", false)["success"], false);
  EXPECT_EQ(disabled.verify_task("t", failed_results, Json::array(), "/nowhere", true)["success"], true);
  // issues without a length, or null: the fallback verdict.
  reply({{"success", true}, {"issues", nullptr}});
  EXPECT_EQ(architect.verify_task("t", ok_results, Json::array(), "/nowhere")["issues"], Json::array());
  reply({{"issues", "twelve chars"}});
  qov::log::Capture logs;
  EXPECT_EQ(architect.verify_task("t", ok_results, Json::array(), "/nowhere")["issues"], "twelve chars");
  EXPECT_TRUE(logs.contains("Architect: task verification — success=True, retry=False, issues=12"));
}

TEST_F(Judgements, VerificationMessage) {
  Json files = Json::array();
  for (int i = 0; i < 45; ++i) files.push_back("f" + std::to_string(i) + ".swift");
  const Json results = Json::array({Json{{"agent_name", "Ada"}, {"role", "dev"}, {"response", std::string(600, 'r')}},
                                    Json{{"agent_name", "Bo"}, {"role", "qa"}, {"success", false}}});
  fake.claude_says("{}");
  architect.verify_task(std::string(5000, 't'), results, files, "/no/such/ws", false);
  std::string first30;
  for (int i = 0; i < 30; ++i) first30 += (i ? ", f" : "f") + std::to_string(i) + ".swift";
  const std::string msg = user();
  EXPECT_TRUE(msg.starts_with("## Task\n" + std::string(3000, 't') + "\n\n## Agent Results\n- Ada"));
  EXPECT_NE(msg.find("- Ada (dev): OK response_preview=" + std::string(500, 'r') + "\n- Bo (qa): FAILED error=\n\n"),
            std::string::npos);
  EXPECT_NE(msg.find("## Files Created\n45 files: " + first30 + "\n\n## File Structure Verification\n"), std::string::npos);
  EXPECT_NE(msg.find("\n\n## Workspace\n/no/such/ws\n\n## Build\nfailed\n\nVerify this task execution:"), std::string::npos);
  EXPECT_TRUE(msg.ends_with("should the whole task be retried?"));
  EXPECT_TRUE(system().starts_with("You are The Architect — the meta-intelligence overseeing the"));
  architect.verify_task("t", Json::array(), Json::array(), "/no/such/ws");
  EXPECT_NE(user().find("## Agent Results\n\n\n## Files Created\n0 files: NONE\n\n"), std::string::npos);
  EXPECT_EQ(qov::testing::error_of([&] { architect.verify_task("t", nullptr, Json::array(), "w"); }),
            "Argument 'all_results' has incorrect type (expected list, got NoneType)");
}

TEST_F(Judgements, SystemFixesAreDescribedNeverClaimedAsApplied) {
  reply({{"prompt_updates", {{{"agent_role", "dev"}, {"instruction", std::string(250, 'i')}},
                             {{"agent_role", "qa"}, {"instruction", ""}}}},
         {"lesson", "check the signing team"},
         {"restart_needed", true}});
  auto r = architect.apply_system_fix("Builds fail on signing", 5);
  EXPECT_EQ(user(), "## System Issue\nBuilds fail on signing\n\nAnalyze and generate fixes.");
  EXPECT_EQ(r["applied"], false);
  EXPECT_EQ(r["proposed"], true);
  EXPECT_EQ(r["fixes"], Json::array({"Prompt update for dev: " + std::string(100, 'i')}));
  EXPECT_EQ(r["restart_needed"], true);
  ASSERT_EQ(lessons->stored.size(), 1u);
  EXPECT_EQ(Json(lessons->stored[0]).dump(),
            R"({"project_id":5,"category":"system_fix","summary":"check the signing team","detail":"Builds fail on signing","source":"architect","severity":"high"})");
  reply({{"prompt_updates", "not a list"}, {"lesson", "lost"}});
  EXPECT_EQ(architect.apply_system_fix("x").dump(), R"({"applied":false,"restart_needed":false})");
  EXPECT_EQ(lessons->stored.size(), 1u);
}

TEST_F(Judgements, CustomPromptsComeFromTheSettingsOnce) {
  auto repo = std::make_shared<MemoryRepo>();
  Architect a("claude", "", repo);
  EXPECT_EQ(a._get_prompt("review"), Architect::DEFAULT_PROMPTS().at("review"));
  EXPECT_EQ(a.stats()["custom_prompts"], Json::array());
  repo->values["architect_prompt_review"] = "Review harder.";
  EXPECT_EQ(a._get_prompt("review"), "Review harder.");
  repo->values["architect_prompt_review"] = "Changed later.";
  EXPECT_EQ(a._get_prompt("review"), "Review harder.");
  EXPECT_EQ(a.stats()["custom_prompts"], Json::array({"review"}));
  EXPECT_EQ(a._get_prompt("verify"), "");
  repo->fail = true;
  EXPECT_EQ(a._get_prompt("suggest"), Architect::DEFAULT_PROMPTS().at("suggest"));
  EXPECT_EQ(Architect::DEFAULT_PROMPTS().size(), 4u);
  EXPECT_EQ(Architect("claude", "", repo).stats().dump(),
            R"({"enabled":true,"provider":"claude","model":"","calls":0,"custom_prompts":[]})");
}

}  // namespace
