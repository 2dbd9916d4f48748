// The delivery's entry: the dispatch to each vertical's road, the app checklist and secret scan, the hero's motion,
// and the phones' lock (one delivery at a time, a wait note only when held, released on every way out).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deliver/delivery.h"
#include "tests/core/assistant/deliver/fake_modules.h"
#include "tests/core/assistant/deliver/recording_steps.h"
#include "tests/support/module_calls.h"
#include "tests/support/temp_dir.h"

namespace core::assistant::deliver {
namespace {

using qov::Json;
using qov::testing::ModuleCalls;
using qov::testing::TempDir;
using testing::FakeModules;
using testing::RecordingSteps;
using namespace std::chrono_literals;

// Waits up to a generous bound for `ready`.
bool eventually(const std::function<bool()>& ready) {
  // Polls every 5 ms for up to 60 s and returns false on timeout, so a stuck thread fails the
  // ASSERT instead of hanging the run.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

Json app_result(const std::string& vertical, bool ok, const std::string& stage, const std::string& detail = "") {
  // detail is set only when non-empty, so an omitted detail leaves the key absent; files is always
  // an empty array.
  Json r{{"vertical", vertical}, {"ok", ok}, {"stage", stage}};
  if (!detail.empty()) r["detail"] = detail;
  r["files"] = Json::array();
  return r;
}

// Every module a delivery can reach is answered here: clean scans, fixed summaries, one motion
// record, and a done result for each app module and for the web game.
class Flow : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes.answer("core.assistant.site_safety", "scan_app", Json{{"ok", true}, {"findings", Json::array()}});
    fakes.answer("core.assistant.site_safety", "scan", Json{{"ok", true}, {"findings", Json::array()}});
    fakes.answer("core.assistant.site_safety", "app_summary", "a Stripe key in App.tsx");
    fakes.answer("core.assistant.site_safety", "summary", "a key in the build");
    fakes.answer("core.gamedev.hero_animation", "motion_of", Json{{"moves_by_velocity", true}});
    for (const char* m : {"deliver_ios", "deliver_rn", "deliver_android", "deliver_macos", "deliver_ai"}) {
      fakes.answer(std::string("core.assistant.") + m, "deliver", app_result(m, true, "done"));
    }
    fakes.answer("core.assistant.deliver_web_game", "deliver",
                 Json{{"vertical", "web_game"}, {"ok", true}, {"stage", "done"}, {"files", Json::array()},
                      {"root", (project / "dist").string()}});
  }
  // steps defaults to null, the delivery without a checklist.
  Delivery delivery(const std::string& vertical, Steps* steps = nullptr) {
    Delivery d;
    d.vertical = vertical;
    d.cwd = project.path();
    d.outputs = outputs.path();
    d.steps = steps;
    return d;
  }
  TempDir project{"qov-project"};
  TempDir outputs{"qov-outputs"};
  // Declared last so it is destroyed first, removing its registered names before the temporary
  // folders go.
  FakeModules fakes;
};

TEST_F(Flow, AnUnlistedVerticalGetsTheUnknownResultAndNothingElse) {
  RecordingSteps steps;
  ModuleCalls call{module()};
  // An unlisted vertical returns the unknown result with no step set, no module called and the
  // phone lock untouched.
  EXPECT_EQ(deliver(delivery("weird", &steps)),
            (Json{{"vertical", "weird"}, {"ok", false}, {"stage", "unknown"}, {"files", Json::array()}}));
  EXPECT_TRUE(steps.calls().empty());
  EXPECT_TRUE(fakes.calls().empty());
  EXPECT_FALSE(_devices().held());
  // Positional order is vertical, cwd, outputs, then deploy fourth.
  EXPECT_EQ(call("deliver", Json::array({"weird", project.dir(), outputs.dir()}))["stage"], "unknown");
  EXPECT_EQ(call.type_error("deliver", Json::array({7, project.dir(), outputs.dir()})),
            "Argument 'vertical' has incorrect type (expected str, got int)");
  EXPECT_EQ(call.type_error("deliver", Json::array({"web", project.dir(), outputs.dir(), 5})),
            "Argument 'deploy' has incorrect type (expected str, got int)");
}

// ios_game adds tour 28, every 2.0 and its vertical as keywords; for rn_app the deploy picks the
// platforms, "android" or "ios" alone, and any other value or none picks both.
TEST_F(Flow, EachVerticalReachesItsModuleWithItsArguments) {
  const Json cwd = project.dir(), out = outputs.dir();
  struct Case {
    std::string vertical;
    std::optional<std::string> deploy;
    std::string fn;
    Json args, kw;
  };
  const std::vector<Case> cases = {
      {"ios_app", std::nullopt, "core.assistant.deliver_ios.deliver", {cwd, out}, Json::object()},
      {"ios_game", std::nullopt, "core.assistant.deliver_ios.deliver", {cwd, out},
       {{"tour", 28}, {"every", 2.0}, {"vertical", "ios_game"}}},
      {"rn_app", "android", "core.assistant.deliver_rn.deliver", {cwd, out, {"android"}}, Json::object()},
      {"rn_app", "ios", "core.assistant.deliver_rn.deliver", {cwd, out, {"ios"}}, Json::object()},
      {"rn_app", "vercel", "core.assistant.deliver_rn.deliver", {cwd, out, {"ios", "android"}}, Json::object()},
      {"rn_app", "", "core.assistant.deliver_rn.deliver", {cwd, out, {"ios", "android"}}, Json::object()},
      {"rn_app", std::nullopt, "core.assistant.deliver_rn.deliver", {cwd, out, {"ios", "android"}}, Json::object()},
      {"android_app", "x", "core.assistant.deliver_android.deliver", {cwd, out}, Json::object()},
      {"mac_app", std::nullopt, "core.assistant.deliver_macos.deliver", {cwd, out}, Json::object()},
      {"ai_app", std::nullopt, "core.assistant.deliver_ai.deliver", {cwd, out}, Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vertical + " " + c.deploy.value_or("null"));
    // A fresh FakeModules per case, so calls() holds only this case's call.
    FakeModules seen;
    // Strips "core.assistant." (15 characters) and ".deliver" (8):
    // "core.assistant.deliver_ios.deliver" gives "deliver_ios", which is put back behind the
    // prefix.
    seen.answer("core.assistant." + c.fn.substr(15, c.fn.size() - 15 - 8), "deliver", app_result(c.vertical, true, "done"));
    Delivery d = delivery(c.vertical);
    d.deploy = c.deploy;
    _deliver(d);
    const Json calls = seen.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["fn"], c.fn);
    EXPECT_EQ(calls[0]["args"], c.args);
    EXPECT_EQ(calls[0]["kw"], c.kw);
    if (c.vertical == "ios_game") {
      // Checks the float type itself, beyond the value compared above.
      EXPECT_TRUE(calls[0]["kw"]["every"].is_number_float());
    }
  }
  // A module answering something that is not a record is refused.
  FakeModules odd;
  odd.answer("core.assistant.deliver_macos", "deliver", Json::array({1}));
  // An answer that is not an object raises TypeError.
  EXPECT_THROW(_deliver(delivery("mac_app")), py::TypeError);
}

