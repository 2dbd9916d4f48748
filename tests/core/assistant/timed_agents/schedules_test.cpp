// Creating, changing and removing schedules, the routes over them, and the run history each one keeps.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/fs.h"
#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ta = core::assistant::timed_agents;
namespace fs = std::filesystem;
using qov::Json;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;

// Stand-ins for the watchers and research modules, recording what they were asked (the record outlives the test,
// as the registrations do).
struct Neighbours {
  // Record holds the arguments the fake research module received. It sits behind a shared_ptr so
  // the lambdas registered below keep it alive after the Neighbours object is gone.
  struct Record {
    std::vector<Json> researched, attached;
  };
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  // These references alias the shared record so tests can read neighbours.researched directly.
  // They are bound after rec, because members initialise in declaration order.
  std::vector<Json>& researched = rec->researched;
  std::vector<Json>& attached = rec->attached;

  // Registers four fake functions in the process-wide sdk::Registry singleton, under the watchers
  // and research module names that the code under test calls.
  Neighbours() {
    auto& r = sdk::Registry::instance();
    // KINDS is the list of watcher kinds that are accepted. "rss" is not in it, which is what
    // causes the "unknown watcher 'rss'" refusal further down.
    r.add("core.assistant.watchers", "KINDS", [](const sdk::Args&) -> Json { return {"site", "email", "brief"}; });
    // Returns a fixed URL list and echoes the kind it was given as kind_seen, so a test can see
    // which kind create passed and how task-derived settings merge with the user's own.
    r.add("core.assistant.watchers", "config_from_text", [](const sdk::Args& a) -> Json {
      return {{"urls", {"https://from-the-task.example"}}, {"kind_seen", a.positional[0]}};
    });
    // Research ids are numbered by how many topics have been recorded: the first call yields "r1",
    // the second "r2".
    r.add("core.assistant.research", "create", [rec = rec](const sdk::Args& a) -> Json {
      rec->researched.push_back(a.positional[0]);
      return {{"id", "r" + std::to_string(rec->researched.size())}, {"topic", a.positional[0]}};
    });
    r.add("core.assistant.research", "attach_schedule", [rec = rec](const sdk::Args& a) -> Json {
      // The id "gone" stands for a research that no longer exists and throws FileNotFoundError.
      // Any other call records its whole positional argument list as one array.
      if (a.positional[0] == "gone") throw py::FileNotFoundError("no such research: gone");
      rec->attached.push_back(a.positional);
      return nullptr;
    });
  }
};

// Each test gets a fresh temporary home and points QOV_TIMED_AGENTS at a file inside it, so the
// store under test reads and writes only there.
struct ScheduleStoreFixture : ::testing::Test {
  TempDir home{"qov-timed"};
  fs::path file = home / "timed_agents.json";
  // Declared after file because member initialisers run in declaration order, and this one reads
  // file.
  ScopedEnv env{"QOV_TIMED_AGENTS", file.string().c_str()};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  Neighbours neighbours;

  // Returns the store file's raw contents, or "<missing>" when the file cannot be read. Tests
  // compare these bytes before and after an operation to show that nothing was written.
  std::string bytes() const {
    auto r = qov::fs::read_file(file);
    return r ? *r : std::string("<missing>");
  }
};

using TimedAgentsCreate = ScheduleStoreFixture;

// The given id and history are ignored. create assigns its own ten-character id and an empty
// history, and the expected key order is the order the returned object iterates in.
TEST_F(TimedAgentsCreate, ATaskAloneGetsEveryDefaultInOrder) {
  Json s = ta::create(ctx, {{"task", "  Check my site  "}, {"id", "mine"}, {"history", {1}}});
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "task", "when", "enabled", "module", "provider", "model",
                                            "budget_usd", "max_minutes", "project", "notify", "created_at",
                                            "history", "last", "next_run", "when_text", "next_in_s"}));
  EXPECT_EQ(s["id"].get<std::string>().size(), 10u);
  EXPECT_NE(s["id"], "mine");
  // Both name and task come from the task with its surrounding spaces trimmed.
  EXPECT_EQ(s["name"], "Check my site");
  EXPECT_EQ(s["task"], "Check my site");
  EXPECT_EQ(s["when"], (Json{{"kind", "daily"}, {"time", "09:00"}}));
  EXPECT_EQ(s["enabled"], true);
  EXPECT_EQ(s["provider"], "claude");
  EXPECT_EQ(s["budget_usd"], 1.0);
  EXPECT_TRUE(s["budget_usd"].is_number_float());
  EXPECT_EQ(s["max_minutes"], 20);
  EXPECT_EQ(s["notify"], "when_needed");
  EXPECT_EQ(s["history"], Json::array());
  EXPECT_TRUE(s["last"].is_null());
  EXPECT_EQ(s["when_text"], "Every day at 09:00");
  EXPECT_TRUE(s["next_run"].is_string());
  // A plain task with no research wording makes no research job.
  EXPECT_TRUE(neighbours.researched.empty());
}

