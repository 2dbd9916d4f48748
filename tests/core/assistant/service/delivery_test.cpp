// A build run's delivery: the checklist and the result as run events, repair turns while the code fails, and the
// publish card as an approval of the run that outlives it and is answered through outward.decide.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/assistant/deliver/deliver.h"
#include "core/assistant/deploy_targets/deploy_targets.h"
#include "core/assistant/outward/outward.h"
#include "core/assistant/service/internal.h"
#include "lib/fs.h"
#include "sdk/module.h"
#include "tests/core/assistant/deliver/fake_modules.h"
#include "tests/support/fake_provider.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = core::assistant::service;
namespace fs = std::filesystem;
using core::assistant::deliver::testing::FakeModules;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ModuleCalls;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using qov::testing::TempHome;
using namespace std::chrono_literals;

bool says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class RunDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const sdk::Module& m : {core::assistant::deliver::module(), core::assistant::deploy_targets::module(),
                                 core::assistant::outward::module()}) {
      sdk::register_module(sdk::Registry::instance(), m, sdk::standalone_context(m.name, home_.path()));
      registered_.push_back(m);
    }
    fakes_.answer("core.assistant.site_safety", "scan_app", Json{{"ok", true}});
    fakes_.answer("core.gamedev.hero_animation", "motion_of", Json::object());
  }
  void TearDown() override {
    for (const auto& m : registered_) {
      for (const auto& f : m.functions) sdk::Registry::instance().remove(m.name, f.name);
    }
  }
  Json finished(const std::string& run_id) {
    for (int i = 0; i < 1200; ++i) {
      Json meta = calls_("get_run", Json{{"run_id", run_id}, {"events", 0}})["meta"];
      if (meta["status"] != "running") return meta;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
  Json run(const std::string& vertical) {
    fakes_.answer("core.assistant.build_cards", "vertical_of", vertical);
    Json started = calls_("start_turn", Json::array({Json{{"prompt", "build my bakery app"}, {"module", "web"},
                                                          {"choices", {{"deploy", "netlify"}}}}}));
    EXPECT_EQ(started["status"], "running") << started.dump();
    run_id_ = started["run_id"];
    EXPECT_EQ(finished(run_id_)["status"], "done");
    return calls_("get_run", Json{{"run_id", run_id_}, {"events", 2000}})["events"];
  }
  static Json of_type(const Json& events, const std::string& type) {
    Json out = Json::array();
    for (const Json& e : events) {
      if (e["type"] == type) out.push_back(e);
    }
    return out;
  }

  TempHome home_;
  ScopedEnv user_home_{"HOME", home_.dir()};
  FakeProvider fake_;
  ProviderEnv env_{home_.dir(), &fake_};
  ScopedEnv key_{"ANTHROPIC_API_KEY", "test-key"};
  ModuleCalls calls_{svc::module(), home_.path()};
  FakeModules fakes_;
  std::vector<sdk::Module> registered_;
  std::string run_id_;
};

// An agent that writes the app, and in a repair turn fixes what the prompt names.
std::string app_agent(const Json& request) {
  const std::string said = FakeProvider::last_user_text(request);
  if (says(said, "## Required Fixes")) return "Nothing else needs to change.";
  if (says(said, "Created App.tsx") || says(said, "Edited App.tsx")) return "Done.";
  if (says(said, "repair round")) return "[EDIT_FILE: App.tsx | broken | fixed]";
  return "[CREATE_FILE: App.tsx]\nexport const x = broken;\n[/CREATE_FILE]";
}

TEST_F(RunDelivery, AFailingBuildGetsRepairTurnsUntilItsDeliveryPasses) {
  fake_.claude_agent(app_agent);
  int deliveries = 0;
  fakes_.add("core.assistant.deliver_macos", "deliver", [&](const sdk::Args& a) {
    ++deliveries;
    std::string code;
    auto text = qov::fs::read_file(fs::path(a.positional[0].get<std::string>()) / "App.tsx");
    if (text) code = *text;
    if (says(code, "broken")) {
      return Json{{"vertical", "mac_app"}, {"ok", false}, {"stage", "build"},
                  {"detail", "App.tsx(1,18): error TS2304: Cannot find name 'broken'."}, {"files", Json::array()}};
    }
    return Json{{"vertical", "mac_app"}, {"ok", true}, {"stage", "done"}, {"files", Json::array()}};
  });
  const Json events = run("mac_app");
  EXPECT_EQ(deliveries, 2);
  const Json delivered = of_type(events, "delivery");
  ASSERT_EQ(delivered.size(), 2u) << events.dump();
  EXPECT_EQ(delivered[0]["ok"], false);
  EXPECT_EQ(delivered[0]["stage"], "build");
  EXPECT_EQ(delivered[0]["text"],
            "The delivery found a problem (build): App.tsx(1,18): error TS2304: Cannot find name 'broken'.");
  EXPECT_EQ(delivered[1]["ok"], true);
  const Json repairs = of_type(events, "repair");
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0]["text"], "Repair round 1 of 3: mac_app: build");
  // The checklist reached the run as it moved.
  const Json checklists = of_type(events, "steps");
  ASSERT_FALSE(checklists.empty());
  EXPECT_EQ(checklists.back()["title"], "Getting it ready");
  EXPECT_EQ(checklists.back()["steps"][0]["title"], "Built as a Mac app");
  EXPECT_EQ(checklists.back()["steps"][2]["state"], "done");
  // The agent read the repair prompt.
  bool prompted = false;
  for (const auto& body : fake_.bodies(FakeProvider::kMessages)) {
    prompted = prompted || says(FakeProvider::last_user_text(body), "(repair round 1 of 3)");
  }
  EXPECT_TRUE(prompted);
}

