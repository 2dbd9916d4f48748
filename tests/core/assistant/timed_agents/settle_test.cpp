// Settling the runs schedules started, and instructions given to a running agent.
#include "tests/core/assistant/timed_agents/runner_support.h"

#include <condition_variable>

#include "tests/support/host_harness.h"

namespace {

using namespace timed_test;

// A schedule fired into run `run_id` of the scripted service.
void started(Bench& b, const std::string& sid, const std::string& run_id, const std::string& name = "Numbers") {
  // Writes a store holding just this one enabled schedule with an empty history, so each test
  // starts from a known single entry.
  b.store(Json::array({{{"id", sid}, {"name", name}, {"task", "t"}, {"enabled", true}, {"history", Json::array()}}}));
  // Queues the scripted answer that the fire's start call takes, which makes the new run's id the
  // given `run_id`.
  b.svc->answers.push_back({{"status", "running"}, {"run_id", run_id}});
  // A failing ASSERT here returns only from this helper, not from the calling test, so the caller
  // carries on after a failed fire.
  ASSERT_EQ(ta::fire(b.ctx, b.svc, b.schedule(sid))["status"], "running");
}

// Table-driven: each case ends run r1 in a different way, then checks the history entry, the
// notification and the chat message that settling produces.
TEST(TimedAgentsSettle, EndingsAreRecordedAndWordedAsTheyShouldBe) {
  struct Case {
    const char* what;
    std::string status, text;
    Json meta_extra;
    Json research;  // kept research run, or null
    Json note;      // expected notification {title, body, failed}, or null for none
    // Expected history summary: the run's text trimmed, or built from the research result when one
    // is kept, or cut to 600 characters when longer.
    std::string summary;
    bool attention;
  };
  // A 1000-character text: the summary keeps only its first 600 characters, while the notification
  // body and the channel message keep all 1000.
  const std::string long_text(1000, 'y');
  // The research cases give "ignored" as the text because a kept research result replaces it: 3
  // new sources give "ATTENTION: 3 new since the last check. Three launches." with attention set,
  // and none give "OK: Quiet." with no notice. The 401 case shows that login wording is looked for
  // only on endings other than ok.
  const std::vector<Case> cases = {
      {"ok is silent", "ok", "  All fine.  ", Json::object(), nullptr, nullptr, "All fine.", false},
      {"attention in any case", "ok", "attention: the site is down", {{"cost_usd", 0.25}}, nullptr,
       {{"title", "Numbers: needs you"}, {"body", "attention: the site is down"}, {"failed", false}},
       "attention: the site is down", true},
      {"error without text", "error", "", Json::object(), nullptr,
       {{"title", "Numbers: ended error"}, {"body", "(no final message)"}, {"failed", true}}, "", false},
      {"login in the error", "error", "Stopped.", {{"error", "Session expired, please log in"}}, nullptr,
       {{"title", "Numbers: Claude's login ran out"},
        {"body", "Agents that think with Claude cannot log in while Qov runs in the background. Open Settings, API "
                 "Keys and press Connect my Claude plan once."},
        {"failed", true}},
       "Stopped.", false},
      {"login in the text", "stopped", "HTTP 401 from the provider", Json::object(), nullptr,
       {{"title", "Numbers: Claude's login ran out"}}, "HTTP 401 from the provider", false},
      {"401 on an ok run is no login", "ok", "Fixed the 401 page.", Json::object(), nullptr, nullptr,
       "Fixed the 401 page.", false},
      {"research with new sources", "ok", "ignored", Json::object(),
       {{"new", {"a", "b", "c"}}, {"summary", "Three launches."}},
       {{"title", "Numbers: needs you"}, {"failed", false}},
       "ATTENTION: 3 new since the last check. Three launches.", true},
      {"research with nothing new", "ok", "ignored", Json::object(), {{"new", Json::array()}, {"summary", "Quiet."}},
       nullptr, "OK: Quiet.", false},
      {"long text", "error", long_text, Json::object(), nullptr,
       {{"title", "Numbers: ended error"}, {"body", long_text}}, long_text.substr(0, 600), false},
  };
  // A fresh Bench for each case keeps the store, notifications and channel messages of one case
  // out of the next.
  for (const Case& c : cases) {
    Bench b;
    started(b, "s1", "r1");
    // The research result must be registered under r1 before settling, because settling is where
    // it is looked up.
    if (!c.research.is_null()) b.neighbours.rec->results["r1"] = c.research;
    // Moving the clock 300 s gives the five-minute gap between the "at" that fire wrote and the
    // "ended" that settle writes.
    b.unix->fetch_add(300);
    b.svc->end("r1", c.status, c.text, c.meta_extra);
    // One settle pass picks up every watched run that has ended.
    ta::_settle(b.ctx, b.svc);
    // A settled run leaves the watched set, so a later pass does not report it again.
    EXPECT_FALSE(b.watched("r1")) << c.what;
    const Json h = b.schedule("s1")["last"];
    EXPECT_EQ(h["run_id"], "r1") << c.what;
    EXPECT_EQ(h["at"], "2026-12-17T08:00:00") << c.what;  // merged into fire's entry
    EXPECT_EQ(h["ended"], "2026-12-17T08:05:00") << c.what;
    EXPECT_EQ(h["status"], c.status) << c.what;
    EXPECT_EQ(h["summary"], c.summary) << c.what;
    EXPECT_EQ(h["attention"], c.attention) << c.what;
    // cost_usd comes from the run's meta when it is given there, and is null otherwise.
    EXPECT_EQ(h["cost_usd"], c.meta_extra.value("cost_usd", Json(nullptr))) << c.what;
    // A single history entry shows that settling merges into the entry fire made instead of
    // appending a second one.
    EXPECT_EQ(b.schedule("s1")["history"].size(), 1u) << c.what;
    const Json notes = b.notifications();
    if (c.note.is_null()) {
      // With no expected note, neither the notification list nor the chat channel gets anything.
      EXPECT_TRUE(notes.empty()) << c.what << notes;
      EXPECT_TRUE(b.channels.messages().empty()) << c.what;
    } else {
      ASSERT_EQ(notes.size(), 1u) << c.what << notes;
      // Only the keys a case lists are checked, so the second login case checks just the title;
      // the body is checked in the channel message, whose text is the title, a newline and the
      // body.
      for (auto it = c.note.begin(); it != c.note.end(); ++it) {
        if (it.key() == "body") {
          EXPECT_EQ(b.channels.messages().at(0)["text"], c.note["title"].get<std::string>() + "\n" +
                                                             it.value().get<std::string>())
              << c.what;
        } else {
          EXPECT_EQ(notes[0][it.key()], it.value()) << c.what;
        }
      }
    }
    // The research neighbour is given something to collect on every settle, even when no research
    // result was kept for the run.
    EXPECT_FALSE(b.neighbours.rec->collected.empty()) << c.what;
  }
}

// Runs that have not ended, and watched ids the service does not know, stay watched and untouched
// until a later pass.
TEST(TimedAgentsSettle, RunsStillGoingOrUnknownWaitTheirTurn) {
  Bench b;
  started(b, "s1", "r1");
  {
    // "ghost" goes straight into the watched set under its mutex: it has no live run in the
    // service, so settling finds nothing to end for it.
    ta::RunState& st = ta::run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    st._watched.insert("ghost");
  }
  // With "after", a message to a running run is queued instead of starting a turn.
  EXPECT_EQ(ta::send_message(b.ctx, b.svc, "r1", "and the week before", "after"),
            (Json{{"ok", true}, {"queued", true}}));
  ta::_settle(b.ctx, b.svc);
  EXPECT_TRUE(b.watched("r1"));
  EXPECT_TRUE(b.watched("ghost"));
  // The queue keeps only the message text, in order.
  EXPECT_EQ(b.queued()["r1"], (Json{{{"text", "and the week before"}}}));
  EXPECT_EQ(b.schedule("s1")["last"]["status"], "running");
  // The only start so far is the fire's: neither settle nor the queued message started anything.
  EXPECT_EQ(b.svc->seen().size(), 1u);
}

// Queued messages become new turns once the run ends, one for each message in queue order, and
// each keeps the run's settings and schedule origin.
TEST(TimedAgentsSettle, FollowUpsStartNewTurnsInOrderAndCarryTheOrigin) {
  Bench b;
  started(b, "s1", "r1");
  // The run_started event is where the follow-up takes its provider, model, module, mode and
  // working folder from.
  b.svc->live["r1"].events = Json::array({{{"type", "run_started"},
                                          {"provider", "openai"},
                                          {"model", "gpt-5"},
                                          {"module", "web"},
                                          {"run_mode", {{"mode", "autonomous"}}},
                                          {"cwd", "/w/bakery"}}});
  // The live run's own module is cleared, so the "web" expected below can only have come from the
  // event.
  b.svc->live["r1"].module = "";
  ta::send_message(b.ctx, b.svc, "r1", "first", "after");
  ta::send_message(b.ctx, b.svc, "r1", "second", "after");
  // The answers are taken in order: the first follow-up becomes r2, the second r3.
  b.svc->answers = {{{"status", "running"}, {"run_id", "r2"}}, {{"status", "running"}, {"run_id", "r3"}}};
  b.svc->end("r1", "ok", "Done.");
  ta::_settle(b.ctx, b.svc);

  const auto seen = b.svc->seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].prompt, "first");
  EXPECT_EQ(seen[2].prompt, "second");
  // The follow-up continues the ended run's session instead of opening a new one.
  EXPECT_EQ(seen[1].session_id, "s-r1");
  EXPECT_EQ(seen[1].provider, "openai");
  EXPECT_EQ(seen[1].model, "gpt-5");
  EXPECT_EQ(seen[1].module, "web");
  EXPECT_EQ(seen[1].run_mode, "autonomous");
  // The event's cwd becomes the new turn's project.
  EXPECT_EQ(seen[1].project, "/w/bakery");
  EXPECT_EQ(seen[1].budget_usd, std::nullopt);
  // Follow-up turns skip the extra cards, concepts and model advice that a fresh start may add.
  EXPECT_TRUE(seen[1].skip_next_card && seen[1].no_concepts && seen[1].skip_style_card && seen[1].skip_model_advice);
  EXPECT_TRUE(b.svc->interrupted.empty());  // the run had ended: nothing to interrupt
  // Both messages were sent, so r1's queue entry is removed entirely.
  EXPECT_FALSE(b.queued().contains("r1"));
  EXPECT_TRUE(b.watched("r2") && b.watched("r3"));
  // The origin note marks the new turn as the schedule's, and that note is what lets its end be
  // recorded in the schedule below.
  EXPECT_EQ(b.svc->notes["r2"]["origin"],
            (Json{{"kind", "schedule"}, {"schedule", "s1"}, {"name", "Numbers"}, {"reason", "schedule"}}));

  // The follow-up turns are the schedule's: their ends land in its history too.
  b.svc->end("r2", "ok", "Second look done.");
  // The second settle records r2's ending as the schedule's latest, as for the run that was fired.
  ta::_settle(b.ctx, b.svc);
  EXPECT_EQ(b.schedule("s1")["last"]["run_id"], "r2");
  EXPECT_EQ(b.schedule("s1")["last"]["summary"], "Second look done.");
}

