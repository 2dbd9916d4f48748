// Firing a schedule: the turn it starts, the one retry of an `ask`, runs that do not start, watcher checks and what
// the user is told.
#include "tests/core/assistant/timed_agents/runner_support.h"

#include "core/recipes/recipes.h"
#include "lib/log.h"

namespace {

using namespace timed_test;

Json agent_schedule(const std::string& id, Json extra = Json::object()) {
  Json s = {{"id", id},         {"name", "Weekly numbers"}, {"task", "Sum up last week."}, {"enabled", true},
            {"module", nullptr}, {"provider", "claude"},    {"model", nullptr},           {"budget_usd", 1.0},
            {"max_minutes", 20}, {"project", nullptr},      {"history", Json::array()},   {"last", nullptr}};
  for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
  return s;
}

TEST(TimedAgentsFire, AStartedTurnIsRecordedWatchedAndMarkedAsTheSchedules) {
  Bench b;
  b.store(Json::array({agent_schedule("s1", {{"model", "sonnet"}, {"project", "bakery"}, {"budget_usd", 0.5}})}));
  b.svc->answers.push_back({{"status", "running"}, {"run_id", "r1"}});
  const Json answer = ta::fire(b.ctx, b.svc, b.schedule("s1"));
  EXPECT_EQ(answer, (Json{{"status", "running"}, {"run_id", "r1"}}));

  ASSERT_EQ(b.svc->seen().size(), 1u);
  const svc_ns::TurnRequest req = b.svc->seen()[0];
  EXPECT_EQ(req.prompt, "Sum up last week." + core::recipes::get("scheduled_run_brief"));
  EXPECT_EQ(req.provider, "claude");
  EXPECT_EQ(req.model, "sonnet");
  EXPECT_EQ(req.module, std::nullopt);
  EXPECT_EQ(req.project, "bakery");
  EXPECT_EQ(req.run_mode, "autonomous");
  EXPECT_EQ(req.budget_usd, 0.5);
  EXPECT_EQ(req.max_minutes, 20);
  EXPECT_TRUE(req.skip_next_card && req.no_concepts && req.skip_style_card && req.skip_model_advice);
  EXPECT_EQ(req.session_id, std::nullopt);

  EXPECT_TRUE(b.watched("r1"));
  EXPECT_EQ(b.svc->notes["r1"]["origin"],
            (Json{{"kind", "schedule"}, {"schedule", "s1"}, {"name", "Weekly numbers"}, {"reason", "schedule"}}));
  const Json s = b.schedule("s1");
  EXPECT_EQ(s["history"][0],
            (Json{{"run_id", "r1"}, {"at", "2026-12-17T08:00:00"}, {"status", "running"}, {"reason", "schedule"}}));
  EXPECT_TRUE(b.channels.messages().empty());
}

TEST(TimedAgentsFire, AnAskIsAnsweredOnceWithTheFirstCandidate) {
  struct Case {
    const char* what;
    const char* ask;
    const char* module;
  };
  const std::vector<Case> cases = {
      {"first of decision, though a later one scores more",
       R"({"status": "ask", "decision": {"candidates": [{"id": "growth", "score": 0.4}, {"id": "web", "score": 0.9}]}})",
       "growth"},
      {"candidates at the top", R"({"status": "ask", "candidates": [{"id": "store", "score": 2}]})", "store"},
      {"first scores zero", R"({"status": "ask", "candidates": [{"id": "web", "score": 0}]})", "code"},
      {"first has no score", R"({"status": "ask", "candidates": [{"id": "web"}]})", "code"},
      {"empty list", R"({"status": "ask", "candidates": []})", "code"},
      {"no list", R"({"status": "ask"})", "code"},
  };
  for (const Case& c : cases) {
    Bench b;
    b.store(Json::array({agent_schedule("s1")}));
    b.svc->answers = {Json::parse(c.ask), Json{{"status", "running"}, {"run_id", "r2"}}};
    EXPECT_EQ(ta::fire(b.ctx, b.svc, b.schedule("s1"))["run_id"], "r2") << c.what;
    const auto seen = b.svc->seen();
    ASSERT_EQ(seen.size(), 2u) << c.what;
    EXPECT_EQ(seen[0].module, std::nullopt) << c.what;
    EXPECT_EQ(seen[1].module, c.module) << c.what;
    EXPECT_EQ(b.schedule("s1")["module"], c.module) << c.what;
  }

  // A second ask is final: not started, detail "ask", and the user hears of it.
  Bench b;
  b.store(Json::array({agent_schedule("s1")}));
  b.svc->answers = {{{"status", "ask"}}, {{"status", "ask"}}};
  EXPECT_EQ(ta::fire(b.ctx, b.svc, b.schedule("s1"))["status"], "ask");
  EXPECT_EQ(b.svc->seen().size(), 2u);
  EXPECT_EQ(b.schedule("s1")["last"],
            (Json{{"run_id", ""}, {"at", "2026-12-17T08:00:00"}, {"status", "not started"}, {"detail", "ask"}}));
  ASSERT_EQ(b.channels.messages().size(), 1u);
  EXPECT_EQ(b.channels.messages()[0]["text"], "Weekly numbers: did not start\nask");
}

TEST(TimedAgentsFire, RunsThatDoNotStartAreRecordedAndReported) {
  Bench b;
  b.store(Json::array({agent_schedule("s1")}));
  b.svc->answers = {{{"status", "connect_ai"}, {"reason", "No AI model is connected."}},
                    {{"raise", "no such provider"}},
                    {{"status", "needs"}, {"reason", ""}}};
  EXPECT_EQ(ta::fire(b.ctx, b.svc, b.schedule("s1"))["status"], "connect_ai");
  EXPECT_EQ(b.schedule("s1")["last"]["detail"], "No AI model is connected.");
  const Json raised = ta::fire(b.ctx, b.svc, b.schedule("s1"));
  EXPECT_EQ(raised, (Json{{"status", "error"}, {"reason", "ValueError: no such provider"}}));
  EXPECT_EQ(b.schedule("s1")["last"]["detail"], "ValueError: no such provider");
  EXPECT_EQ(b.schedule("s1")["last"]["run_id"], "");
  ta::fire(b.ctx, b.svc, b.schedule("s1"));
  EXPECT_EQ(b.schedule("s1")["last"]["detail"], "needs");

  const auto msgs = b.channels.messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[1], (Json{{"chat_id", "42"}, {"text", "Weekly numbers: did not start\nValueError: no such provider"}}));
  const Json notes = b.notifications();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0]["title"], "Weekly numbers: did not start");
  EXPECT_EQ(notes[0]["failed"], true);
  EXPECT_EQ(notes[0]["telegram"], true);
  EXPECT_EQ(notes[0]["push"], 2);
  const Json app = core::notification_service::recent(b.ctx, 10);
  ASSERT_EQ(app.size(), 3u);
  EXPECT_EQ(app[0]["type"], "task_failed");
  EXPECT_EQ(app[0]["priority"], 4);
  EXPECT_EQ(b.svc->seen().size(), 3u);

  // No service in the process at all: the same "not started", never a throw.
  Bench alone;
  alone.store(Json::array({agent_schedule("s1")}));
  EXPECT_EQ(ta::fire(alone.ctx, nullptr, alone.schedule("s1"))["status"], "error");
  EXPECT_EQ(alone.schedule("s1")["last"]["status"], "not started");
}