// A web game gets its publisher and checklist as registry names (positional 3 and keyword steps),
// and gets motion_of on its root but no secret scan.
TEST_F(Flow, TheWebGameGetsTheCallbacksByNameAndTheMotionButNoScan) {
  RecordingSteps steps;
  Json published = Json::array();
  FakeModules game;
  game.add("core.assistant.deliver_web_game", "deliver", [&](const sdk::Args& a) {
    // The lent callbacks are live while the game's delivery runs.
    sdk::Args event;
    event.positional = Json::array({Json{{"type", "note"}}});
    (*sdk::Registry::instance().find(a.positional[3]["module"], a.positional[3]["function"]))(event);
    sdk::Args set;
    set.positional = Json::array({"play", "done", "it moves"});
    (*sdk::Registry::instance().find(a.keywords["steps"]["module"], "set"))(set);
    return Json{{"vertical", "web_game"}, {"ok", true}, {"stage", "done"}, {"files", Json::array()},
                {"root", (project / "dist").string()}};
  });
  Delivery d = delivery("web_game", &steps);
  d.deploy = "netlify";
  d.publish = [&](const Json& e) { published.push_back(e); };
  const Json res = deliver(d);
  EXPECT_EQ(published, Json::array({Json{{"type", "note"}}}));
  EXPECT_EQ(steps.calls(), Json::array({Json::array({"set", "play", "done", "it moves"})}));
  EXPECT_EQ(res["motion"], (Json{{"moves_by_velocity", true}}));
  EXPECT_FALSE(res.contains("security"));
  // motion_of receives the root that the game's result reported.
  EXPECT_EQ(fakes.calls_of("core.gamedev.hero_animation.motion_of")[0]["args"], Json::array({(project / "dist").string()}));
  const Json call = game.calls()[0];
  // deploy travels as the third positional argument.
  EXPECT_EQ(call["args"][2], "netlify");
  // Once the call is over the names lead nowhere.
  EXPECT_EQ(sdk::Registry::instance().find(call["args"][3]["module"], "publish"), nullptr);
  EXPECT_TRUE(fakes.calls_of("core.assistant.site_safety.scan_app").empty());
}