// Reporting a run's end and sending its queued messages are separate steps: a failed send neither
// repeats the report nor drops a message.
TEST(TimedAgentsSettle, ARunIsReportedOnceAndAFailedSendLosesNoFollowUp) {
  Bench b;
  started(b, "s1", "r1");
  ta::send_message(b.ctx, b.svc, "r1", "one", "after");
  ta::send_message(b.ctx, b.svc, "r1", "two", "after");
  b.svc->end("r1", "error", "It broke.");
  // Makes the next start call throw, so the first follow-up fails after the end has been reported.
  b.svc->fail_starts = 1;
  // The exception leaves settle, yet the notification from before it stays.
  EXPECT_THROW(ta::_settle(b.ctx, b.svc), py::RuntimeError);
  EXPECT_EQ(b.notifications().size(), 1u);
  EXPECT_EQ(b.queued()["r1"].size(), 2u);  // "one" was not sent: still first in line

  // Moving the clock 60 s means a second recording of the end would show a later "ended" time.
  b.unix->fetch_add(60);
  // The retry sends the whole queue, while the run is not reported again.
  ta::_settle(b.ctx, b.svc);
  EXPECT_EQ(b.notifications().size(), 1u);  // not reported again
  EXPECT_EQ(b.channels.messages().size(), 1u);
  // "ended" still holds the first pass's time, not the one 60 s later.
  EXPECT_EQ(b.schedule("s1")["last"]["ended"], "2026-12-17T08:00:00");  // not recorded again
  const auto seen = b.svc->seen();
  ASSERT_EQ(seen.size(), 4u);  // the fire, the failed send, then both follow-ups
  EXPECT_EQ(seen[2].prompt, "one");
  EXPECT_EQ(seen[3].prompt, "two");
  EXPECT_FALSE(b.queued().contains("r1"));
}

