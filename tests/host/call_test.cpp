/*
 * Runs host::call_function and host::call_main against a registry of small lambdas and, in the
 * CallModules tests, against the real functions that host::Modules registers. call_function
 * returns an outcome with an ok flag and a JSON value; on failure the value is {"error": {"type",
 * "message", ...}}, with more fields for HTTP, feature-status and paid-step errors. call_main
 * wraps this as a command: one JSON line on out and an exit code per call, or, with --batch, one
 * answer per non-blank input line. The fixture's counter lives as long as the test, so calls made
 * in one batch share it.
 */
#include "host/call.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/feature_status/feature_status.h"
#include "core/gamedev/action_rpg_pack/action_rpg_pack.h"
#include "host/hub.h"
#include "host/modules.h"
#include "sdk/http_exception.h"
#include "lib/py/errors.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

using qov::Json;

// Each test gets a fresh registry and counter, so demo.state.bump returns 1 on its first call in
// every test.
class CallTest : public ::testing::Test {
 protected:
  CallTest() {
    // add needs a first argument named a, given by position or keyword, and takes an optional b
    // that defaults to 1: [2, 3] gives 5 and {"a": 2} gives 2 + 1 = 3.
    registry_.add("demo.math", "add", [](const sdk::Args& a) {
      return Json(a.require(0, "a", "add").get<int64_t>() + a.get(1, "b", 1).get<int64_t>());
    });
    // _norm returns the number of positional arguments, which shows that a leading-underscore
    // function can be reached and which arguments reached it: [1, 2, 3] gives 3, and a command
    // line with no argument text gives 0.
    registry_.add("demo.math", "_norm", [](const sdk::Args& a) { return Json(a.positional.size()); });
    // This and the next three functions each throw one exception kind. The expectations below show
    // the mapping: ValueError keeps its name, HTTPException adds status_code and detail,
    // FeatureUnavailable also adds key, and PaidStepFailed is reported as RuntimeError together
    // with its cost.
    registry_.add("demo.math", "fail", [](const sdk::Args&) -> Json { throw py::ValueError("no good"); });
    registry_.add("demo.math", "gated", [](const sdk::Args&) -> Json {
      throw sdk::HTTPException(501, "Needs the phone service.");
    });
    registry_.add("demo.math", "soon", [](const sdk::Args&) -> Json {
      throw core::feature_status::FeatureUnavailable("voice", 501, "Voice calls are coming soon.");
    });
    registry_.add("demo.math", "paid", [](const sdk::Args&) -> Json {
      throw core::gamedev::action_rpg_pack::PaidStepFailed("ui: no", Json{{"steps", Json::array()}, {"usd", 0.0}});
    });
    // Given [1], reading the number as a string fails inside the function, and the case expects a
    // TypeError, not a crash of the caller.
    registry_.add("demo.math", "misuse", [](const sdk::Args& a) { return Json(a.positional[0].get<std::string>()); });
    // Captures the fixture, so every call through any entry point in the same test bumps the same
    // counter.
    registry_.add("demo.state", "bump", [this](const sdk::Args&) { return Json(++counter_); });
  }
  sdk::Registry registry_;
  int counter_ = 0;
};