TEST_F(Flow, AnAppDeliveryIsPlannedSettledAndScanned) {
  RecordingSteps steps;
  const Json res = deliver(delivery("ios_game", &steps));
  // For ios_game the plan has three rows with the game's run label; build and secrets go running
  // before their outcome, while run is set done directly.
  EXPECT_EQ(steps.calls(), Json::parse(R"([
    ["plan", [["build", "Built for the iPhone simulator"], ["run", "Played and filmed"],
              ["secrets", "Scanned for secret keys"]], "Getting it ready"],
    ["set", "build", "running", null],
    ["set", "build", "done", "it builds"],
    ["set", "run", "done", "it runs"],
    ["set", "secrets", "running", null],
    ["set", "secrets", "done", "nothing secret ships"]])"));
  EXPECT_EQ(res["ok"], true);
  EXPECT_EQ(res["security"]["ok"], true);
  EXPECT_EQ(res["motion"], (Json{{"moves_by_velocity", true}}));
  // scan_app gets the project folder.
  EXPECT_EQ(fakes.calls_of("core.assistant.site_safety.scan_app")[0]["args"], Json::array({project.dir()}));
  // The app module got no checklist.
  EXPECT_EQ(fakes.calls_of("core.assistant.deliver_ios.deliver")[0]["kw"].count("steps"), 0u);
}