// A run that no schedule fired still gets its queued message sent, but with no schedule there is
// no history entry or notice.
TEST(TimedAgentsSettle, AChatRunGetsItsFollowUpButNoHistoryOrNotice) {
  Bench b;
  // An empty store: no schedule can claim the run.
  b.store(Json::array());
  // The run is added straight to the scripted service without a fire, so it has no origin and no
  // run_started event.
  b.svc->add_run("chat1", false);
  EXPECT_EQ(ta::send_message(b.ctx, b.svc, "chat1", "then deploy", "after")["queued"], true);
  // Setting done marks the run as ended without going through end(), so no status or text is
  // given.
  b.svc->live["chat1"].done = true;
  b.svc->answers = {{{"status", "running"}, {"run_id", "chat2"}}};
  ta::_settle(b.ctx, b.svc);
  ASSERT_EQ(b.svc->seen().size(), 1u);
  // With no run_started event to copy from, the follow-up keeps the service's default provider and
  // supervised mode, and no model.
  EXPECT_EQ(b.svc->seen()[0].prompt, "then deploy");
  EXPECT_EQ(b.svc->seen()[0].provider, "claude");
  EXPECT_EQ(b.svc->seen()[0].run_mode, "supervised");
  EXPECT_EQ(b.svc->seen()[0].model, std::nullopt);
  EXPECT_TRUE(b.notifications().empty());
  EXPECT_FALSE(b.watched("chat2"));  // no origin to carry
}