TEST_F(CallTest, ResultsAndErrorsByCase) {
  struct Case {
    std::string module, function;
    Json args;
    bool ok;
    Json value;  // the result, or the error's type
  };
  // A null argument to add supplies no a, and a bare string is neither a list nor an object; both
  // cases end as TypeError. An unknown function gives AttributeError and an unknown module gives
  // ModuleNotFoundError.
  const std::vector<Case> cases = {
      {"demo.math", "add", Json::array({2, 3}), true, 5},
      {"demo.math", "add", Json{{"a", 2}}, true, 3},
      {"demo.math", "add", nullptr, false, "TypeError"},
      {"demo.math", "add", "text", false, "TypeError"},
      {"demo.math", "_norm", Json::array({1, 2, 3}), true, 3},
      {"demo.math", "fail", nullptr, false, "ValueError"},
      {"demo.math", "gated", nullptr, false, "HTTPException"},
      {"demo.math", "misuse", Json::array({1}), false, "TypeError"},
      {"demo.math", "nothing", nullptr, false, "AttributeError"},
      {"no.such", "f", Json::array(), false, "ModuleNotFoundError"},
  };
  // The loop checks only each error's type and that its message is a string; the extra fields are
  // checked after the loop.
  for (const auto& c : cases) {
    auto o = host::call_function(registry_, c.module, c.function, c.args);
    EXPECT_EQ(o.ok, c.ok) << c.module << "." << c.function << " " << o.value.dump();
    if (c.ok) {
      EXPECT_EQ(o.value, c.value) << c.function;
    } else {
      EXPECT_EQ(o.value["error"]["type"], c.value) << c.function << " " << o.value.dump();
      EXPECT_TRUE(o.value["error"]["message"].is_string());
    }
  }
  // status_code and detail carry the HTTPException's code and text.
  auto gated = host::call_function(registry_, "demo.math", "gated", nullptr);
  EXPECT_EQ(gated.value["error"]["status_code"], 501);
  EXPECT_EQ(gated.value["error"]["detail"], "Needs the phone service.");
  // Comparing dump() strings fixes the key order as well as the values: type and message first,
  // then key, status_code and detail. Here message and detail hold the same text.
  EXPECT_EQ(host::call_function(registry_, "demo.math", "soon", nullptr).value.dump(),
            R"({"error":{"type":"FeatureUnavailable","message":"Voice calls are coming soon.","key":"voice",)"
            R"("status_code":501,"detail":"Voice calls are coming soon."}})");
  EXPECT_EQ(host::call_function(registry_, "no.such", "f", Json::array()).value.dump(),
            R"({"error":{"type":"ModuleNotFoundError","message":"No module named 'no.such'"}})");
  // A paid step that failed says what was already paid.
  EXPECT_EQ(host::call_function(registry_, "demo.math", "paid", nullptr).value.dump(),
            R"({"error":{"type":"RuntimeError","message":"ui: no","cost":{"steps":[],"usd":0.0}}})");
}

// Exit codes: 0 prints the result, 1 prints the error object, and 2 (too few arguments) prints
// nothing on out.
TEST_F(CallTest, SingleCallPrintsOneLineAndExitCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
  // Unparsable argument text such as "[1," is answered as a ValueError with a fixed message and
  // exit code 1, and the function is never reached.
  const std::vector<Case> cases = {
      {{"demo.math", "add", "[40, 2]"}, 0, "42\n"},
      {{"demo.math", "add", R"({"a": 1, "b": 1})"}, 0, "2\n"},
      {{"demo.math", "_norm"}, 0, "0\n"},
      {{"demo.math", "fail", "[]"}, 1, R"({"error":{"type":"ValueError","message":"no good"}})" "\n"},
      {{"demo.math", "add", "[1,"}, 1, R"({"error":{"type":"ValueError","message":"the arguments are not valid JSON"}})" "\n"},
      {{"demo.math"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(host::call_main(registry_, c.args, in, out, err), c.code) << c.args[0];
    EXPECT_EQ(out.str(), c.out);
  }
}

// Seven input lines give six answers, because the blank line is skipped. "not json" and the
// request with no module each get a ValueError line. The batch goes on past failures and still
// exits 0, and the two bump lines return 1 and then 2 from the shared counter.
TEST_F(CallTest, BatchKeepsStateAndAnswersEveryLine) {
  std::istringstream in(
      R"({"module": "demo.state", "function": "bump", "args": []})" "\n"
      "\n"
      R"({"module": "demo.state", "function": "bump"})" "\n"
      "not json\n"
      R"({"module": "demo.math", "function": "fail", "args": {}})" "\n"
      R"({"function": "bump"})" "\n"
      R"({"module": "demo.math", "function": "add", "args": [1, 2]})" "\n");
  std::ostringstream out, err;
  EXPECT_EQ(host::call_main(registry_, {"--batch"}, in, out, err), 0);
  std::vector<std::string> lines;
  std::istringstream got(out.str());
  for (std::string l; std::getline(got, l);) lines.push_back(l);
  // 7 lines minus the blank one = 6 answers, in input order.
  ASSERT_EQ(lines.size(), 6u) << out.str();
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], "2");
  EXPECT_EQ(Json::parse(lines[2])["error"]["type"], "ValueError");
  EXPECT_EQ(lines[3], R"({"error":{"type":"ValueError","message":"no good"}})");
  // The request with only a function name is refused as a ValueError, not as a missing module.
  EXPECT_EQ(Json::parse(lines[4])["error"]["type"], "ValueError");
  EXPECT_EQ(lines[5], "3");
}