TEST_F(TimedAgentsCreate, NamesAndNulls) {
  const std::string task60(60, 'a');
  // A name taken from the task is cut to 48 characters, so 60 'a's become 48.
  EXPECT_EQ(ta::create(ctx, {{"task", task60}})["name"], std::string(48, 'a'));
  // A blank name falls back to "Agent", not to the task.
  EXPECT_EQ(ta::create(ctx, {{"task", "x"}, {"name", "   "}})["name"], "Agent");
  // The cut counts code points, not bytes, so multi-byte Turkish letters are never split.
  EXPECT_EQ(ta::create(ctx, {{"task", "ğüşiöç çalış yarın sabah erken kalk ve bütün raporları tek tek oku"}})["name"],
            "ğüşiöç çalış yarın sabah erken kalk ve bütün rap");  // 48 code points
  // Explicit nulls are stored as null rather than replaced by defaults. An empty provider string,
  // however, does get the default "claude".
  Json s = ta::create(ctx, {{"task", "x"}, {"enabled", nullptr}, {"budget_usd", nullptr}, {"provider", ""}});
  EXPECT_TRUE(s["enabled"].is_null());
  EXPECT_TRUE(s["budget_usd"].is_null());
  EXPECT_EQ(s["provider"], "claude");
}

TEST_F(TimedAgentsCreate, RefusalsStoreNothing) {
  struct Case {
    Json spec;
    const char* message;
  };
  // Each case must throw ValueError with exactly this message. A watch without a kind reports
  // None, in Python style.
  for (const Case& c : {Case{{{"task", "   "}}, "a schedule needs a task"}, Case{Json::object(), "a schedule needs a task"},
                        Case{{{"task", "x"}, {"watch", {{"kind", "rss"}}}}, "unknown watcher 'rss'"},
                        Case{{{"watch", {{"kind", "rss"}}}}, "unknown watcher 'rss'"},
                        Case{{{"task", "x"}, {"watch", {{"config", Json::object()}}}}, "unknown watcher None"}}) {
    try {
      ta::create(ctx, c.spec);
      ADD_FAILURE() << "no refusal for " << c.spec.dump();
    } catch (const py::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A spec that is not an object is a TypeError, not a ValueError.
  EXPECT_THROW(ta::create(ctx, Json::array()), py::TypeError);
  // An unreadable `when` is found before a research is made.
  EXPECT_THROW(ta::create(ctx, {{"task", "watch competitors"}, {"when", {{"time", "7"}}}}), py::ValueError);
  // These checks run after all the refusals: no research was requested and the store file was
  // never created.
  EXPECT_TRUE(neighbours.researched.empty());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(TimedAgentsCreate, WatchersGetTheirSettingsFromTheTaskUnderTheirOwn) {
  Json s = ta::create(ctx, {{"task", "watch https://a.example"},
                            {"watch", {{"kind", "site"}, {"extra", 1}, {"config", {{"urls", {"https://mine"}}}}}}});
  EXPECT_EQ(s["watch"], (Json{{"kind", "site"},
                              {"extra", 1},
                              {"config", {{"urls", {"https://mine"}}, {"kind_seen", "site"}}}}));
  // A watcher schedule gets an empty state object and no research link.
  EXPECT_EQ(s["state"], Json::object());
  EXPECT_FALSE(s.contains("research"));
}

// The task is trimmed before it goes to research, and the new research is attached back to the
// schedule's id.
TEST_F(TimedAgentsCreate, ResearchJobsAreLinkedBothWays) {
  Json s = ta::create(ctx, {{"task", " What did competitors ship "}});
  EXPECT_EQ(s["research"], (Json{{"id", "r1"}}));
  EXPECT_EQ(s["module"], "code");
  EXPECT_EQ(neighbours.researched, (std::vector<Json>{"What did competitors ship"}));
  ASSERT_EQ(neighbours.attached.size(), 1u);
  EXPECT_EQ(neighbours.attached[0], (Json{"r1", s["id"]}));

  // With module "store" no research is made, even though the task mentions competitors.
  EXPECT_FALSE(ta::create(ctx, {{"task", "competitors"}, {"module", "store"}}).contains("research"));
  // An empty research id counts as none and starts a new research (r2). A non-empty id is kept as
  // given without starting one, which leaves researched with two entries.
  EXPECT_EQ(ta::create(ctx, {{"task", "anything"}, {"research", {{"id", ""}}}})["research"], (Json{{"id", "r2"}}));
  EXPECT_EQ(ta::create(ctx, {{"task", "anything"}, {"research", {{"id", "given"}}}})["research"],
            (Json{{"id", "given"}}));
  EXPECT_EQ(neighbours.researched.size(), 2u);

  // Removing unlinks; a research that is gone is ignored.
  EXPECT_TRUE(ta::delete_schedule(ctx, s["id"]));
  // Deleting a schedule attaches its research to null, which unlinks it.
  EXPECT_EQ(neighbours.attached.back(), (Json{"r1", nullptr}));
  Json gone = ta::create(ctx, {{"task", "t"}, {"research", {{"id", "x"}}}});
  // _locked hands the test the in-memory store. Setting dirty makes it write the change back; here
  // that points the last schedule at the id the fake refuses.
  ta::_locked(ctx, [&](ta::Box& b) {
    b.data["schedules"].back()["research"]["id"] = "gone";
    b.dirty = true;
  });
  // Deletion still succeeds when unlinking throws FileNotFoundError.
  EXPECT_TRUE(ta::delete_schedule(ctx, gone["id"]));
}

using TimedAgentsUpdate = ScheduleStoreFixture;

TEST_F(TimedAgentsUpdate, PatchesFieldsAndRecomputesWhenAsked) {
  Json s = ta::create(ctx, {{"task", "x"}, {"when", {{"kind", "every"}, {"minutes", 30}}}});
  // Move the stored next_run far away so a recomputation shows.
  ta::_locked(ctx, [&](ta::Box& b) {
    // A date far in the past makes any recomputed next_run easy to tell apart.
    b.data["schedules"][0]["next_run"] = "2000-01-01T00:00:00";
    b.dirty = true;
  });
  // Disabling keeps the stored next_run; re-enabling recomputes it.
  EXPECT_EQ(ta::update(ctx, s["id"], {{"enabled", false}})["next_run"], "2000-01-01T00:00:00");
  EXPECT_NE(ta::update(ctx, s["id"], {{"enabled", true}})["next_run"], "2000-01-01T00:00:00");

  const std::string before = bytes();
  // id, history and next_run cannot be patched. The update returns the same id and the file bytes
  // stay identical.
  Json same = ta::update(ctx, s["id"], {{"id", "x"}, {"history", Json::array({1})}, {"next_run", nullptr}});
  EXPECT_EQ(same["id"], s["id"]);
  EXPECT_EQ(bytes(), before);

  // A bad time is refused before anything is written.
  EXPECT_THROW(ta::update(ctx, s["id"], {{"when", {{"kind", "daily"}, {"time", "7"}}}}), py::ValueError);
  EXPECT_EQ(bytes(), before);

  // A null name is stored as null, and on update the task keeps its spaces, unlike on create. A
  // once timetable without an at has no next run.
  Json changed = ta::update(ctx, s["id"], {{"name", nullptr}, {"task", "  y "}, {"when", {{"kind", "once"}}}});
  EXPECT_TRUE(changed["name"].is_null());
  EXPECT_EQ(changed["task"], "  y ");
  EXPECT_TRUE(changed["next_run"].is_null());
  EXPECT_EQ(changed["when_text"], "Once");

  const std::string after = bytes();
  // Backdating the file by an hour means any rewrite shows up in its modification time, even one
  // with identical contents.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(file);
  // Unknown ids return null or false and leave the file untouched.
  EXPECT_TRUE(ta::update(ctx, "nobody", {{"name", "z"}}).is_null());
  EXPECT_FALSE(ta::delete_schedule(ctx, "nobody"));
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_EQ(bytes(), after);
  // A non-string id or a non-object patch is a TypeError.
  EXPECT_THROW(ta::update(ctx, 5, Json::object()), py::TypeError);
  EXPECT_THROW(ta::update(ctx, "x", Json::array()), py::TypeError);
}

using TimedAgentsHistory = ScheduleStoreFixture;

TEST_F(TimedAgentsHistory, EntriesMergeByRunIdKeepTwentyAndLastFollows) {
  Json s = ta::create(ctx, {{"task", "x"}});
  const Json sid = s["id"];
  // Entries with the same run_id merge: later fields overwrite earlier ones, and fields that are
  // not repeated (at, reason) survive.
  ta::_note_run(ctx, sid, {{"run_id", "long"}, {"at", "t0"}, {"status", "running"}, {"reason", "schedule"}});
  ta::_note_run(ctx, sid, {{"run_id", "short"}, {"status", "running"}});
  ta::_note_run(ctx, sid, {{"run_id", "short"}, {"status", "ok"}});
  ta::_note_run(ctx, sid, {{"run_id", "long"}, {"status", "error"}, {"summary", "done"}});
  Json got = ta::_read(ctx)[0];
  // "long" was noted last, so it sits at index 0 ahead of "short", and last is that front entry.
  ASSERT_EQ(got["history"].size(), 2u);
  EXPECT_EQ(got["history"][0],
            (Json{{"run_id", "long"}, {"at", "t0"}, {"status", "error"}, {"reason", "schedule"}, {"summary", "done"}}));
  EXPECT_EQ(got["history"][1], (Json{{"run_id", "short"}, {"status", "ok"}}));
  EXPECT_EQ(got["last"], got["history"][0]);

  // Twenty-seven more notes follow. Only the newest twenty stay, run24 at the front down to run5,
  // so run0 to run4 and both empty-id entries are gone.
  ta::_note_run(ctx, sid, {{"run_id", ""}, {"status", "not started"}, {"detail", 1}});
  ta::_note_run(ctx, sid, {{"run_id", ""}, {"status", "not started"}, {"detail", 2}});
  for (int i = 0; i < 25; ++i) ta::_note_run(ctx, sid, {{"run_id", "run" + std::to_string(i)}});
  got = ta::_read(ctx)[0];
  ASSERT_EQ(got["history"].size(), 20u);
  EXPECT_EQ(got["history"][0]["run_id"], "run24");
  EXPECT_EQ(got["history"][19]["run_id"], "run5");
  EXPECT_EQ(got["last"]["run_id"], "run24");

  // _save_state replaces the schedule's state object with the one given.
  ta::_save_state(ctx, sid, {{"seen", {"a"}}});
  EXPECT_EQ(ta::_read(ctx)[0]["state"], (Json{{"seen", {"a"}}}));

  // After deletion, run notes and state saves for the removed id are dropped without rewriting the
  // file.
  ASSERT_TRUE(ta::delete_schedule(ctx, sid));
  const std::string before = bytes();
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(file);
  ta::_note_run(ctx, sid, {{"run_id", "late"}});
  ta::_save_state(ctx, sid, Json::object());
  EXPECT_EQ(fs::last_write_time(file), stamp);
  EXPECT_EQ(bytes(), before);
}

// The routes run against a host harness with its own home. Clearing QOV_TIMED_AGENTS makes the
// store use data/timed_agents.json under that home.
TEST(TimedAgentsRoutes, CreateChangeListAndRemove) {
  ScopedEnv env("QOV_TIMED_AGENTS", nullptr);
  Neighbours neighbours;
  qov::testing::HostHarness host;
  // The unknown field zz is accepted but never stored, as the listing below shows.
  auto made = host.post("/assistant/schedules", {{"task", "Check my site"}, {"zz", 1}});
  ASSERT_EQ(made.status, 200) << made.body;
  const Json s = Json::parse(made.body);
  EXPECT_EQ(s["name"], "Check my site");
  const fs::path file = host.home().path() / "data/timed_agents.json";
  ASSERT_TRUE(fs::exists(file));

  auto changed = host.handle("PATCH", "/assistant/schedules/" + s["id"].get<std::string>(), {},
                             Json{{"name", "Renamed"}}.dump());
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(Json::parse(changed.body)["name"], "Renamed");
  Json listed = Json::parse(host.get("/assistant/schedules").body);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Renamed");
  EXPECT_FALSE(listed[0].contains("zz"));

  // Bad input (empty task, impossible time, non-object body) maps to 422, and unknown ids map to
  // 404.
  EXPECT_EQ(host.post("/assistant/schedules", {{"task", ""}}).status, 422);
  EXPECT_EQ(host.post("/assistant/schedules", {{"task", "x"}, {"when", {{"time", "25:00"}}}}).status, 422);
  EXPECT_EQ(host.handle("POST", "/assistant/schedules", {}, "[1]").status, 422);
  EXPECT_EQ(host.handle("PATCH", "/assistant/schedules/nobody", {}, "{}").status, 404);
  EXPECT_EQ(host.handle("DELETE", "/assistant/schedules/nobody").status, 404);
  auto removed = host.handle("DELETE", "/assistant/schedules/" + s["id"].get<std::string>());
  ASSERT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(Json::parse(host.get("/assistant/schedules").body), Json::array());
}

}  // namespace
