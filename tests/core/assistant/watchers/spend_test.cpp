// The spending watcher and the morning brief: run folders of this month, Vercel's project count over pages, the
// ElevenLabs characters left, and one message a morning.
#include <gtest/gtest.h>

#include "core/assistant/watchers/watchers.h"
#include "lib/py/errors.h"
#include "tests/core/assistant/watchers/watch_fixture.h"
#include "tests/support/scripted_server.h"

namespace {

namespace w = core::assistant::watchers;
using qov::Json;
using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::StandIn;
using qov::testing::TempDir;
using qov::testing::WatchersFixture;

// Points HOME at a temporary user folder that holds the Vercel login files, and sends both
// providers to one scripted server. The ElevenLabs key is unset, so no test reaches a provider
// unless it sets that provider up.
struct WatchersSpend : WatchersFixture {
  TempDir user{"qov-user"};
  ScopedEnv user_home{"HOME", user.dir().c_str()};
  ScriptedServer outside;
  ScopedEnv vercel{"VERCEL_BASE_URL", outside.base_url().c_str()};
  ScopedEnv eleven{"ELEVENLABS_BASE_URL", outside.base_url().c_str()};
  ScopedEnv eleven_key{"ELEVENLABS_API_KEY", nullptr};
  // Makes the run log's runs_root answer with the fixture home's "runs" folder, where run_folder
  // writes.
  StandIn runs_root{"core.assistant.run_log", "runs_root",
                    [this](const sdk::Args&) -> Json { return home.file("runs"); }};