// A message sent with a "when" other than "after" interrupts the running session, polls every 500
// ms until the run ends, then starts the next turn at once.
TEST(TimedAgentsMessage, NowInterruptsWaitsForTheEndAndContinuesTheConversation) {
  Bench b;
  started(b, "s1", "r1");
  // The waiter stands in for half a second: the run reports done after the third wait.
  int waits = 0;
  ta::set_waiter([&](std::stop_token, std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(500));
    if (++waits == 3) b.svc->end("r1", "stopped", "");
    return true;
  });
  b.svc->answers = {{{"status", "running"}, {"run_id", "r2"}}};
  // "whenever" takes the interrupting path here: session s-r1 is interrupted and r2 is started
  // during this very call.
  const Json answer = ta::send_message(b.ctx, b.svc, "r1", "stop and summarise", "whenever");
  // The answer carries the new run's id and status, with an empty detail.
  EXPECT_EQ(answer, (Json{{"ok", true}, {"run_id", "r2"}, {"status", "running"}, {"detail", ""}}));
  EXPECT_EQ(b.svc->interrupted, (std::vector<std::string>{"s-r1"}));
  EXPECT_EQ(waits, 3);
  EXPECT_TRUE(b.watched("r2"));

  // A run that never ends: the new turn is asked for after 60 waits; a refused turn is not ok and carries nothing.
  waits = 0;
  // This waiter never ends the run, so only the cap on waits ends the polling.
  ta::set_waiter([&](std::stop_token, std::chrono::milliseconds) {
    ++waits;
    return true;
  });
  // A start answered with "ask" and no candidates counts as refused.
  b.svc->answers = {{{"status", "ask"}, {"candidates", Json::array()}}};
  const Json refused = ta::send_message(b.ctx, b.svc, "r2", "more", "now");
  // Sixty waits at the 500 ms interval checked above is 30 s of polling before the new turn is
  // asked for anyway.
  EXPECT_EQ(waits, 60);
  // A refused turn gives ok false and a null run_id; nothing is watched for it.
  EXPECT_EQ(refused, (Json{{"ok", false}, {"run_id", nullptr}, {"status", "ask"}, {"detail", ""}}));

  // An unknown run id is answered, not thrown: ok false with a detail.
  EXPECT_EQ(ta::send_message(b.ctx, b.svc, "nobody", "x", "after"),
            (Json{{"ok", false}, {"detail", "no such run in this server"}}));
  // A run id that is not a string, or a null "when", is a type error.
  EXPECT_THROW(ta::send_message(b.ctx, b.svc, 5, "x"), py::TypeError);
  EXPECT_THROW(ta::send_message(b.ctx, b.svc, "r1", "x", nullptr), py::TypeError);
}