TEST(TimedAgentsFire, AResearchScheduleStartsItsResearchRun) {
  Bench b;
  b.store(Json::array({agent_schedule("s1", {{"research", {{"id", "abcdef0123"}}}, {"model", "opus"}})}));
  EXPECT_EQ(ta::fire(b.ctx, b.svc, b.schedule("s1"), "now")["run_id"], "research-run");
  ASSERT_EQ(b.neighbours.rec->researched.size(), 1u);
  EXPECT_EQ(b.neighbours.rec->researched[0], (Json{nullptr, "abcdef0123", "now", "claude", "opus"}));
  EXPECT_TRUE(b.svc->seen().empty());
  EXPECT_TRUE(b.watched("research-run"));
  EXPECT_EQ(b.schedule("s1")["last"]["reason"], "now");
}

TEST(TimedAgentsWatch, AlertsGoOutFiveAtMostAndTheCheckIsRecorded) {
  Bench b;
  Json alerts = Json::array();
  for (int i = 1; i <= 7; ++i) alerts.push_back({{"title", "Alert " + std::to_string(i)}, {"body", "b"}});
  alerts[1] = {{"body", "untitled"}};
  b.neighbours.rec->watch_result = {{"alerts", alerts}, {"summary", "7 things"}, {"needs", {"imap"}}};
  // A watcher that also has a research: only the check runs, and the service is never reached.
  Json w = agent_schedule("w1", {{"watch", {{"kind", "site"}, {"config", {{"urls", {"https://a.example"}}}}}},
                                 {"state", {{"seen", 1}}},
                                 {"research", {{"id", "abcdef0123"}}}});
  w.erase("name");
  b.store(Json::array({w}));
  const Json answer = ta::fire(b.ctx, b.svc, b.schedule("w1"));
  EXPECT_EQ(answer, (Json{{"status", "checked"}, {"alerts", 7}, {"summary", "7 things"}}));
  EXPECT_TRUE(b.svc->seen().empty());
  EXPECT_TRUE(b.neighbours.rec->researched.empty());
  ASSERT_EQ(b.neighbours.rec->watched.size(), 1u);
  EXPECT_EQ(b.neighbours.rec->watched[0],
            (Json{"site", {{"urls", {"https://a.example"}}}, {{"seen", 1}}, nullptr}));

  const Json s = b.schedule("w1");
  EXPECT_EQ(s["state"], Json::object());  // no state in the result: the kept one is reset
  const Json& h = s["last"];
  EXPECT_EQ(h["run_id"], "w-1797494400") << h;
  EXPECT_EQ(h["status"], "ok");
  EXPECT_EQ(h["alerts"].size(), 7u);
  EXPECT_EQ(h["attention"], true);
  EXPECT_EQ(h["needs"], (Json{"imap"}));
  EXPECT_EQ(h["at"], "2026-12-17T08:00:00");

  const auto msgs = b.channels.messages();
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(msgs[0]["text"], "Alert 1\nb");
  EXPECT_EQ(msgs[1]["text"], "Qov\nuntitled");  // no title and no schedule name
  EXPECT_FALSE(msgs[0].contains("parse_mode"));
  EXPECT_EQ(b.channels.ntfy.requests("POST", "/").size(), 10u);
  EXPECT_EQ(Json::parse(b.channels.ntfy.requests("POST", "/")[0].body),
            (Json{{"topic", "qov-p1"}, {"title", "Alert 1"}, {"message", "b"}}));
}