  void run_folder(const std::string& name, const Json& cost) {
    // The folder name starts with YYYYMMDD, and the tests below rely on that date to place a run
    // in today or this month.
    home.write("runs/" + name + "/meta.json", Json{{"status", "done"}, {"cost_usd", cost}}.dump());
  }
  void vercel_login(const Json& config = Json{{"currentTeam", "team_1"}}) {
    user.write("Library/Application Support/com.vercel.cli/auth.json", Json{{"token", "vc-token"}}.dump());
    user.write("Library/Application Support/com.vercel.cli/config.json", config.dump());
  }
  // Vercel holding `count` projects, 100 a page; a page's cursor is its number.
  void vercel_holds(int count) {
    // For example, with 190 projects, page 0 returns 100 and next 1. Page 1 returns min(100, 190 −
    // 100) = 90, and next is null because 200 < 190 is false, so the count takes two requests.
    outside.on("GET", "/v9/projects", [count](const Recorded& r) {
      int page = 0;
      if (auto at = r.query.find("until="); at != std::string::npos) page = std::stoi(r.query.substr(at + 6));
      // The max with 0 keeps the count from going negative for a page past the end.
      const int on_page = std::max(0, std::min(100, count - page * 100));
      Json projects = Json::array();
      for (int i = 0; i < on_page; ++i) projects.push_back({{"name", "p" + std::to_string(i)}});
      Json next = (page + 1) * 100 < count ? Json(page + 1) : Json(nullptr);
      return qov::testing::json_reply({{"projects", projects}, {"pagination", {{"count", on_page}, {"next", next}}}});
    });
  }
  void eleven_plan(int limit, int used) {
    outside.on("GET", "/v1/user/subscription",
               qov::testing::json_reply({{"tier", "creator"}, {"character_limit", limit}, {"character_count", used}}));
  }
  Json spend(const Json& cfg = Json::object(), const Json& state = Json::object()) {
    return w::watch_spend(ctx, cfg, state);
  }
};

// The clock is 2026-05-06, so only 202605 folders count for the month and only 20260506 folders
// count for today. The April run is left out. A null cost adds nothing. The folder with broken
// JSON and the plain file are passed over, which gives (1.25 today, 1.25 + 2.5 = 3.75 for the
// month).
TEST_F(WatchersSpend, TotalsCountThisMonthAndTodayOnly) {
  run_folder("20260506-080000-a", 1.25);
  run_folder("20260501-120000-b", 2.5);
  run_folder("20260430-235959-c", 100);
  run_folder("20260506-090000-free", nullptr);
  home.write("runs/20260506-damaged/meta.json", "{not json");
  home.write("runs/20260506-a-file", "{}");
  EXPECT_EQ(w::_qov_spend(ctx), std::make_pair(1.25, 3.75));
  // A cost given as a string raises TypeError, unlike unreadable JSON, which is passed over.
  run_folder("20260505-x", "3");
  EXPECT_THROW(w::_qov_spend(ctx), py::TypeError);
}

TEST_F(WatchersSpend, NothingSpentAndNothingConnected) {
  const Json r = spend();
  EXPECT_EQ(r, (Json{{"alerts", Json::array()},
                     {"summary", "Qov agents: $0.00 today, $0.00 this month of $100"},
                     {"state", Json::object()}}));
  // Without login files or a key, neither provider is asked anything.
  EXPECT_TRUE(outside.journal().empty());
}

TEST_F(WatchersSpend, BudgetForms) {
  const struct {
    Json usd;
    const char* shown;
  } cases[] = {{0, "$100"}, {nullptr, "$100"}, {"", "$100"}, {"50", "$50"}, {150.6, "$151"}, {99.5, "$100"}};
  for (const auto& c : cases) {
    const std::string summary = spend({{"monthly_usd", c.usd}})["summary"];
    EXPECT_TRUE(summary.ends_with(std::string("this month of ") + c.shown)) << summary;
  }
  EXPECT_THROW(spend({{"monthly_usd", "lots"}}), py::ValueError);
  EXPECT_THROW(spend({{"monthly_usd", Json::array({1})}}), py::TypeError);
}

TEST_F(WatchersSpend, BudgetAlertsComeOnceAMonth) {
  // 79.99 of 100 stays under the 80% mark, and adding 0.01 reaches it exactly, which is enough to
  // alert.
  run_folder("20260502-a", 79.99);
  EXPECT_TRUE(spend()["alerts"].empty());
  run_folder("20260506-b", 0.01);
  Json r = spend({{"monthly_usd", 100}}, {{"other", "kept"}});
  EXPECT_EQ(r["alerts"], (Json{{{"title", "Agent spending at 80% of your monthly budget"},
                                {"body", "$80.00 of $100 this month ($0.01 today)."}}}));
  // The alert is recorded under a key made of the mark and the month, and other state entries are
  // kept.
  EXPECT_EQ(r["state"], (Json{{"other", "kept"}, {"budget80:2026-05", true}}));
  run_folder("20260506-c", 40);
  // 120 of 100 passes 100%, and since 80% is already recorded for May, only the 100% alert comes.
  r = spend(Json::object(), r["state"]);
  ASSERT_EQ(r["alerts"].size(), 1u);
  EXPECT_EQ(r["alerts"][0]["title"], "Agent spending at 100% of your monthly budget");
  EXPECT_TRUE(spend(Json::object(), r["state"])["alerts"].empty());
  // A new month: both alerts again, 80 % first, while June's runs are over the budget.
  now += 31 * 86400;
  run_folder("20260606-a", 120);
  r = spend(Json::object(), r["state"]);
  ASSERT_EQ(r["alerts"].size(), 2u);
  EXPECT_EQ(r["alerts"][0]["title"], "Agent spending at 80% of your monthly budget");
  EXPECT_TRUE(r["state"]["budget100:2026-06"]);
  // The keys of earlier months stay in the state.
  EXPECT_TRUE(r["state"]["budget100:2026-05"]);
}

TEST_F(WatchersSpend, VercelProjectsOverPages) {
  vercel_login();
  vercel_holds(190);
  Json r = spend();
  EXPECT_EQ(r["summary"], "Qov agents: $0.00 today, $0.00 this month of $100; Vercel: 190 of 200 projects");
  // 190 of 200 alerts, and with the returned state the same count does not alert again.
  EXPECT_EQ(r["alerts"], (Json{{{"title", "Vercel: 190 of 200 projects used"},
                                {"body", "At 200 new sites cannot be published. Old test projects can be removed."}}}));
  const auto asked = outside.requests("GET", "/v9/projects");
  ASSERT_EQ(asked.size(), 2u);
  // The team comes from currentTeam in the CLI's config.json, and later pages add until= with the
  // previous page's cursor.
  EXPECT_EQ(asked[0].query, "limit=100&teamId=team_1");
  EXPECT_EQ(asked[1].query, "limit=100&until=1&teamId=team_1");
  EXPECT_EQ(asked[0].headers.at("authorization"), "Bearer vc-token");
  EXPECT_TRUE(spend(Json::object(), r["state"])["alerts"].empty());

  vercel_holds(189);
  // 189 projects with fresh state gives no alert, which puts the edge at 190.
  EXPECT_TRUE(spend()["alerts"].empty());
  vercel_holds(0);
  // A config without currentTeam leaves teamId out of the query. Zero projects still adds its part
  // to the summary.
  vercel_login(Json::object());
  EXPECT_TRUE(spend()["summary"].get<std::string>().ends_with("; Vercel: 0 of 200 projects"));
  EXPECT_EQ(outside.requests("GET", "/v9/projects").back().query, "limit=100");
}

TEST_F(WatchersSpend, VercelThatCannotTellLeavesNoPart) {
  EXPECT_EQ(w::_vercel_projects(), std::nullopt);  // no login files
  user.write("Library/Application Support/com.vercel.cli/auth.json", Json{{"token", "vc-token"}}.dump());
  EXPECT_EQ(w::_vercel_projects(), std::nullopt);  // no config.json
  vercel_login();
  outside.on("GET", "/v9/projects", qov::testing::reply(403, R"({"error":{"code":"forbidden"}})"));
  // A refused request gives no count rather than an error.
  EXPECT_EQ(w::_vercel_projects(), std::nullopt);
  // A cursor handed back again ends the count instead of asking for ever.
  outside.on("GET", "/v9/projects",
             qov::testing::json_reply({{"projects", {{{"name", "a"}}}}, {"pagination", {{"next", 7}}}}));
  outside.clear_journal();
  EXPECT_EQ(w::_vercel_projects(), std::nullopt);
  // The first request has no cursor. The second asks with until=7, and its answer hands 7 back
  // again.
  EXPECT_EQ(outside.requests("GET", "/v9/projects").size(), 2u);
  // When Vercel cannot give a count, the summary has no Vercel part.
  EXPECT_EQ(spend()["summary"], "Qov agents: $0.00 today, $0.00 this month of $100");
  // The token goes to HTTPS or this computer only.
  ScopedEnv plain("VERCEL_BASE_URL", "http://vercel.example");
  EXPECT_EQ(w::_vercel_projects(), std::nullopt);
}

TEST_F(WatchersSpend, ElevenLabsCharactersLeft) {
  ScopedEnv key("ELEVENLABS_API_KEY", "xi-key");
  const struct {
    int limit, used;
    bool alert;
    const char* part;
  } cases[] = {{1000, 901, true, "ElevenLabs: 99 of 1,000 characters left"},
               {1000, 900, false, "ElevenLabs: 100 of 1,000 characters left"},
               {0, 0, false, "ElevenLabs: 0 of 0 characters left"},
               {1000, 2200, true, "ElevenLabs: -1,200 of 1,000 characters left"},
               {1234567, 0, false, "ElevenLabs: 1,234,567 of 1,234,567 characters left"}};
  for (const auto& c : cases) {
    eleven_plan(c.limit, c.used);
    const Json r = spend();
    EXPECT_TRUE(r["summary"].get<std::string>().ends_with(std::string("; ") + c.part)) << r["summary"];
    EXPECT_EQ(r["alerts"].size(), c.alert ? 1u : 0u) << c.part;
    if (c.alert) {
      // The state holds only this key because each spend() call starts from empty state.
      EXPECT_EQ(r["state"], (Json{{"eleven:2026-05", true}}));
    }
  }
  EXPECT_EQ(outside.requests("GET", "/v1/user/subscription").back().headers.at("xi-api-key"), "xi-key");
  // A limit that is not a number gives null rather than raising.
  outside.on("GET", "/v1/user/subscription", qov::testing::json_reply({{"character_limit", "many"}}));
  EXPECT_EQ(w::_elevenlabs_left(ctx), std::nullopt);
}

TEST_F(WatchersSpend, NoElevenLabsKeyNoRequest) {
  eleven_plan(1000, 999);
  EXPECT_EQ(w::_elevenlabs_left(ctx), std::nullopt);
  // The server would answer, but without the key no request is made.
  EXPECT_TRUE(outside.journal().empty());
}

// ---- Morning brief ----------------------------------------------------------------------------------------------

struct WatchersBrief : WatchersSpend {
  std::string body_of(const Json& schedules, const Json& cfg = Json::object()) {
    // Checks on every call that the state comes back as given and that exactly one alert titled
    // "Morning brief" is made.
    const Json r = w::watch_brief(ctx, cfg, {{"s", 1}}, schedules);
    EXPECT_EQ(r["state"], (Json{{"s", 1}}));
    EXPECT_EQ(r["alerts"].size(), 1u);
    EXPECT_EQ(r["alerts"][0]["title"], "Morning brief");
    return r["alerts"][0]["body"];
  }
  // Sets the time at which a history entry ended.
  static Json run_at(const std::string& ended, Json extra) {
    extra["ended"] = ended;
    return extra;
  }
};

TEST_F(WatchersBrief, NothingNeededYou) {
  run_folder("20260506-a", 0.4);
  run_folder("20260503-b", 11.9);
  const std::string expected =
      "Good morning. Here is the last day, Wednesday 06 May.\nNothing needed you overnight.\n"
      "Qov agents spent $0.40 today and $12.30 this month.";
  // A null schedule list, an empty one, and a brief schedule whose own alerts are skipped all give
  // the same body. With no lines, the body says nothing needed you.
  EXPECT_EQ(body_of(nullptr), expected);
  EXPECT_EQ(body_of(Json::array()), expected);
  EXPECT_EQ(body_of(Json::array({Json{{"name", "Brief"},
                                      {"watch", {{"kind", "brief"}}},
                                      {"history", {run_at("2026-05-06T07:00:00", {{"alerts", {{{"title", "x"}}}}})}}}}),
                    {{"anything", true}}),
            expected);
  // The summary counts the lines: with no schedules and no runs it is "0 items".
  EXPECT_EQ(w::watch_brief(ctx, Json::object(), Json::object(), nullptr)["summary"], "0 items");
}

TEST_F(WatchersBrief, LinesFromTheLastDay) {
  // An alert without a title adds an empty item, hence "b1; " before the line ends. The alerts of
  // the 09:00 run, c1 and c2, are not in the expected line.
  const Json shop = {{"name", "Shop inbox"},
                     {"watch", {{"kind", "email"}}},
                     {"history",
                      {run_at("2026-05-06T07:00:00", {{"alerts", {{{"title", "a1"}}, {{"title", "a2"}}}}}),
                       run_at("2026-05-05T20:00:00", {{"alerts", {{{"title", "b1"}}, Json::object()}}}),
                       run_at("2026-05-05T09:00:00", {{"alerts", {{{"title", "c1"}}, {{"title", "c2"}}}}})}}};
  // The schedule counts although it is disabled. The first line of a summary is cut to 160
  // characters. "at" is used when "ended" is missing. A run exactly 24 hours old is kept, one a
  // second older is not, and runs with an unreadable or missing time are passed over.
  const Json report = {{"name", "Weekly report"},
                       {"enabled", false},
                       {"history",
                        {run_at("2026-05-06T06:00:00",
                                {{"attention", true}, {"summary", std::string(200, 's') + "\nsecond line"}}),
                         Json{{"at", "2026-05-05T08:00:00"}, {"attention", true}, {"summary", "exactly a day old"}},
                         run_at("2026-05-05T07:59:59", {{"attention", true}, {"summary", "a second too old"}}),
                         run_at("not a time", {{"attention", true}, {"summary", "no time"}}),
                         Json{{"attention", true}, {"summary", "never ended"}}}}};
  // An empty summary and a run without attention add no line, so this schedule adds none.
  const Json quiet = {{"name", "Quiet"},
                      {"history",
                       {run_at("2026-05-06T07:00:00", {{"attention", true}, {"summary", ""}}),
                        run_at("2026-05-06T07:30:00", {{"attention", false}, {"summary", "fine"}})}}};
  // A run with alerts gives its alert titles, not its summary.
  const Json both = {{"name", "Both"},
                     {"history", {run_at("2026-05-06T07:00:00", {{"attention", true},
                                                                 {"summary", "not this"},
                                                                 {"alerts", {{{"title", "this"}}}}})}}};
  const Json r = w::watch_brief(ctx, Json::object(), Json::object(), Json::array({shop, report, quiet, both}));
  EXPECT_EQ(r["summary"], "3 items");
  EXPECT_EQ(r["alerts"][0]["body"],
            "Good morning. Here is the last day, Wednesday 06 May.\n"
            "Shop inbox: a1; a2; b1; \n"
            "Weekly report: " + std::string(160, 's') + "; exactly a day old\n"
            "Both: this\n"
            "Qov agents spent $0.00 today and $0.00 this month.");
}

TEST_F(WatchersBrief, DamagedRecordsFailTheRun) {
  // An entry that is not a schedule raises a library exception. A time carrying a UTC offset
  // raises TypeError.
  EXPECT_THROW(w::watch_brief(ctx, Json::object(), Json::object(), Json::array({"not a schedule"})), py::Exception);
  const Json aware = {{"name", "A"}, {"history", {run_at("2026-05-06T07:00:00+00:00", {{"attention", true}})}}};
  EXPECT_THROW(w::watch_brief(ctx, Json::object(), Json::object(), Json::array({aware})), py::TypeError);
}

}  // namespace