// The run's final text is taken from its assistant_text event; the later result event with empty
// text and the files event do not replace it, and a run with no assistant_text gives "".
TEST(TimedAgentsSettle, FinalText) {
  ta::LiveRun r;
  r.events = Json::array({{{"type", "assistant_text"}, {"text", "the answer"}}, {{"type", "result"}, {"text", ""}},
                          {{"type", "files"}, {"text", "not this"}}});
  EXPECT_EQ(ta::_final_text(r), "the answer");
  r.events = Json::array({{{"type", "run_started"}}, {{"type", "error"}, {"text", "x"}}});
  EXPECT_EQ(ta::_final_text(r), "");
}

}  // namespace

namespace {

using namespace timed_test;

// The routes over the real host harness: the on switch, creating and firing a schedule, and
// sending messages to a run.
TEST(TimedAgentsRoutes, SwitchFireAndMessage) {
  Bench b;
  // The store variable is not set for the test's scope, so the store sits at its default place
  // under the harness home.
  qov::testing::ScopedEnv store("QOV_TIMED_AGENTS", nullptr);
  qov::testing::HostHarness host;
  // Route handlers reach the scripted service through set_service; the Unset guard puts back null
  // even when an assertion ends the test early.
  ta::set_service(b.svc);
  struct Unset {
    ~Unset() { ta::set_service(nullptr); }
  } unset;

  // The switch reads off until it is turned on.
  EXPECT_EQ(qov::testing::json_of(host.get("/assistant/schedules/on")), (Json{{"on", false}}));
  // A switch value that is not a boolean is refused with 422.
  EXPECT_EQ(host.handle("PUT", "/assistant/schedules/on", {}, R"({"on": "yes"})").status, 422);

  const Json made = qov::testing::json_of(host.post("/assistant/schedules", {{"task", "Sum up the week"}}));
  const std::string id = made["id"];
  b.svc->answers = {{{"status", "running"}, {"run_id", "r9"}}};
  auto fired = host.post("/assistant/schedules/" + id + "/fire", Json::object());
  ASSERT_EQ(fired.status, 200) << fired.body;
  EXPECT_EQ(qov::testing::json_of(fired)["run_id"], "r9");
  // rfind with a start position of 0 checks that the prompt begins with the task text.
  EXPECT_EQ(b.svc->seen().at(0).prompt.rfind("Sum up the week", 0), 0u);
  const Json listed = qov::testing::json_of(host.get("/assistant/schedules"));
  // A fire through the route is recorded with reason "now".
  EXPECT_EQ(listed[0]["last"]["reason"], "now");
  // Firing an unknown schedule id gives 404.
  EXPECT_EQ(host.post("/assistant/schedules/nobody/fire", Json::object()).status, 404);

  auto queued = host.post("/assistant/runs/r9/message", {{"text", "also last month"}, {"when", "after"}});
  ASSERT_EQ(queued.status, 200) << queued.body;
  EXPECT_EQ(qov::testing::json_of(queued), (Json{{"ok", true}, {"queued", true}}));
  // An unknown run gets ok false with a detail, as in the direct call.
  EXPECT_EQ(qov::testing::json_of(host.post("/assistant/runs/gone/message", {{"text", "x"}})),
            (Json{{"ok", false}, {"detail", "no such run in this server"}}));
  // A message text that is not a string is refused with 422.
  EXPECT_EQ(host.post("/assistant/runs/r9/message", {{"text", 3}}).status, 422);

  // The loop sleeps until it is stopped.
  ta::set_waiter([](std::stop_token stop, std::chrono::milliseconds) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(m);
    // The predicate is never true, so this wait returns only once the loop's stop token is asked
    // to stop; returning false then ends the loop.
    cv.wait(lock, stop, [] { return false; });
    return false;
  });
  // Turning the switch on starts the loop, which then sits in this waiter.
  EXPECT_EQ(qov::testing::json_of(host.handle("PUT", "/assistant/schedules/on", {}, R"({"on": true})")),
            (Json{{"on", true}}));
  EXPECT_EQ(qov::testing::json_of(host.get("/assistant/schedules/on")), (Json{{"on", true}}));
  EXPECT_EQ(qov::testing::json_of(host.handle("PUT", "/assistant/schedules/on", {}, R"({"on": false})")),
            (Json{{"on", false}}));
  // Stopping must finish within 30 s, which the stop-token wait above allows.
  EXPECT_TRUE(ta::_stop_loops(std::chrono::seconds(30)));
}

}  // namespace
