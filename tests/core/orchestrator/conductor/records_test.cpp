// The conductor's vocabulary: role phases, gates, the provider order, the marker expressions and the records.
#include <gtest/gtest.h>

#include "core/orchestrator/conductor/conductor.h"
#include "core/orchestrator/conductor/internal.h"
#include "core/prompt_assembly/prompt_assembly.h"
#include "lib/py/re.h"
#include "lib/py/str.h"

namespace core::orchestrator::conductor {
namespace {

// A role's phase is found by lowering its case only. "QA" and "BACKEND_DEVELOPER" match, but a
// trailing blank, a space or a hyphen does not. Null, empty and unknown roles all get 99.
TEST(ConductorRoles, PhaseOfARole) {
  struct Case {
    std::optional<std::string> role;
    int64_t phase;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 99},        {"", 99},          {"Backend Developer", 99}, {"designer ", 99},
      {"backend-developer", 99}, {"QA", 6},         {"BACKEND_DEVELOPER", 3},  {"product_manager", 0},
      {"architect", 1},          {"3d_artist", 2},  {"devops", 4},             {"writer", 5},
      {"code_reviewer", 6},      {"made_up", 99},
  };
  for (const auto& c : cases) EXPECT_EQ(phase_of(c.role), c.phase) << c.role.value_or("<none>");
  EXPECT_EQ(ROLE_PRIORITY.size(), 46u);
}

// Roles the prompt builder has instructions for run in their work's phase, never after review.
TEST(ConductorRoles, EveryRoleWithInstructionsHasAPhaseBeforeOrAtReview) {
  // Every role that has instructions maps to a phase no later than 6, the review phase.
  for (auto role : core::prompt_assembly::ROLE_IDS) {
    EXPECT_LE(phase_of(std::string(role)), 6) << role;
  }
  // Roles from the separate work table, matched without regard to case, as "Scrum_Master" shows.
  const std::vector<std::pair<std::string, int64_t>> work = {
      {"unity_developer", 3},   {"godot_developer", 3}, {"ui_developer", 3},      {"sound_designer", 2},
      {"technical_artist", 2},  {"devops_engineer", 4}, {"database_engineer", 4}, {"app_store_manager", 5},
      {"marketing_manager", 5}, {"business_analyst", 1}, {"solution_architect", 1}, {"Scrum_Master", 0},
  };
  for (const auto& [role, phase] : work) EXPECT_EQ(phase_of(role), phase) << role;
  // The table of the ordinary roles stays as it is.
  for (const auto& [role, phase] : work_phase_rows()) EXPECT_EQ(ROLE_PRIORITY.count(role), 0u) << role;
}

// Only phases 2, 3 and 4 are followed by a named gate; every other phase has none.
TEST(ConductorRoles, GatesFollowOnlyPhasesTwoToFour) {
  EXPECT_EQ(PHASE_GATES, (std::map<int64_t, std::string>{
                             {2, "design_review"}, {3, "code_review"}, {4, "deploy_approval"}}));
  for (int64_t phase : {0, 1, 5, 6, 99}) EXPECT_EQ(PHASE_GATES.count(phase), 0u);
}

// The value is split on commas, each item is trimmed and empty items are dropped; case and
// duplicates are kept. The default order applies only when the whole value is blank, so " , "
// gives an empty list.
TEST(ConductorRoles, FallbackOrderFromTheEnvironmentValue) {
  using V = std::vector<std::string>;
  const V dflt = {"claude", "openrouter", "openai", "ollama"};
  EXPECT_EQ(fallback_order_from(" openai , ,Claude "), (V{"openai", "Claude"}));
  EXPECT_EQ(fallback_order_from(" , "), V{});
  EXPECT_EQ(fallback_order_from(""), dflt);
  EXPECT_EQ(fallback_order_from(" \t "), dflt);
  EXPECT_EQ(fallback_order_from("ollama,ollama"), (V{"ollama", "ollama"}));
}

// Raw groups before any trimming: leading blanks are skipped but trailing ones stay in the
// payload. The payload ends at the first "]" and needs at least one character. The keyword is
// case-sensitive and the colon must follow it directly.
TEST(ConductorMarkers, PatternGroupsBeforeTrimming) {
  struct Case {
    const char* pattern;
    std::string text;
    bool found;
    std::string name, payload;
  };
  const std::vector<Case> cases = {
      {INVOKE_PATTERN, "[INVOKE: Designer  |  redo the logo ]", true, "Designer", "redo the logo "},
      {INVOKE_PATTERN, "[INVOKE: Designer | use [brackets] here]", true, "Designer", "use [brackets"},
      {INVOKE_PATTERN, "[INVOKE: Bob | fix a | b]", true, "Bob", "fix a | b"},
      {INVOKE_PATTERN, "[INVOKE:\nBob\n|\nline one\nline two\n]", true, "Bob", "line one\nline two\n"},
      {INVOKE_PATTERN, "[INVOKE: Bob | ]", true, "Bob", " "},
      {INVOKE_PATTERN, "[INVOKE: Bob |]", false, "", ""},
      {INVOKE_PATTERN, "[invoke: Bob | again]", false, "", ""},
      {INVOKE_PATTERN, "[INVOKE : Bob | again]", false, "", ""},
      {INVOKE_PATTERN, "[INVOKE: Bob again]", false, "", ""},
      {INVOKE_PATTERN, "[INVOKE: Bob | again", false, "", ""},
      {DELEGATE_PATTERN, "x [DELEGATE: Ana | write tests] y", true, "Ana", "write tests"},
      {REPLY_PATTERN, "[REPLY: Dana | done, see the file list]", true, "Dana", "done, see the file list"},
      {REPLY_PATTERN, "[DELEGATE: Dana | no]", false, "", ""},
  };
  for (const auto& c : cases) {
    // DOTALL lets the payload cross newlines, as the multi-line case needs.
    auto m = py::re::compile(c.pattern, py::re::DOTALL).search(c.text);
    ASSERT_EQ(m.has_value(), c.found) << c.text;
    if (!m) continue;
    EXPECT_EQ(m->group(1), c.name) << c.text;
    EXPECT_EQ(m->group(2), c.payload) << c.text;
  }
}

// Builds a result with the given fields and leaves every other field at its default.
AgentResult result(std::string name, std::string role, std::string response, bool success,
                   std::vector<std::string> files = {}) {
  AgentResult r;
  r.agent_name = std::move(name);
  r.role = std::move(role);
  r.response = std::move(response);
  r.success = success;
  r.file_results = std::move(files);
  return r;
}

// all_responses skips failed results, while all_file_results gathers files from every result,
// failed ones included.
TEST(ConductorRecords, PhaseResultViews) {
  PhaseResult all_failed{1, {result("A", "qa", "x", false, {"a.txt"}), result("B", "qa", "y", false, {"b.txt"})}};
  EXPECT_TRUE(all_failed.all_responses().empty());
  EXPECT_EQ(all_failed.all_file_results(), (std::vector<std::string>{"a.txt", "b.txt"}));

  // Responses are cut by characters, not bytes.
  const std::string long_text = py::replace(std::string(12001, 'x'), "x", "é");
  const std::string exact_text = py::replace(std::string(12000, 'x'), "x", "é");
  PhaseResult p{3, {result("A", "developer", long_text, true), result("B", "qa", "skip", false),
                    result("C", "writer", exact_text, true)}};
  auto responses = p.all_responses();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0], "**A (developer):**\n" + py::cut(long_text, 12000));
  EXPECT_EQ(py::len(responses[0]), std::string("**A (developer):**\n").size() + 12000);
  EXPECT_EQ(responses[1], "**C (writer):**\n" + exact_text);

  // Views are computed afresh: a change to the record shows at the next read.
  p.results[1].success = true;
  // Flipping B to success brings its "skip" response in, giving 3.
  EXPECT_EQ(p.all_responses().size(), 3u);
}