// 7800000000000000.0 and 1.0 keep their ".0" and no exponent, while 2e23 is written as 2e+23. The
// batch output must match the single-call output byte for byte.
TEST_F(CallTest, ResultsWriteFloatsAsPython) {
  registry_.add("demo.math", "floats", [](const sdk::Args&) {
    return Json{{"big", 7800000000000000.0}, {"huge", 2e23}, {"small", 2.5040219985038e-11}, {"one", 1.0}};
  });
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(host::call_main(registry_, {"demo.math", "floats"}, in, out, err), 0);
  EXPECT_EQ(out.str(), R"({"big":7800000000000000.0,"huge":2e+23,"small":2.5040219985038e-11,"one":1.0})" "\n");
  std::istringstream lines(R"({"module": "demo.math", "function": "floats"})" "\n");
  std::ostringstream batch_out;
  EXPECT_EQ(host::call_main(registry_, {"--batch"}, lines, batch_out, err), 0);
  EXPECT_EQ(batch_out.str(), out.str());
}

// Private helpers of the modules are reached by name, with their own parameter names, like the public functions.
TEST(CallModules, PrivateHelpersAreReachable) {
  sdk::Registry registry;
  host::Modules modules("/nonexistent/qov-home", &host::Hub::instance());
  // Fills this local registry with every function of the real modules, the underscore helpers
  // included.
  modules.register_functions(registry);
  // The expected list shows how the value is read: split on commas, trimmed, lower-cased, and
  // empty items dropped. So " Share_Link ,, voice_console " gives ["share_link", "voice_console"].
  qov::testing::ScopedEnv ungate("QOV_UNGATE", " Share_Link ,, voice_console ");
  struct Case {
    std::string module, function;
    Json args;
    Json value;
  };
  // _desc takes the profile by position or as keyword p. Kind "ml" is shown as "ML", platforms are
  // joined with ", ", and an empty profile reads "not set" for both fields.
  const std::vector<Case> cases = {
      {"core.feature_status", "_env_unlocked", Json::array(), Json::array({"share_link", "voice_console"})},
      {"core.feature_status", "_env_unlocked", Json::object(), Json::array({"share_link", "voice_console"})},
      {"core.project_axes", "_desc", Json::array({{{"kind", "ml"}, {"platforms", {"none"}}}}),
       "kind: ML, platform: none"},
      {"core.project_axes", "_desc", Json{{"p", {{"kind", "app"}, {"platforms", {"ios", "android"}}}}},
       "kind: app, platform: ios, android"},
      {"core.project_axes", "_desc", Json{{"p", Json::object()}}, "kind: not set, platform: not set"},
  };
  for (const auto& c : cases) {
    auto o = host::call_function(registry, c.module, c.function, c.args);
    EXPECT_TRUE(o.ok) << c.function << " " << o.value.dump();
    EXPECT_EQ(o.value, c.value) << c.function;
  }
  // An extra positional argument, a missing profile, a keyword under the wrong name, and a string
  // where an object belongs are each refused with a TypeError.
  const std::vector<std::pair<std::string, Json>> refused = {
      {"_env_unlocked", Json::array({1})},
      {"_desc", Json::array()},
      {"_desc", Json{{"profile", Json::object()}}},
      {"_desc", Json::array({"app"})},
  };
  for (const auto& [function, args] : refused) {
    // The refused list carries only function names, so the module is picked from the function
    // name.
    std::string module = function == "_desc" ? "core.project_axes" : "core.feature_status";
    auto o = host::call_function(registry, module, function, args);
    EXPECT_FALSE(o.ok) << function << " " << args.dump();
    EXPECT_EQ(o.value["error"]["type"], "TypeError") << o.value.dump();
  }
}