TEST_F(RunDelivery, TheMachinesOwnFailuresGetNoRepairTurn) {
  fake_.claude_agent(app_agent);
  fakes_.answer("core.assistant.deliver_android", "deliver",
                Json{{"vertical", "android_app"}, {"ok", false}, {"stage", "tools"},
                     {"detail", "no Android emulator on this computer"}, {"files", Json::array()}});
  const Json events = run("android_app");
  EXPECT_EQ(of_type(events, "delivery").size(), 1u);
  EXPECT_TRUE(of_type(events, "repair").empty());
}

TEST_F(RunDelivery, ThePublishCardOutlivesTheRunAndItsOkDeploys) {
  fake_.claude_agent(app_agent);
  TempDir bin{"qov-bin"};
  bin.write("netlify", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + bin.file("args") +
                           "\"\necho 'Website URL: https://rose.netlify.app'\n");
  ::chmod(bin.file("netlify").c_str(), 0755);
  ScopedEnv path{"PATH", bin.dir() + ":/usr/bin:/bin"};
  Json live_shots = Json::array();
  // The web game's delivery stands in for a site's: it offers the card through the publish it was lent.
  fakes_.add("core.assistant.deliver_web_game", "deliver", [&](const sdk::Args& a) {
    sdk::Args propose;
    propose.positional = Json::array({"netlify", a.positional[0], "Rose"});
    propose.keywords = Json{{"what", "game"}, {"after", {{"module", "test.live"}, {"function", "after"},
                                                         {"keywords", {{"out", "/o"}}}}}};
    Json card = core::assistant::deploy_targets::propose_publish("netlify", a.positional[0], "Rose", "game",
                                                                propose.keywords["after"]);
    Json event{{"type", "approval_required"}};
    for (auto it = card.begin(); it != card.end(); ++it) event[it.key()] = it.value();
    sdk::Args pub;
    pub.positional = Json::array({event});
    (*sdk::Registry::instance().find(a.positional[3]["module"], a.positional[3]["function"]))(pub);
    return Json{{"vertical", "web_game"}, {"ok", true}, {"stage", "done"}, {"files", Json::array()},
                {"deploy_pending", true}, {"deploy_approval_id", card["approval_id"]}};
  });
  fakes_.add("test.live", "after", [&](const sdk::Args& a) {
    live_shots.push_back(a.keywords);
    return Json{{"files", {"/o/live_desktop.png", "/o/live_phone.png"}}};
  });
  const Json events = run("web_game");
  const Json asked = of_type(events, "approval_required");
  ASSERT_EQ(asked.size(), 1u) << events.dump();
  const std::string id = asked[0]["approval_id"];
  EXPECT_EQ(asked[0]["kind"], "publish");
  // The run is over; the card still waits.
  const Json pending = calls_("list_approvals", Json::object())["approvals"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["approval_id"], id);
  EXPECT_EQ(pending[0]["class"], "publish");
  EXPECT_EQ(calls_("resolve_approval", Json{{"approval_id", id}, {"allow", true}})["status"], "allowed");
  EXPECT_EQ(live_shots, Json::array({Json{{"out", "/o"}, {"dep", {{"url", "https://rose.netlify.app"}}}}}));
  EXPECT_TRUE(says(bin.read("args"), "\nRose\n"));
  EXPECT_TRUE(calls_("list_approvals", Json::object())["approvals"].empty());
}

