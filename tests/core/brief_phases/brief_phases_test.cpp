// The brief phases: the switch, the trigger, the reader of the model's answer, the partition with a model that
// answers, fails or says nothing, and the fixed iOS plan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/brief_phases/brief_phases.h"
#include "lib/log.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"

namespace brief_phases_test {

using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::ScopedEnv;
namespace bp = core::brief_phases;

// Exercises the brief-phase module through one ModuleCalls wrapper, built on first use from
// bp::module() and shared by every test through the function-local static. The free tests call its
// functions directly with positional or keyword arguments: the environment switch, the
// length-and-hint trigger, the reader that pulls a phase list out of a model's reply, and the
// fixed five-phase iOS plan. The Partition fixture drives partition_brief end to end instead. Its
// SetUp clears the shared Model and registers a fake architect function under test.brief_phases,
// which records each [system, user] pair and then either returns the stored answer or throws. Each
// partition test sets model().answer before calling, then reads model().asked and the captured
// log.
const ModuleCalls& calls() {
  static const ModuleCalls c(bp::module());
  return c;
}

// Gathers each phase's title in plan order, so a whole plan's titles can be compared against one
// expected vector in a single assertion.
std::vector<std::string> titles(const Json& phases) {
  std::vector<std::string> out;
  for (const auto& p : phases) out.push_back(p["title"].get<std::string>());
  return out;
}

// Only the exact lowercase words 1, on, true and yes turn the switch on, after surrounding spaces,
// tabs and newlines are trimmed; TRUE, Yes and On, other words, the empty string and an unset
// variable all leave it off.
TEST(BriefPhases, TheSwitchReadsOnlyItsFourWordsExactly) {
  struct Row {
    const char* value;
    bool on;
  };
  const Row rows[] = {{nullptr, false}, {"", false},   {"0", false},     {"off", false}, {"TRUE", false},
                      {"Yes", false},   {"On", false}, {"enabled", false}, {" yes ", true}, {"1", true},
                      {"on", true},     {"true", true}, {"\tyes\n", true}};
  for (const auto& r : rows) {
    // The variable is set for this row only; a nullptr value stands for an unset variable, which
    // the failure message prints as (unset).
    ScopedEnv env("QOV_ENABLE_PARTITIONER", r.value);
    EXPECT_EQ(calls()("is_partitioner_enabled", Json::array()), r.on) << (r.value ? r.value : "(unset)");
  }
}

// Length is counted in characters, not bytes: 1500 ASCII characters trigger and 1499 do not, and
// 1499 two-byte é characters (2998 bytes) stay below the line until one more character makes 1500.
// The hint rows expect PHASE 0, Rewrite From Scratch and a TestFlight mention to trigger, while
// archive repeated in varied casing and phase 10 do not.
TEST(BriefPhases, TheTriggerCountsLengthInCharactersAndDistinctHints) {
  struct Row {
    std::string brief;
    bool yes;
  };
  const std::string e_acute = "\xc3\xa9";  // one character, two bytes
  std::string wide;
  for (int i = 0; i < 1499; ++i) wide += e_acute;
  const Row rows[] = {
      {"", false},
      {"   \n\t ", false},
      {std::string(1500, 'x'), true},
      {std::string(1499, 'x'), false},
      {wide, false},  // 2998 bytes but 1499 characters
      {wide + "x", true},
      {"Start with PHASE 0: the Scaffold.", true},
      {"archive archive archived ARCHIVE", false},
      {"Rewrite From Scratch please", true},
      {"An app for girls, shipped on TestFlight", true},
      {"phase 10 only", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(calls()("should_partition_brief", Json::array({r.brief})), r.yes) << r.brief.substr(0, 40);
    // The same brief with a keyword project_type of null, ios or web must give the same answer as
    // the positional call, so the type plays no part in the trigger.
    for (const Json& type : {Json(nullptr), Json("ios"), Json("web")}) {
      EXPECT_EQ(calls()("should_partition_brief", Json{{"brief", r.brief}, {"project_type", type}}), r.yes);
    }
  }
}

TEST(BriefPhases, ARecordWithTitleAndDescriptionHasTheDefaults) {
  // Built from only a title and a description, a phase takes empty roles, depends_on and
  // must_contain, compile as verify_type and standard as model_tier; comparing dumps checks the
  // serialized text, not just equal values.
  Json p = calls()("BriefPhase", Json::array({"Phase 0 — Scaffold", "Make it"}));
  Json d = calls()("as_dict", Json::array({p}));
  EXPECT_EQ(d.dump(), Json({{"title", "Phase 0 — Scaffold"},
                            {"description", "Make it"},
                            {"roles", Json::array()},
                            {"verify_type", "compile"},
                            {"depends_on", Json::array()},
                            {"must_contain", Json::array()},
                            {"model_tier", "standard"}})
                          .dump());
}

// The span from the first { to the last } is parsed, so prose and a json code fence around the
// object are ignored and the one phase inside comes back.
TEST(BriefPhases, TheReaderTakesTheJsonBetweenTheOutermostBraces) {
  const std::string one = R"({"phases": [{"title": "Phase 0 — Scaffold", "description": "Create the app."}]})";
  EXPECT_EQ(calls()("_parse_phases_json", Json::array({"Here is the plan:\n```json\n" + one + "\n```\nGood luck."}))
                .size(),
            1u);
  // Each of these gives an empty list: no text or no braces; a stray } after the object, which
  // stretches the span past valid JSON; a } before the first {; phases that is an object or
  // missing; a bare array, whose span runs from its first object's { to the last object's } and so
  // is not one JSON value; and entries that are a number, a string, null and a phase with only a
  // blank description.
  for (const std::string& raw : {std::string(""), std::string("no braces at all"), one + " that is all }",
                                std::string("} {"), std::string(R"({"phases": {}})"), std::string(R"({"plan": []})"),
                                std::string(R"([{"title": "a", "description": "b"}, {"title": "c", "description": "d"}])"),
                                std::string(R"({"phases": [1, "x", null, {"description": "   "}]})")}) {
    EXPECT_EQ(calls()("_parse_phases_json", Json::array({raw})), Json::array()) << raw;
  }
}

// Fields are cleaned one by one: list fields keep only usable items, text is trimmed and cut to
// length, and tiers are normalized. Default titles use a phase's input position, so the skipped
// second entry still counts, and six of the seven entries come back.
TEST(BriefPhases, TheReaderBoundsAndCleansEachField) {
  const Json answer = {
      {"phases",
       Json::array({
           Json{{"description", "scaffold"}, {"roles", {"ios_developer", 3, "tester"}}},
           Json{{"title", ""}, {"description", "   "}},  // skipped, but keeps its position
           Json{{"title", std::string(130, 't')},
                {"description", nullptr},
                {"verify_type", std::string(40, 'v')},
                {"must_contain", Json::array()},
                {"must_have", {"CIFilter"}},
                {"model_tier", "Flagship"}},
           Json{{"description", "views"},
                {"depends_on", {0, 5, -1, 2.5, "1", 2, 2}},
                {"must_contain", "  PhotosPicker  "},
                {"complexity", " High "}},
           Json{{"description", "more"},
                {"depends_on", {true, false}},
                {"must_contain", {" ", 7, "A", "B"}},
                {"model_tier", ""},
                {"complexity", "hard"},
                {"roles", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}}},
           Json{{"description", "last"}, {"model_tier", "light"}, {"depends_on", "0"}, {"roles", "ios_developer"}},
           Json{{"description", "tier not text"}, {"model_tier", 3}},
       })}};
  Json got = calls()("_parse_phases_json", Json::array({"Plan: " + answer.dump()}));
  ASSERT_EQ(got.size(), 6u);
  // No title gives Phase plus the input position; the number 3 in roles is dropped, and the two
  // strings keep their order.
  EXPECT_EQ(got[0]["title"], "Phase 0");
  EXPECT_EQ(got[0]["roles"], (Json{"ios_developer", "tester"}));
  // A 130-character title is cut to 120, and input position 2 lands at output 1 because input 1,
  // with an empty title and blank description, was dropped.
  EXPECT_EQ(got[1]["title"], std::string(120, 't'));
  EXPECT_EQ(got[1]["description"], "None");  // a null description is text, not a skip
  // verify_type is cut to 32 characters, an empty must_contain falls back to must_have, and the
  // tier Flagship is lowercased.
  EXPECT_EQ(got[1]["verify_type"], std::string(32, 'v'));
  EXPECT_EQ(got[1]["must_contain"], (Json{"CIFilter"}));
  EXPECT_EQ(got[1]["model_tier"], "flagship");
  // Phase 3, not Phase 2: the default title follows the input position, which still counts the
  // skipped entry.
  EXPECT_EQ(got[2]["title"], "Phase 3");
  EXPECT_EQ(got[2]["verify_type"], "compile");
  // From 0, 5, -1, 2.5, "1", 2, 2 only 0 and the two 2s stay: 5 and -1 go, as do the fraction and
  // the string, and the repeat is not removed.
  EXPECT_EQ(got[2]["depends_on"], (Json{0, 2, 2}));
  // A single string is trimmed and wrapped into a one-item list.
  EXPECT_EQ(got[2]["must_contain"], (Json{"PhotosPicker"}));
  // With no model_tier, complexity " High " is trimmed, matched regardless of case and gives
  // heavy.
  EXPECT_EQ(got[2]["model_tier"], "heavy");
  // true and false become 1 and 0, in their original order.
  EXPECT_EQ(got[3]["depends_on"], (Json{1, 0}));
  EXPECT_EQ(got[3]["must_contain"], (Json{"A", "B"}));
  // Blank and non-string must_contain items go; an empty model_tier also falls back to complexity,
  // where hard gives heavy; nine roles are cut to eight.
  EXPECT_EQ(got[3]["model_tier"], "heavy");
  EXPECT_EQ(got[3]["roles"].size(), 8u);
  // The unknown tier light becomes standard; a string depends_on and a string roles both become
  // empty lists, unlike must_contain, which wraps a string.
  EXPECT_EQ(got[4]["model_tier"], "standard");
  EXPECT_EQ(got[4]["depends_on"], Json::array());
  EXPECT_EQ(got[4]["roles"], Json::array());
  // A tier that is not text also becomes standard.
  EXPECT_EQ(got[5]["model_tier"], "standard");
}

// The five phases keep their own roles when the pool is empty; otherwise every role comes from the
// pool, and a one-role pool puts that role on all five phases.
TEST(BriefPhases, TheRulePlanFitsItsRolesToThePool) {
  using R = std::vector<std::vector<std::string>>;
  struct Row {
    std::vector<std::string> available;
    R roles;
  };
  const Row rows[] = {
      {{},
       {{"ios_developer"},
        {"ios_developer", "database_engineer"},
        {"ios_developer", "mobile_designer"},
        {"ios_developer", "mobile_designer"},
        {"ios_developer", "tester", "devops"}}},
      {{"frontend", "backend"},
       {{"frontend"}, {"frontend", "backend"}, {"frontend", "backend"}, {"frontend", "backend"}, {"frontend"}}},
      {{"designer"}, {{"designer"}, {"designer"}, {"designer"}, {"designer"}, {"designer"}}},
      {{"database_developer", "devops"},
       {{"database_developer"},
        {"database_developer"},
        {"database_developer", "devops"},
        {"database_developer", "devops"},
        {"devops"}}},
  };
  for (const auto& r : rows) {
    // A null project_type still yields the plan, as the next test shows for other iOS spellings.
    Json plan = calls()("_rule_based_partition", Json::array({nullptr, r.available}));
    ASSERT_EQ(plan.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(plan[i]["roles"], Json(r.roles[i])) << i;
  }
}

TEST(BriefPhases, TheRulePlanIsForIosOnly) {
  // Null, empty, ios_app, iOS, a mention of Xcode and ios_game all count as iOS, while web,
  // android and macos below get an empty plan.
  for (const Json& type : {Json(nullptr), Json(""), Json("ios_app"), Json("iOS"), Json("an Xcode project"),
                           Json("ios_game")}) {
    Json plan = calls()("_rule_based_partition", Json{{"project_type", type}, {"available_roles", Json::array()}});
    ASSERT_EQ(plan.size(), 5u) << type;
    EXPECT_EQ(titles(plan), (std::vector<std::string>{"Phase 0 — Scaffold", "Phase 1 — Database",
                                                      "Phase 2 — Core features", "Phase 3 — Aux views + Paywall",
                                                      "Phase 4 — Polish + ship"}));
    // Only the core-features phase carries must_contain and the heavy tier, and only the last
    // phase verifies by archive instead of compile.
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(plan[i]["must_contain"].empty(), i != 2);
      EXPECT_EQ(plan[i]["model_tier"], i == 2 ? "heavy" : "standard");
      EXPECT_EQ(plan[i]["verify_type"], i == 4 ? "archive" : "compile");
    }
    // Core features depend on the scaffold and database phases, indices 0 and 1.
    EXPECT_EQ(plan[2]["depends_on"], (Json{0, 1}));
  }
  for (const Json& type : {Json("web"), Json("android"), Json("macos")}) {
    EXPECT_EQ(calls()("_rule_based_partition", Json::array({type, Json::array()})), Json::array()) << type;
  }
}

// No phase text may contain .. or name altool; the database phase names the supabase/migrations/
// folder and the polish phase ends with an xcodebuild archive check.
TEST(BriefPhases, ThePlanKeepsAgentsInsideTheProject) {
  for (auto text : {bp::_IOS_SCAFFOLD_DESC, bp::_IOS_DB_DESC, bp::_IOS_CORE_DESC, bp::_IOS_AUX_DESC,
                    bp::_IOS_POLISH_DESC}) {
    EXPECT_EQ(std::string(text).find(".."), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find("altool"), std::string::npos) << text;
  }
  EXPECT_NE(std::string(bp::_IOS_DB_DESC).find("`supabase/migrations/`"), std::string::npos);
  EXPECT_TRUE(std::string(bp::_IOS_POLISH_DESC).ends_with("Verify: `xcodebuild archive` PASS."));
}

// ---- the partition with a model -----------------------------------------------------------------------------

struct Model {
  std::vector<Json> asked;  // [system, user] of each call
  Json answer = "";         // a text, or an object {"raise": message}
};
// One Model per process, reached both by the registered fake and by the test bodies.
Model& model() {
  static Model m;
  return m;
}

class Partition : public ::testing::Test {
 protected:
  // Resetting the shared Model first keeps answers and recorded calls from leaking between tests.
  void SetUp() override {
    model() = Model{};
    // The fake is registered under test.brief_phases and architect, the names partition() hands
    // over as call_llm_fn.
    sdk::Registry::instance().add("test.brief_phases", "architect", [](const sdk::Args& a) -> Json {
      model().asked.push_back(a.positional);
      // An object answer makes the fake throw with its raise text, so the failed-call path runs;
      // any other value, a string or the number 42, is returned unchanged.
      if (model().answer.is_object()) throw py::RuntimeError(model().answer["raise"].get<std::string>());
      return model().answer;
    });
  }
  // Passes every argument by keyword, with call_llm_fn as a module and function name that
  // partition_brief looks up in the registry.
  Json partition(const Json& brief, const Json& type, const Json& roles) {
    return calls()("partition_brief",
                   Json{{"brief", brief},
                        {"project_type", type},
                        {"available_roles", roles},
                        {"call_llm_fn", {{"module", "test.brief_phases"}, {"function", "architect"}}}});
  }
};

// The reply has prose before the JSON, so the brace span is what finds the phases.
TEST_F(Partition, TheModelsPhasesComeBackWithRolesFitted) {
  model().answer = "Sure.\n" + Json{{"phases", Json::array({
                                                   Json{{"title", "Phase 0 — Scaffold"},
                                                        {"description", "Create files."},
                                                        {"roles", {"ios_developer", "designer"}}},
                                                   Json{{"title", "Phase 1 — Editor"},
                                                        {"description", "Filters."},
                                                        {"roles", {"designer"}}},
                                               })}}
                                       .dump();
  qov::log::Capture logs;
  // With a pool of ios_developer and tester, designer falls outside it: phase 0 keeps just
  // ios_developer, and phase 1, left with no pooled role, also gets ios_developer.
  Json got = partition("  Build a photo app.  ", "ios", Json{"ios_developer", "tester"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["roles"], (Json{"ios_developer"}));
  EXPECT_EQ(got[1]["roles"], (Json{"ios_developer"}));
  // One INFO line reports the phase count and the titles.
  EXPECT_TRUE(logs.contains(
      "INFO qov.brief_phases: Faz B: partitioned brief into 2 phases: ['Phase 0 — Scaffold', 'Phase 1 — Editor']"));
  ASSERT_EQ(model().asked.size(), 1u);
  // The model is asked exactly once, with the module's fixed system prompt and a user message
  // joining the type, the comma-separated roles and the trimmed brief between --- lines.
  EXPECT_EQ(model().asked[0][0], bp::_PARTITION_SYSTEM());
  EXPECT_EQ(model().asked[0][1],
            "Project type: ios\nAvailable roles: ios_developer, tester\n\nBrief:\n---\nBuild a photo app.\n---\n\n"
            "Emit the JSON phase list.");
}

TEST_F(Partition, WithoutRolesOrTypeTheMessageSaysSoAndRolesStay) {
  model().answer = R"({"phases": [{"description": "x", "roles": ["designer"]}]})";
  // A 10000-character brief, trimmed of its padding, is cut to its first 8000 characters, all b,
  // so none of the trailing c characters reach the model.
  const std::string brief = std::string(9000, 'b') + std::string(1000, 'c');
  Json got = partition("  " + brief + "  ", nullptr, Json::array());
  ASSERT_EQ(got.size(), 1u);
  // With no pool, the model's roles are kept as given.
  EXPECT_EQ(got[0]["roles"], (Json{"designer"}));
  // A null type reads as unknown and an empty pool as (unknown).
  EXPECT_EQ(model().asked[0][1], "Project type: unknown\nAvailable roles: (unknown)\n\nBrief:\n---\n" +
                                     std::string(8000, 'b') + "\n---\n\nEmit the JSON phase list.");
  // Braces in the brief stay as they are.
  partition("{roles} and {brief}", "", Json::array());
  EXPECT_NE(model().asked[1][1].get<std::string>().find("---\n{roles} and {brief}\n---"), std::string::npos);
}

// Each failure returns an empty list and logs exactly one warning: a thrown error quotes its
// message, a non-string answer is reported as a failed call naming its type, and empty text or a
// reply whose braces span no valid JSON counts as no valid phases.
TEST_F(Partition, AFailedOrEmptyAnswerRunsTheBriefInOnePass) {
  struct Row {
    Json answer;
    std::string warning;
  };
  const Row rows[] = {
      {Json{{"raise", "provider down"}},
       "WARNING qov.brief_phases: Faz B: Architect partition LLM call failed (provider down) \u2014 running the brief "
       "in one pass"},
      {"", "WARNING qov.brief_phases: Faz B: Architect returned no valid phases \u2014 running the brief in one pass"},
      {R"({"phases": [{"description": "x"}]} and a stray })",
       "WARNING qov.brief_phases: Faz B: Architect returned no valid phases \u2014 running the brief in one pass"},
      {42, "WARNING qov.brief_phases: Faz B: Architect partition LLM call failed (call_llm_fn answered int, not the "
           "model's text) \u2014 running the brief in one pass"},
  };
  for (const auto& r : rows) {
    model().answer = r.answer;
    qov::log::Capture logs;
    // An iOS brief too: the fixed photo-editor plan is not forced onto it.
    EXPECT_EQ(partition("Build a habit tracker.", "ios", Json::array()), Json::array()) << r.answer;
    EXPECT_EQ(logs.lines(), std::vector<std::string>{r.warning});
  }
  EXPECT_EQ(model().asked.size(), 4u);  // one call each, nothing retried
}

// partition_brief is called directly with a C++ callable and a stop token; because stop is
// requested before the callable throws, the error surfaces as bp::Stopped instead of the one-pass
// warning and an empty list.
TEST_F(Partition, AStoppedCallerIsNotAFailedModel) {
  std::stop_source stop;
  bool called = false;
  bp::CallLlm fn = [&](const std::string&, const std::string&) -> std::string {
    called = true;
    stop.request_stop();
    throw std::runtime_error("aborted");
  };
  EXPECT_THROW(bp::partition_brief("b", "ios", {}, fn, stop.get_token()), bp::Stopped);
  // Confirms that the throw came from inside the model call.
  EXPECT_TRUE(called);
}

// A bare string for call_llm_fn is a type error, but a well-formed name that nothing registered is
// not: it gives an empty list and a log line naming module.function.
TEST_F(Partition, TheModelCallMustNameARegisteredFunction) {
  EXPECT_NE(calls()
                .type_error("partition_brief", Json::array({"b", "ios", Json::array(), "architect"}))
                .find("call_llm_fn must name a registered function"),
            std::string::npos);
  qov::log::Capture logs;
  Json got = calls()("partition_brief", Json::array({"b", "ios", Json::array(),
                                                     Json{{"module", "test.nowhere"}, {"function", "f"}}}));
  EXPECT_EQ(got, Json::array());
  EXPECT_TRUE(logs.contains("call_llm_fn test.nowhere.f is not registered"));
}

}  // namespace brief_phases_test