// Integer parameters through `qov-server call`: a number with a fraction is refused with a TypeError that names the
// parameter (never cut: agent_id 1.9 once filed a prompt for agent 1; only the parameters documented to take any
// number drop the fraction), and one beyond 64 bits is refused, never read as -1.
TEST(CallModules, IntegerArgumentsAreNeitherCutNorWrapped) {
  // A fresh home, so the prompt history starts empty and the later get_history counts are exact.
  qov::testing::TempHome home("qov-call-ints");
  sdk::Registry registry;
  host::Modules modules(home.path(), &host::Hub::instance());
  modules.register_functions(registry);
  // Runs one call in single-call mode and returns its exit code and its parsed output line.
  auto run = [&](const std::string& module, const std::string& function, const std::string& args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int code = host::call_main(registry, {module, function, args}, in, out, err);
    return std::make_pair(code, Json::parse(out.str()));
  };
  const std::string history = "core.intelligence.prompt_history";
  const std::string conductor = "core.orchestrator.conductor";
  struct Refusal {
    std::string module, function, args, type, message;
  };
  // Fractions are refused in positional and keyword form, and also in a field nested in a list
  // element (id). mark_agent_running refuses even 2.0. 18446744073709551615 is 2^64 − 1, beyond
  // int64, and gives OverflowError. create_phases refuses a list that holds a bare string.
  const std::vector<Refusal> refusals = {
      {history, "record_version", R"({"agent_id": 1.9, "agent_role": "r", "project_id": 1, "prompt_text": "x"})",
       "TypeError", "Argument 'agent_id' has incorrect type (expected int, got float)"},
      {history, "get_history", "[1, 1, 2.5]", "TypeError",
       "Argument 'limit' has incorrect type (expected int, got float)"},
      {conductor, "extract_delegations", R"(["x", [], 1.5])", "TypeError",
       "Argument 'from_agent_id' has incorrect type (expected int, got float)"},
      {conductor, "mark_agent_running", "[null, 2.0]", "TypeError",
       "Argument 'agent_id' has incorrect type (expected int, got float)"},
      {conductor, "mark_agent_running", "[null, 18446744073709551615]", "OverflowError", ""},
      {conductor, "extract_replies", R"(["x", [{"id": 1.5, "name": "Ana"}], 1])", "TypeError",
       "Argument 'id' has incorrect type (expected int, got float)"},
      {conductor, "create_phases", R"([[{"id": 1, "name": "Ana"}, "Bo"]])", "TypeError",
       "Argument 'agents' has incorrect type (expected list of StoreAgent, got list)"},
  };
  for (const auto& r : refusals) {
    auto [code, answer] = run(r.module, r.function, r.args);
    EXPECT_EQ(code, 1) << r.function << " " << r.args;
    EXPECT_EQ(answer["error"]["type"], r.type) << r.function << " " << r.args << " " << answer.dump();
    // An empty message in a row means only the error type is checked, as for the overflow.
    if (!r.message.empty()) {
      EXPECT_EQ(answer["error"]["message"], r.message) << r.function << " " << r.args;
    }
  }
  // Nothing was filed for agent 1; whole numbers still pass, a whole float as its int.
  EXPECT_EQ(run(history, "get_history", "[1, 1]").second, Json::array());
  // record_version takes agent_id 2.0 as agent 2 and returns 1, and get_history [2, 1] then finds
  // that one entry.
  EXPECT_EQ(run(history, "record_version",
                R"({"agent_id": 2.0, "agent_role": "r", "project_id": 1, "prompt_text": "x"})").second, 1);
  EXPECT_EQ(run(history, "get_history", "[2, 1]").second.size(), 1u);
  // 9223372036854775807 is 2^63 − 1, the largest int64, and it is accepted with exit code 0.
  EXPECT_EQ(run(conductor, "mark_agent_running", "[null, 9223372036854775807]").first, 0);
}

}  // namespace