TEST_F(RunDelivery, PhoneDeliveriesOfTwoRunsTakeTurnsAndOnlyTheWaiterIsTold) {
  fake_.claude_agent(app_agent);
  fakes_.add("core.assistant.build_cards", "vertical_of", [](const sdk::Args& a) {
    return Json(says(a.positional[0].get<std::string>(), "mac") ? "mac_app" : "ios_app");
  });
  std::promise<void> release;
  std::shared_future<void> may_end = release.get_future().share();
  // The first delivery is let go however the test ends, so that its run can stop.
  struct LetGo {
    std::promise<void>& p;
    bool done = false;
    void now() {
      if (!done) p.set_value();
      done = true;
    }
    ~LetGo() { now(); }
  } let_go{release};
  std::mutex mu;
  std::vector<std::string> order;
  fakes_.add("core.assistant.deliver_ios", "deliver", [&](const sdk::Args& a) {
    const std::string who = fs::path(a.positional[0].get<std::string>()).filename().string();
    {
      std::lock_guard lock(mu);
      order.push_back(who + " starts");
    }
    if (says(who, "first")) may_end.wait();
    std::lock_guard lock(mu);
    order.push_back(who + " ends");
    return Json{{"vertical", "ios_app"}, {"ok", true}, {"stage", "done"}, {"files", Json::array()}};
  });
  fakes_.answer("core.assistant.deliver_macos", "deliver",
                Json{{"vertical", "mac_app"}, {"ok", true}, {"stage", "done"}, {"files", Json::array()}});
  auto begin = [&](const std::string& prompt) {
    Json started = calls_("start_turn", Json::array({Json{{"prompt", prompt}, {"module", "web"}}}));
    EXPECT_EQ(started["status"], "running") << started.dump();
    return started["run_id"].get<std::string>();
  };
  auto events_of = [&](const std::string& id) { return calls_("get_run", Json{{"run_id", id}, {"events", 2000}})["events"]; };
  auto eventually = [](const std::function<bool()>& ready) {
    for (int i = 0; i < 1200 && !ready(); ++i) std::this_thread::sleep_for(50ms);
    return ready();
  };
  const std::string first = begin("build the first phone app");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return !order.empty();
  }));
  const std::string second = begin("build the second phone app");
  ASSERT_TRUE(eventually([&] { return !of_type(events_of(second), "steps_note").empty(); }));
  const std::string mac = begin("build the mac app");
  EXPECT_EQ(finished(mac)["status"], "done");
  let_go.now();
  EXPECT_EQ(finished(first)["status"], "done");
  EXPECT_EQ(finished(second)["status"], "done");
  ASSERT_EQ(order.size(), 4u);
  EXPECT_TRUE(says(order[0], "first") && says(order[1], "first")) << order[0] << " " << order[1];
  EXPECT_TRUE(says(order[2], "second") && says(order[3], "second"));
  EXPECT_EQ(of_type(events_of(second), "steps_note").size(), 1u);
  EXPECT_EQ(of_type(events_of(second), "steps_note")[0]["text"], "Waiting for the phones: another build is using them");
  EXPECT_TRUE(of_type(events_of(first), "steps_note").empty());
  EXPECT_TRUE(of_type(events_of(mac), "steps_note").empty());
}

}  // namespace