TEST(TimedAgentsWatch, AFailedCheckKeepsTheStateAndSendsNothing) {
  Bench b;
  b.neighbours.rec->watch_raises = "mail server unreachable";
  b.store(Json::array({agent_schedule("w1", {{"watch", {{"kind", "brief"}}}, {"state", {{"seen", 1}}}})}));
  const Json answer = ta::fire(b.ctx, b.svc, b.schedule("w1"), "now");
  EXPECT_EQ(answer, (Json{{"status", "error"}, {"reason", "mail server unreachable"}}));
  const Json s = b.schedule("w1");
  EXPECT_EQ(s["state"], (Json{{"seen", 1}}));
  EXPECT_EQ(s["last"]["status"], "error");
  EXPECT_EQ(s["last"]["summary"], "Could not check: OSError: mail server unreachable");
  EXPECT_EQ(s["last"]["at"], s["last"]["ended"]);
  EXPECT_EQ(s["last"]["reason"], "now");
  EXPECT_TRUE(b.channels.messages().empty());
  // "brief" is given every schedule.
  EXPECT_EQ(b.neighbours.rec->watched[0][3].size(), 1u);

  // A watcher record without a kind is a failed check too.
  b.store(Json::array({agent_schedule("w2", {{"watch", {{"config", Json::object()}}}})}));
  EXPECT_EQ(ta::fire(b.ctx, b.svc, b.schedule("w2"))["status"], "error");
}

TEST(TimedAgentsNotify, BodiesAreCutForTheListAndTheAppAndTheListKeepsThirty) {
  Bench b;
  const std::string body(700, 'x');
  ta::_notify(b.ctx, "Long", body, false);
  const Json n = b.notifications()[0];
  EXPECT_EQ(n["body"].get<std::string>().size(), 600u);
  EXPECT_EQ(n["failed"], false);
  EXPECT_EQ(n["at"], "2026-12-17T08:00:00");
  EXPECT_EQ(b.channels.messages()[0]["text"], "Long\n" + body);
  const Json app = core::notification_service::recent(b.ctx, 1);
  EXPECT_EQ(app[0]["body"].get<std::string>().size(), 400u);
  EXPECT_EQ(app[0]["type"], "agent_needs_input");

  for (int i = 0; i < 30; ++i) ta::_notify(b.ctx, "n" + std::to_string(i), "", false);
  const Json all = b.notifications();
  ASSERT_EQ(all.size(), 30u);
  EXPECT_EQ(all[0]["title"], "n29");
  EXPECT_EQ(all[29]["title"], "n0");

  // Channels that fail: the record says so, and the app still gets its notification.
  qov::log::Capture log;
  b.channels.telegram.on("POST", std::string("/bot") + Channels::kToken + "/sendMessage",
                         qov::testing::reply(500, "{}"));
  b.channels.ntfy.on("POST", "/", qov::testing::reply(503, "{}"));
  ta::_notify(b.ctx, "Down", "body", true);
  EXPECT_EQ(b.notifications()[0]["telegram"], false);
  EXPECT_EQ(b.notifications()[0]["push"], 0);
  EXPECT_EQ(core::notification_service::recent(b.ctx, 1)[0]["title"], "Down");
  // Nowhere to reach, or an address that would carry the token in the clear: not sent, and the token never logged.
  for (const std::string base : {"http://127.0.0.1:9", "http://api.telegram.example"}) {
    const Json settings = {{"telegram", {{"bot_token", Channels::kToken}, {"chat_id", "42"}, {"api_base", base}}}};
    (void)qov::fs::write_file(b.home / "keys/notify_channels.json", settings.dump(), 0600);
    ta::_notify(b.ctx, "Unreachable", "body", true);
    EXPECT_EQ(b.notifications()[0]["telegram"], false) << base;
  }
  EXPECT_TRUE(log.contains("telegram")) << ::testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("SECRET")) << ::testing::PrintToString(log.lines());

  EXPECT_THROW(ta::_notify(b.ctx, 1, "x"), py::TypeError);
}

}  // namespace