// A finding sets ok false; the stage becomes security unless the module already failed, and the
// summary is joined to any detail with "; ".
TEST_F(Flow, ASecretFoundFailsTheAppDelivery) {
  struct Case {
    const char* name;
    Json module_result;
    std::string stage, detail;
  };
  // A result with no ok counts as succeeded, so its stage also becomes security.
  const std::vector<Case> cases = {
      {"succeeded with a detail", app_result("mac_app", true, "done", "opened fine"), "security",
       "opened fine; a Stripe key in App.tsx"},
      {"succeeded without detail", app_result("mac_app", true, "done"), "security", "a Stripe key in App.tsx"},
      {"already failed at launch", app_result("mac_app", false, "launch", "crashed"), "launch",
       "crashed; a Stripe key in App.tsx"},
      {"ok missing", Json{{"stage", "done"}}, "security", "a Stripe key in App.tsx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModules local;
    local.answer("core.assistant.deliver_macos", "deliver", c.module_result);
    local.answer("core.assistant.site_safety", "scan_app", Json{{"ok", false}, {"findings", {{{"kind", "k"}}}}});
    RecordingSteps steps;
    const Json res = deliver(delivery("mac_app", &steps));
    EXPECT_EQ(res["ok"], false);
    EXPECT_EQ(res["stage"], c.stage);
    EXPECT_EQ(res["detail"], c.detail);
    // The secrets row ends failed with a fixed text, not with the summary.
    EXPECT_EQ(steps.last()["secrets"], Json::array({"failed", "a secret key is in the source"}));
  }
  // Without a checklist the scan still runs and decides.
  FakeModules local;
  // There is no checklist, yet the failing scan still turns the stage to security.
  local.answer("core.assistant.site_safety", "scan_app", Json{{"ok", false}});
  const Json res = deliver(delivery("android_app"));
  EXPECT_EQ(res["stage"], "security");
  // An AI app's scan covers the folder it ran (else the project) with the site scan.
  FakeModules ai;
  // An ai_app is scanned with the site scan on the root it reports, "/srv/ai", and its build row
  // reads "Started on this computer".
  ai.answer("core.assistant.deliver_ai", "deliver", Json{{"ok", true}, {"stage", "done"}, {"root", "/srv/ai"}});
  RecordingSteps steps;
  deliver(delivery("ai_app", &steps));
  EXPECT_EQ(fakes.calls_of("core.assistant.site_safety.scan").back()["args"], Json::array({"/srv/ai"}));
  EXPECT_EQ(steps.calls()[0][1], Json::parse(R"([["build", "Started on this computer"],
      ["run", "Watched at work and filmed"], ["secrets", "Scanned for secret keys"]])"));
}

// Failures leave deliver as they are, a scan with no ok as KeyError and a module error as itself,
// and the phone lock is released each time.
TEST_F(Flow, AScanWithoutOkOrAFailingModuleEndsTheDeliveryAndFreesThePhones) {
  {
    FakeModules local;
    local.answer("core.assistant.site_safety", "scan_app", Json{{"findings", Json::array()}});
    EXPECT_THROW(deliver(delivery("ios_app")), py::KeyError);
  }
  EXPECT_FALSE(_devices().held());
  {
    FakeModules local;
    local.add("core.assistant.deliver_android", "deliver", [](const sdk::Args&) -> Json {
      throw py::RuntimeError("adb crashed");
    });
    EXPECT_THROW(deliver(delivery("android_app")), py::RuntimeError);
  }
  EXPECT_FALSE(_devices().held());
  // A module that is not loaded.
  sdk::Registry::instance().remove("core.assistant.deliver_rn", "deliver");
  EXPECT_THROW(deliver(delivery("rn_app")), py::ModuleNotFoundError);
  EXPECT_FALSE(_devices().held());
}

TEST_F(Flow, PhoneDeliveriesRunOneAtATimeAndOnlyWaitersAreTold) {
  std::promise<void> let_first_finish;
  std::shared_future<void> first_may_finish = let_first_finish.get_future().share();
  std::mutex order_mu;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(order_mu);
    order.push_back(what);
  };
  FakeModules phones;
  phones.add("core.assistant.deliver_ios", "deliver", [&](const sdk::Args& a) {
    // Each run sets cwd to base/who, so the folder name tells the module which run called.
    const std::string who = std::filesystem::path(a.positional[0].get<std::string>()).filename().string();
    note(who + " starts");
    // first blocks inside its module, keeping the lock until the test lets it go.
    if (who == "first") first_may_finish.wait();
    note(who + " ends");
    return app_result("ios_app", true, "done");
  });
  TempDir base{"qov-lock"};
  std::filesystem::create_directories(base / "first");
  std::filesystem::create_directories(base / "second");
  std::mutex events_mu;
  std::map<std::string, Json> events;
  auto run = [&](const std::string& who, const std::string& vertical) {
    Delivery d = delivery(vertical);
    d.cwd = base / who;
    d.publish = [&, who](const Json& e) {
      std::lock_guard lock(events_mu);
      events[who].push_back(e);
    };
    return deliver(d);
  };
  auto first = std::async(std::launch::async, run, "first", "ios_app");
  // second starts only once first holds the lock, so second is the one that waits.
  ASSERT_TRUE(eventually([&] { return _devices().held(); }));
  auto second = std::async(std::launch::async, run, "second", "ios_app");
  // The wait note reaching second's publisher shows that it has reached the lock and is blocked
  // there.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(events_mu);
    return events.count("second") > 0;
  }));
  // A Mac app does not wait for the phones.
  EXPECT_EQ(run("mac", "mac_app")["ok"], true);
  {
    std::lock_guard lock(order_mu);
    // second has not started its module while first holds the lock.
    EXPECT_EQ(order, (std::vector<std::string>{"first starts"}));
  }
  // Releasing first lets it end, and second then runs in turn.
  let_first_finish.set_value();
  EXPECT_EQ(first.get()["ok"], true);
  EXPECT_EQ(second.get()["ok"], true);
  EXPECT_EQ(order, (std::vector<std::string>{"first starts", "first ends", "second starts", "second ends"}));
  // Only the waiting run was told, with one steps_note; first and mac got no events.
  EXPECT_EQ(events["second"], Json::array({Json{{"type", "steps_note"},
                                                {"text", "Waiting for the phones: another build is using them"}}}));
  EXPECT_EQ(events.count("first"), 0u);
  EXPECT_EQ(events.count("mac"), 0u);
  EXPECT_FALSE(_devices().held());
}

