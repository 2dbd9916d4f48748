#include "host/call.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/feature_status/feature_status.h"
#include "host/hub.h"
#include "host/modules.h"
#include "sdk/http_exception.h"
#include "lib/py/errors.h"
#include "tests/support/scoped_env.h"

namespace {

using qov::Json;

class CallTest : public ::testing::Test {
 protected:
  CallTest() {
    registry_.add("demo.math", "add", [](const sdk::Args& a) {
      return Json(a.require(0, "a", "add").get<int64_t>() + a.get(1, "b", 1).get<int64_t>());
    });
    registry_.add("demo.math", "_norm", [](const sdk::Args& a) { return Json(a.positional.size()); });
    registry_.add("demo.math", "fail", [](const sdk::Args&) -> Json { throw py::ValueError("no good"); });
    registry_.add("demo.math", "gated", [](const sdk::Args&) -> Json {
      throw sdk::HTTPException(501, "Needs the phone service.");
    });
    registry_.add("demo.math", "soon", [](const sdk::Args&) -> Json {
      throw core::feature_status::FeatureUnavailable("voice", 501, "Voice calls are coming soon.");
    });
    registry_.add("demo.math", "misuse", [](const sdk::Args& a) { return Json(a.positional[0].get<std::string>()); });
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
  auto gated = host::call_function(registry_, "demo.math", "gated", nullptr);
  EXPECT_EQ(gated.value["error"]["status_code"], 501);
  EXPECT_EQ(gated.value["error"]["detail"], "Needs the phone service.");
  EXPECT_EQ(host::call_function(registry_, "demo.math", "soon", nullptr).value.dump(),
            R"({"error":{"type":"FeatureUnavailable","message":"Voice calls are coming soon.","key":"voice",)"
            R"("status_code":501,"detail":"Voice calls are coming soon."}})");
  EXPECT_EQ(host::call_function(registry_, "no.such", "f", Json::array()).value.dump(),
            R"({"error":{"type":"ModuleNotFoundError","message":"No module named 'no.such'"}})");
}

TEST_F(CallTest, SingleCallPrintsOneLineAndExitCode) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  };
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
  ASSERT_EQ(lines.size(), 6u) << out.str();
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], "2");
  EXPECT_EQ(Json::parse(lines[2])["error"]["type"], "ValueError");
  EXPECT_EQ(lines[3], R"({"error":{"type":"ValueError","message":"no good"}})");
  EXPECT_EQ(Json::parse(lines[4])["error"]["type"], "ValueError");
  EXPECT_EQ(lines[5], "3");
}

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
  modules.register_functions(registry);
  qov::testing::ScopedEnv ungate("QOV_UNGATE", " Share_Link ,, voice_console ");
  struct Case {
    std::string module, function;
    Json args;
    Json value;
  };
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
  const std::vector<std::pair<std::string, Json>> refused = {
      {"_env_unlocked", Json::array({1})},
      {"_desc", Json::array()},
      {"_desc", Json{{"profile", Json::object()}}},
      {"_desc", Json::array({"app"})},
  };
  for (const auto& [function, args] : refused) {
    std::string module = function == "_desc" ? "core.project_axes" : "core.feature_status";
    auto o = host::call_function(registry, module, function, args);
    EXPECT_FALSE(o.ok) << function << " " << args.dump();
    EXPECT_EQ(o.value["error"]["type"], "TypeError") << o.value.dump();
  }
}

}  // namespace
