// The delivery checklist: the site's plan, the build step's texts, the app steps settled from a result, and the
// checklist the service keeps for a watching user.
#include <gtest/gtest.h>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "sdk/registry.h"
#include "tests/core/assistant/deliver/recording_steps.h"
#include "tests/support/module_calls.h"

namespace core::assistant::deliver {
namespace {

using qov::Json;
using qov::testing::ModuleCalls;
using testing::RecordingSteps;

// Records site_steps on a fresh recorder and returns the declared items; a recorded call is [verb,
// items, title], and exactly one plan titled "Getting it ready" must come out.
Json plan_of(const std::optional<std::string>& deploy, bool payments = false) {
  RecordingSteps steps;
  site_steps(steps, deploy, payments);
  EXPECT_EQ(steps.calls().size(), 1u);
  EXPECT_EQ(steps.calls()[0][2], "Getting it ready");
  return steps.calls()[0][1];
}

// Four checks always; a deploy target adds deploy and live after them, and payments goes in before
// deploy.
TEST(SiteSteps, PlansFollowTheTargetAndTheCheckout) {
  const Json four = Json::array({Json::array({"build", "Production build"}),
                                 Json::array({"browser", "Opened in a real browser"}),
                                 Json::array({"tour", "Pages and forms tried"}),
                                 Json::array({"secrets", "Scanned for secret keys"})});
  // Null, "none" and "" all mean no deploy, yet "None" with a capital is taken as a target name.
  EXPECT_EQ(plan_of(std::nullopt), four);
  EXPECT_EQ(plan_of("none"), four);
  EXPECT_EQ(plan_of(""), four);
  struct Case {
    std::string deploy;
    std::string title;
  };
  // vercel and cloudflare get a display name, while "render" is shown as written.
  for (const Case& c : std::vector<Case>{{"vercel", "Published to Vercel (after your OK)"},
                                         {"cloudflare", "Published to Cloudflare Pages (after your OK)"},
                                         {"render", "Published to render (after your OK)"},
                                         {"None", "Published to None (after your OK)"}}) {
    Json want = four;
    want.push_back(Json::array({"deploy", c.title}));
    want.push_back(Json::array({"live", "Opened the live address"}));
    EXPECT_EQ(plan_of(c.deploy), want) << c.deploy;
  }
  Json ids = Json::array();
  for (const auto& r : plan_of("netlify", true)) ids.push_back(r[0]);
  EXPECT_EQ(ids, Json::array({"build", "browser", "tour", "secrets", "payments", "deploy", "live"}));
  // ModuleCalls drives the function as the module exposes it; an int deploy is refused with a
  // Python-style type message.
  ModuleCalls call{module()};
  EXPECT_EQ(call.type_error("site_steps", Json::array({nullptr, 3})),
            "Argument 'deploy' has incorrect type (expected str, got int)");
}

TEST(SiteSteps, BuildTexts) {
  // Only a static site with an empty or absent log reads as nothing to build; any log, or any
  // other kind, reads "it builds", and a missing kind raises KeyError.
  EXPECT_EQ(_built_detail(Json{{"kind", "static"}, {"root", "/r"}, {"log", ""}}), "plain files, nothing to build");
  EXPECT_EQ(_built_detail(Json{{"kind", "static"}}), "plain files, nothing to build");
  EXPECT_EQ(_built_detail(Json{{"kind", "static"}, {"log", "built ok"}}), "it builds");
  EXPECT_EQ(_built_detail(Json{{"kind", "next"}, {"log", ""}}), "it builds");
  EXPECT_THROW(_built_detail(Json{{"root", "/r"}}), py::KeyError);
  ModuleCalls call{module()};
  EXPECT_EQ(call.type_error("_built_detail", Json::array({"static"})),
            "Argument 'site' has incorrect type (expected dict, got str)");

  // _first_line skips blank lines, strips the first real one and keeps at most 120 characters by
  // default.
  EXPECT_EQ(_first_line("\n   \n\t  npm install failed   \nmore"), "npm install failed");
  EXPECT_EQ(_first_line(""), "");
  EXPECT_EQ(_first_line(" \t\n\r\n  \x0b\x0c"), "");
  // 300 x's come back as 120.
  EXPECT_EQ(_first_line(std::string(300, 'x') + "\nnext"), std::string(120, 'x'));
  // Every line break of Python's set splits, the separators 0x1c..0x1e and U+2028 too.
  EXPECT_EQ(_first_line(" \x1c \x1d\x1e\u2028 first\u2029second"), "first");
  EXPECT_EQ(_first_line("first line\u0085second"), "first line");
  // Characters, not bytes.
  EXPECT_EQ(_first_line("çöğüşı", 3), "çöğ");
  // n given as 0 cuts every line to nothing.
  EXPECT_EQ(call("_first_line", Json{{"text", "  a\nb"}, {"n", 0}}), "");
  EXPECT_EQ(call.type_error("_first_line", Json::array({nullptr})),
            "Argument 'text' has incorrect type (expected str, got NoneType)");
}

// _app_steps_after turns a delivery result into build and run states, with the stage telling how
// far the delivery got.
TEST(AppSteps, SettledFromTheResult) {
  struct Case {
    const char* name;
    std::string vertical;
    Json res;
    Json calls;  // [step, state, detail]
  };
  const Json two_screens = Json::array({"/o/delivery/screen_1.png", "/o/delivery/screen_2.png", "/o/d/shot.png"});
  // simulator and build stages fail only the build, with the detail's first line or else the stage
  // name; launch fails run after a done build; done marks run done whatever ok says, counting
  // files named screen_N.png, so .mp4, upper-case names and other pngs are skipped and one screen
  // is singular; an unknown stage sets nothing; no stage counts as a run, failed on a false or
  // null ok.
  const std::vector<Case> cases = {
      {"no simulator", "ios_app",
       {{"ok", false}, {"stage", "simulator"}, {"detail", "no iPhone simulator\nXcode is not installed"}},
       {{"build", "failed", "no iPhone simulator"}}},
      {"build failed without detail", "ios_app", {{"ok", false}, {"stage", "build"}}, {{"build", "failed", "build"}}},
      {"ok at build", "android_app", {{"ok", true}, {"stage", "build"}},
       {{"build", "done", "it builds"}, {"run", "done", "it runs"}}},
      {"failed at launch", "android_app", {{"ok", false}, {"stage", "launch"}, {"detail", "\n crashed at start \nmore"}},
       {{"build", "done", "it builds"}, {"run", "failed", "crashed at start"}}},
      {"done but not ok counts as run", "ios_app", {{"ok", false}, {"stage", "done"}, {"files", two_screens}},
       {{"build", "done", "it builds"}, {"run", "done", "2 screens filmed"}}},
      {"one screenshot, a film beside it", "mac_app",
       {{"ok", true}, {"stage", "done"}, {"files", {"/o/screen_1.png", "/o/screen_1.mp4", "/o/SCREEN_2.png"}}},
       {{"build", "done", "it builds"}, {"run", "done", "1 screen filmed"}}},
      {"no screenshot", "rn_app", {{"ok", true}, {"stage", "done"}, {"files", Json::array()}},
       {{"build", "done", "it builds"}, {"run", "done", "it runs"}}},
      {"unknown ok", "ios_app", {{"ok", true}, {"stage", "unknown"}}, Json::array()},
      {"unknown failed", "ios_app", {{"ok", false}, {"stage", "unknown"}}, Json::array()},
      {"no stage, not ok, no detail", "mac_app", {{"ok", false}},
       {{"build", "done", "it builds"}, {"run", "failed", ""}}},
      {"no stage, null ok, a detail", "mac_app", {{"ok", nullptr}, {"detail", "it quit"}},
       {{"build", "done", "it builds"}, {"run", "failed", "it quit"}}},
      {"ai app that ran", "ai_app", {{"ok", true}, {"stage", "done"}},
       {{"build", "done", "it starts"}, {"run", "done", "it runs"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSteps steps;
    _app_steps_after(steps, c.vertical, c.res);
    Json got = Json::array();
    // The verb at index 0 is dropped; indices 1 to 3 are step, state and detail.
    for (const auto& call : steps.calls()) got.push_back(Json::array({call[1], call[2], call[3]}));
    EXPECT_EQ(got, c.calls);
  }
  RecordingSteps steps;
  // A result that is not an object raises TypeError before any step is touched.
  EXPECT_THROW(_app_steps_after(steps, "ios_app", Json::array()), py::TypeError);
  EXPECT_TRUE(steps.calls().empty());
}

TEST(AppSteps, LabelsAndVerticals) {
  // Five app verticals, while the build label table has six entries, one more than that list.
  EXPECT_EQ(APP_VERTICALS(), (std::vector<std::string>{"ios_app", "ios_game", "rn_app", "android_app", "mac_app"}));
  EXPECT_EQ(_APP_BUILD_LABEL().size(), 6u);
  EXPECT_EQ(_APP_BUILD_LABEL()["rn_app"], "Built for the phones");
  // Only ios_game and ai_app have a run label of their own.
  EXPECT_EQ(_APP_RUN_LABEL(), (Json{{"ios_game", "Played and filmed"}, {"ai_app", "Watched at work and filmed"}}));
  EXPECT_EQ(_BEFORE_BUILT().size(), 8u);
}

// The second site_steps call adds payments and must keep every state already set.
TEST(Checklist, ADeclaredAgainPlanKeepsTheStatesSet) {
  std::vector<Json> seen;
  // The callback gets the whole state after each change: one plan, four sets and a second plan
  // make the six calls counted below.
  Checklist list([&](const Json& s) { seen.push_back(s); });
  site_steps(list, "vercel");
  list.set("build", "done", std::string("it builds"));
  list.set("browser", "failed", std::string("1 picture do not load"));
  list.set("tour", "done");
  list.set("secrets", "done", std::string("nothing secret goes live"));
  site_steps(list, "vercel", true);
  const Json s = list.state();
  EXPECT_EQ(s["title"], "Getting it ready");
  Json states = Json::array();
  for (const auto& row : s["steps"]) states.push_back(Json::array({row["id"], row["state"], row.value("detail", "")}));
  // payments lands before deploy, following the plan order rather than being appended at the end.
  EXPECT_EQ(states, Json::parse(R"([["build","done","it builds"],["browser","failed","1 picture do not load"],
      ["tour","done",""],["secrets","done","nothing secret goes live"],["payments","pending",""],
      ["deploy","pending",""],["live","pending",""]])"));
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.back(), s);
  // A step outside the plan is kept aside, not shown.
  Checklist bare;
  site_steps(bare, std::nullopt);
  // deploy is not in a plan with no target, so setting it adds no row and four remain.
  bare.set("deploy", "pending", std::string("not deployed: a check above failed"));
  EXPECT_EQ(bare.state()["steps"].size(), 4u);
}

// A checklist can be passed as {"module": name}; site_steps and _app_steps_after then call that
// module's plan and set functions through the registry.
TEST(Checklist, NamedCallbacksThroughTheRegistry) {
  auto& r = sdk::Registry::instance();
  Json calls = Json::array();
  r.add("test.deliver.steps", "plan", [&](const sdk::Args& a) {
    calls.push_back(Json{{"plan", a.keywords}});
    return Json();
  });
  r.add("test.deliver.steps", "set", [&](const sdk::Args& a) {
    calls.push_back(Json{{"set", a.positional}});
    return Json();
  });
  ModuleCalls call{module()};
  call("site_steps", Json{{"steps", {{"module", "test.deliver.steps"}}}, {"deploy", "netlify"}});
  call("_app_steps_after", Json::array({Json{{"module", "test.deliver.steps"}}, "ios_app",
                                        Json{{"ok", false}, {"stage", "build"}}}));
  ASSERT_EQ(calls.size(), 2u);
  // plan gets title and items as keywords; the six items are the four checks plus deploy and live
  // for netlify.
  EXPECT_EQ(calls[0]["plan"]["title"], "Getting it ready");
  EXPECT_EQ(calls[0]["plan"]["items"].size(), 6u);
  // set gets step, state and detail positionally; a build failure with no detail uses the stage
  // name.
  EXPECT_EQ(calls[1]["set"], Json::array({"build", "failed", "build"}));
  // Null is the checklist nobody watches; anything else but a name is refused.
  EXPECT_EQ(call("site_steps", Json::array({nullptr, nullptr})), Json());
  // A bare string is refused with a message containing "must name".
  EXPECT_NE(call.type_error("site_steps", Json::array({"test.deliver.steps", nullptr})).find("must name"),
            std::string::npos);
  // The lambdas above capture the local calls by reference, so null is put under both names before
  // calls goes out of scope.
  r.add("test.deliver.steps", "plan", nullptr);
  r.add("test.deliver.steps", "set", nullptr);
}

}  // namespace
}  // namespace core::assistant::deliver