TEST_F(Flow, AStoppedRunEndsItsWaitForThePhonesAndBetweenSteps) {
  std::promise<void> release;
  std::shared_future<void> may_finish = release.get_future().share();
  FakeModules phones;
  phones.add("core.assistant.deliver_android", "deliver", [&](const sdk::Args&) {
    may_finish.wait();
    return app_result("android_app", true, "done");
  });
  // android_app holds the lock while its module waits on release.
  auto holder = std::async(std::launch::async, [&] { return deliver(delivery("android_app")); });
  ASSERT_TRUE(eventually([&] { return _devices().held(); }));
  std::stop_source stop;
  Delivery waiting = delivery("rn_app");
  waiting.stop = stop.get_token();
  auto waiter = std::async(std::launch::async, [&] { return deliver(waiting); });
  // Whether the stop comes before or during the wait, deliver must throw DeliveryStopped without
  // calling the rn module.
  stop.request_stop();
  EXPECT_THROW(waiter.get(), DeliveryStopped);
  EXPECT_TRUE(_devices().held());  // still the first delivery's
  release.set_value();
  holder.get();
  EXPECT_FALSE(_devices().held());
  EXPECT_TRUE(fakes.calls_of("core.assistant.deliver_rn.deliver").empty());

  // A stop between the app's delivery and its scan: no scan.
  const size_t scans = fakes.calls_of("core.assistant.site_safety.scan_app").size();
  std::stop_source later;
  FakeModules stopping;
  stopping.add("core.assistant.deliver_macos", "deliver", [&](const sdk::Args&) {
    // The stop arrives inside the module, so it is first seen after the module returns and before
    // the scan.
    later.request_stop();
    return app_result("mac_app", true, "done");
  });
  Delivery d = delivery("mac_app");
  d.stop = later.get_token();
  EXPECT_THROW(deliver(d), DeliveryStopped);
  // No scan_app call was added.
  EXPECT_EQ(fakes.calls_of("core.assistant.site_safety.scan_app").size(), scans);
}

}  // namespace
}  // namespace core::assistant::deliver