// Requests are gathered from every result in result order, failed ones included.
TEST(ConductorRecords, MarkerRequestsGatherAcrossResultsFailedIncluded) {
  Agent bob{2, "Bob", "qa", std::nullopt, Json::object()};
  AgentResult a = result("A", "developer", "r", true);
  a.reinvoke_requests = {{bob, "bob", "again"}};
  AgentResult b = result("B", "developer", "r", false);
  b.reinvoke_requests = {{bob, "Bob", "once more"}};
  b.delegate_requests = {{bob, "Bob", "write tests", 1}};
  PhaseResult p{3, {a, b}};
  ASSERT_EQ(p.all_reinvocations().size(), 2u);
  EXPECT_EQ(p.all_reinvocations()[1].reason, "once more");
  ASSERT_EQ(p.all_delegations().size(), 1u);
  EXPECT_EQ(p.all_delegations()[0].task, "write tests");
}

TEST(ConductorRecords, JsonFormsRoundTrip) {
  // A null role reads as no role. Keys the record does not name, such as llm_model, are kept and
  // written back.
  Json stored = {{"id", 4}, {"name", "Ana"}, {"role", nullptr}, {"llm_provider", "openai"}, {"llm_model", "gpt"}};
  Agent a = stored.get<Agent>();
  EXPECT_EQ(a.id, 4);
  EXPECT_FALSE(a.role.has_value());
  EXPECT_EQ(a.llm_provider, "openai");
  EXPECT_EQ(Json(a)["llm_model"], "gpt");  // the rest of the stored member travels with it

  AgentResult r = result("Ana", "qa", "ok", true, {"f"});
  r.agent_id = 4;
  r.error = "e";
  r.reinvoke_requests = {{a, "ana", "why"}};
  Json j = r;
  // Serialization follows field order, starting with agent_id.
  EXPECT_EQ(j.begin().key(), "agent_id");
  EXPECT_EQ(j["reinvoke_requests"][0]["agent"]["name"], "Ana");
  EXPECT_EQ(j.get<AgentResult>(), r);

  // A default result is a success with a null error and build result, and zero duration written as
  // 0.0.
  EXPECT_EQ(Json(AgentResult{}).dump(),
            R"({"agent_id":0,"agent_name":"","role":"","response":"","file_results":[],"duration_ms":0.0,)"
            R"("success":true,"error":null,"build_result":null,"reinvoke_requests":[],"delegate_requests":[]})");
}

}  // namespace
}  // namespace core::orchestrator::conductor
