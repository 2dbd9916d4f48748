// The Agents screen's picture and the report of what lets agents run in the background.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/assistant/timed_agents/proposals.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/fs.h"
#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "tests/support/fake_tools.h"
#include "tests/support/host_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ta = core::assistant::timed_agents;
namespace fs = std::filesystem;
using qov::Json;

// The service's live runs, as the test sets them.
struct ListedSvc : ta::Svc {
  std::vector<ta::LiveRun> live;
  std::vector<ta::LiveRun> runs() const override { return live; }
  std::optional<ta::LiveRun> get(const std::string& id) const override {
    for (const auto& r : live) {
      if (r.run_id == id) return r;
    }
    return std::nullopt;
  }
  Json start_turn(const core::assistant::service::TurnRequest&) override {
    throw py::RuntimeError("no turns in this test");
  }
  void interrupt(const std::string&) override {}
};

// 2026-12-17 12:00 UTC, the machine's zone UTC.
constexpr int64_t kNoon = 1797508800;

struct Screen {
  qov::testing::ScopedEnv tz{"TZ", "UTC"};
  qov::testing::ScopedEnv store{"QOV_TIMED_AGENTS", nullptr};
  qov::testing::TempDir home{"qov-screen"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  std::shared_ptr<ListedSvc> svc = std::make_shared<ListedSvc>();

  Screen() {
    ::tzset();
    ctx.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNoon)); };
  }
  ~Screen() {
    ta::RunState& st = ta::run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    st._origin = Json::object();
    st._queued = Json::object();
    st._notifications = Json::array();
  }
  // A local reading `seconds_ago` before noon.
  static std::string ago(double seconds_ago) { return py::fromtimestamp(kNoon - seconds_ago).isoformat("seconds"); }
  // A finished run's folder under the run log.
  void finished(const std::string& id, Json meta, const std::string& prompt = "Do the thing") const {
    if (!meta.contains("run_id")) meta["run_id"] = id;
    home.write("runs/" + id + "/meta.json", meta.dump());
    home.write("runs/" + id + "/prompt.md", prompt);
  }
};

TEST(TimedAgentsOverview, EmptyPictureStillCarriesEveryKey) {
  Screen s;
  const Json o = ta::overview(s.ctx, s.svc);
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scheduler_on", "running", "scheduled", "recent", "templates",
                                            "notifications", "telegram", "now"}));
  EXPECT_EQ(o["running"], Json::array());
  EXPECT_EQ(o["recent"], Json::array());
  EXPECT_EQ(o["scheduled"], Json::array());
  EXPECT_EQ(o["templates"], ta::TEMPLATES());
  EXPECT_EQ(o["scheduler_on"], false);
  EXPECT_EQ(o["telegram"], false);
  EXPECT_EQ(o["now"], "2026-12-17T12:00:00");
}

TEST(TimedAgentsOverview, LiveRows) {
  Screen s;
  s.home.write("logs/a/prompt.md", "# Fix the login page\n\nmore words");
  ta::LiveRun a;
  a.run_id = "a";
  a.session_id = "sa";
  a.vertical = "web";
  a.events = Json::array({{{"type", "run_started"},
                           {"module", "web"},
                           {"module_label", "Web studio"},
                           {"model", "claude-x"},
                           {"provider", "claude"},
                           {"run_mode", {{"mode", "autonomous"}}}},
                          {{"type", "approval_request"}},
                          {{"type", "approval_request"}},
                          {{"type", "approval_resolved"}},
                          {{"type", "approval_request"}},
                          {{"type", "tool_use"}, {"name", "Edit"}, {"input", {{"file_path", "src/login.tsx"}}}},
                          {{"type", "approval_resolved"}}});
  a.log = core::assistant::service::RunLog{{{"started_at", Screen::ago(90)}}, s.home / "logs/a", {}};
  ta::LiveRun b;  // no log, paused, no start event
  b.run_id = "b";
  b.session_id = "sb";
  b.module = "code";
  ta::LiveRun c;  // a schedule's turn from an earlier process: its origin comes from its log
  c.run_id = "c";
  c.session_id = "sc";
  const Json logged = {{"kind", "schedule"}, {"schedule", "s9"}, {"name", "Nightly"}, {"reason", "schedule"}};
  c.log = core::assistant::service::RunLog{{{"started_at", "2026-12-17T11:59:00Z"}, {"origin", logged}},
                                           s.home / "logs/none", {}};
  ta::LiveRun d;
  d.run_id = "d";
  d.done = true;
  s.svc->live = {a, b, c, d};
  const Json origin = {{"schedule", "s1"}, {"name", "Morning"}, {"reason", "schedule"}};
  {
    ta::RunState& st = ta::run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    st._origin["a"] = origin;
    st._queued["a"] = Json::array({{{"text", "also the footer"}}, {{"text", "and the header"}}});
  }

  const Json rows = ta::overview(s.ctx, s.svc, {"sb"})["running"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], Json({{"run_id", "a"},
                           {"session_id", "sa"},
                           {"module", "web"},
                           {"module_label", "Web studio"},
                           {"model", "claude-x"},
                           {"provider", "claude"},
                           {"run_mode", "autonomous"},
                           {"task", "Fix the login page"},
                           {"vertical", "web"},
                           {"elapsed_s", 90},
                           {"origin", origin},
                           {"paused", false},
                           {"queued", {"also the footer", "and the header"}},
                           {"approvals", 1},
                           {"tools", 1},
                           {"now", "Edit: src/login.tsx"}}));
  EXPECT_EQ(rows[1]["module"], "code");
  EXPECT_EQ(rows[1]["module_label"], "Code & repo");  // dressed from the module catalog
  EXPECT_EQ(rows[1]["model"], nullptr);
  EXPECT_EQ(rows[1]["run_mode"], nullptr);
  EXPECT_EQ(rows[1]["task"], "");
  EXPECT_EQ(rows[1]["elapsed_s"], 0);
  EXPECT_EQ(rows[1]["paused"], true);
  EXPECT_EQ(rows[1]["origin"], Json({{"kind", "chat"}}));
  EXPECT_EQ(rows[1]["queued"], Json::array());
  EXPECT_EQ(rows[1]["now"], "");
  EXPECT_EQ(rows[2]["origin"], logged);
  EXPECT_EQ(rows[2]["elapsed_s"], 60);  // "Z" read as UTC
  EXPECT_EQ(rows[2]["module"], "");
}

TEST(TimedAgentsOverview, ActivityTable) {
  qov::testing::ScopedEnv home("HOME", "/home/alice");
  const std::string long_path = "/tmp/" + std::string(200, 'p');
  struct Case {
    Json events;
    int tools;
    std::string now;
  };
  const Case cases[] = {
      {Json::array(), 0, ""},
      {{{{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "/home/alice/app/main.py"}}}}},
       1,
       "Read: ~/app/main.py"},
      {{{{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", long_path}}}}},
       1,
       "Read: " + long_path.substr(0, 120)},
      {{{{"type", "tool_use"}, {"name", "Bash"}}}, 1, "Bash: "},
      {{{{"type", "tool_use"}, {"input", {{"command", ""}, {"pattern", "TODO"}}}}}, 1, "tool: TODO"},
      {{{{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "curl -H 'Authorization: Bearer abcdefghijklmnopqrstuvwxyz'"}}}}},
       1,
       "Bash: curl -H 'Authorization: (a key, hidden)'"},
      {{{{"type", "tool_use"}, {"name", "Bash"}},
        {{"type", "assistant_text"}, {"text", "  Checked the page.\nNow fixing it.  "}},
        {{"type", "approval_request"}}},
       1,
       "Checked the page. Now fixing it."},
      {{{{"type", "assistant_text"}, {"text", std::string(300, 'w')}}}, 0, std::string(140, 'w')},
      {{{{"type", "delivery_started"}}, {{"type", "tool_result"}}}, 0, "Qov is building and filming the product"},
      {{{{"type", "tool_use"}, {"name", "Bash"}}, {{"type", "deploy_started"}}}, 1, "deploying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.events.dump());
    ta::LiveRun r;
    r.events = c.events;
    EXPECT_EQ(ta::_activity(r), Json({{"tools", c.tools}, {"now", c.now}}));
  }
}

TEST(TimedAgentsOverview, FirstLineTable) {
  qov::testing::TempDir dir("qov-first-line");
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"## Build a shop for my bakery\nwith a cart", "Build a shop for my bakery"},
      {"- - -\n***\n  Write the report  \n", "Write the report"},
      {"BUILD BRIEF\nMake a game", ""},
      {"Make a game BUILD BRIEF follows", "Make a game"},
      {"(This turn's outputs go to x)\nReal task", "Real task"},
      {"\n\n---\nAfter the rule", ""},
      {"Before the rule\n\n---\nAfter", "Before the rule"},
      {std::string(300, 'x'), std::string(160, 'x')},
      {"\tTabbed task", "\tTabbed task"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dir.write("prompt.md", c.text);
    EXPECT_EQ(ta::_first_line(dir / "prompt.md"), c.line);
  }
  dir.write("prompt.md", "Short task");
  EXPECT_EQ(ta::_first_line(dir / "prompt.md", 5), "Short");
  EXPECT_EQ(ta::_first_line(dir / "missing.md"), "");
  EXPECT_EQ(ta::_first_line(dir.path()), "");
}

TEST(TimedAgentsOverview, RecentRowsWithinTheAgeLimit) {
  Screen s;
  const double hour = 3600;
  s.finished("20261217-110000-aaaa", {{"status", "ok"},
                                      {"module", "web"},
                                      {"ended_at", Screen::ago(hour)},
                                      {"duration_s", 42},
                                      {"cost_usd", 0.5},
                                      {"cost_line", "$0.50 on the plan"},
                                      {"billing", "plan"},
                                      {"cwd", "/work/site"},
                                      {"result_card", {{"title", "Your site is live"}}}},
             "# Build my site\n");
  s.finished("20261217-100000-bbbb", {{"status", "running"}, {"ended_at", Screen::ago(hour)}});
  s.finished("20261215-100000-cccc", {{"status", "ok"}, {"ended_at", Screen::ago(2 * 86400 + 2 * hour)}});
  s.finished("20261215-090000-dddd", {{"status", "ok"}, {"ended_at", Screen::ago(2 * 86400 + 4 * hour)}});
  // Ended 2 days and 4 hours ago, written in a zone 5 hours east: converted, it is too old.
  const std::string east = py::fromtimestamp(kNoon - (2 * 86400 + 4 * hour) + 5 * hour).isoformat("seconds") + "+05:00";
  s.finished("20261215-080000-eeee", {{"status", "ok"}, {"ended_at", east}});
  // Ended an hour ago, written in UTC with "Z".
  s.finished("20261215-070000-ffff", {{"status", "error"}, {"ended_at", "2026-12-17T11:00:00Z"}});
  s.finished("20261201-000000-gggg", {{"status", "stopped"}});                       // no end: no age check
  s.finished("20261130-000000-hhhh", {{"status", "ok"}, {"ended_at", "yesterday"}});  // unreadable: no age check
  // A record whose run id is not one plain folder name reads no prompt.
  s.home.write("secret/prompt.md", "Read me");
  s.finished("20261129-000000-iiii", {{"run_id", "../secret"}, {"status", "ok"}, {"billing", "api"}, {"cost_usd", 1.5}});

  const Json recent = ta::overview(s.ctx, s.svc)["recent"];
  std::vector<std::string> ids;
  for (const Json& r : recent) ids.push_back(r["run_id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"20261217-110000-aaaa", "20261215-100000-cccc", "20261215-070000-ffff",
                                           "20261201-000000-gggg", "20261130-000000-hhhh", "../secret"}));
  EXPECT_EQ(recent[0], Json({{"run_id", "20261217-110000-aaaa"},
                             {"module", "web"},
                             {"status", "ok"},
                             {"ended_at", Screen::ago(hour)},
                             {"duration_s", 42},
                             {"cost_usd", nullptr},
                             {"cost_line", "$0.50 on the plan"},
                             {"billing", "plan"},
                             {"task", "Build my site"},
                             {"origin", {{"kind", "chat"}}},
                             {"cwd", "/work/site"},
                             {"result_title", "Your site is live"},
                             {"module_label", "Web"}}));
  EXPECT_EQ(recent[3]["result_title"], nullptr);
  EXPECT_EQ(recent[3]["module"], nullptr);
  EXPECT_EQ(recent[5]["task"], "");
  EXPECT_EQ(recent[5]["cost_usd"], 1.5);
}

TEST(TimedAgentsOverview, CapsRecentRowsAndNotifications) {
  Screen s;
  for (int i = 0; i < 40; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20261217-11%02d00-x", i);
    s.finished(id, {{"status", "ok"}, {"ended_at", Screen::ago(60.0 * (59 - i))}});
  }
  {
    ta::RunState& st = ta::run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    for (int i = 0; i < 12; ++i) st._notifications.push_back({{"title", "n" + std::to_string(i)}});
  }
  const Json o = ta::overview(s.ctx, s.svc);
  ASSERT_EQ(o["recent"].size(), 25u);
  EXPECT_EQ(o["recent"][0]["run_id"], "20261217-113900-x");  // newest first
  ASSERT_EQ(o["notifications"].size(), 10u);
  EXPECT_EQ(o["notifications"][0]["title"], "n0");
}

// The route, with a service of the test's own and run folders in the host's home.
TEST(TimedAgentsOverview, RouteServesThePicture) {
  qov::testing::ScopedEnv store("QOV_TIMED_AGENTS", nullptr);
  qov::testing::HostHarness host;
  auto svc = std::make_shared<ListedSvc>();
  ta::LiveRun r;
  r.run_id = "live-1";
  r.session_id = "s1";
  r.events = Json::array({{{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "npm test"}}}}});
  svc->live = {r};
  ta::set_service(svc);
  host.home().write("runs/20261217-000000-abcd/meta.json",
                    Json{{"run_id", "20261217-000000-abcd"}, {"status", "ok"}, {"ended_at", py::now_iso()}}.dump());
  host.home().write("runs/20261217-000000-abcd/prompt.md", "Ship it");
  auto answer = host.get("/assistant/agents");
  ta::set_service(nullptr);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json o = Json::parse(answer.body);
  ASSERT_EQ(o["running"].size(), 1u);
  EXPECT_EQ(o["running"][0]["now"], "Bash: npm test");
  ASSERT_EQ(o["recent"].size(), 1u);
  EXPECT_EQ(o["recent"][0]["task"], "Ship it");
  EXPECT_EQ(o["templates"].size(), 14u);
}

// ---- running in the background -------------------------------------------------------------------------------------

struct Background {
  qov::testing::ScopedEnv store{"QOV_TIMED_AGENTS", nullptr};
  qov::testing::ScopedEnv token{"CLAUDE_CODE_OAUTH_TOKEN", nullptr};
  qov::testing::TempDir home{"qov-background"};
  sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.timed_agents", home.path());
  qov::testing::FakeTools tools;

  explicit Background(bool mac) { ta::set_is_mac([mac] { return mac; }); }
  ~Background() { ta::set_is_mac({}); }
  void telegram() const {
    home.write("keys/notify_channels.json", Json{{"telegram", {{"bot_token", "1:abc"}, {"chat_id", "42"}}}}.dump());
  }
  Json steps() const { return ta::background_status(ctx)["steps"]; }
  Json step(const std::string& id) const {
    for (const Json& s : steps()) {
      if (s["id"] == id) return s;
    }
    return nullptr;
  }
};

TEST(TimedAgentsBackground, ElsewhereFourStepsAndNoCommand) {
  Background b(false);
  b.tools.add("launchctl", 0, "123 0 com.qov.voice-console");
  b.tools.add("pmset", 0, " sleep 0");
  const Json report = ta::background_status(b.ctx);
  std::vector<std::string> ids;
  for (const Json& s : report["steps"]) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"server", "schedules", "claude", "messages"}));
  EXPECT_EQ(report["ready"], false);
  EXPECT_EQ(report["steps"][0], Json({{"id", "server"},
                                      {"title", "Qov keeps working in the background"},
                                      {"state", "todo"},
                                      {"detail", "The server stops when the app closes."},
                                      {"fix", "Turn on Keep agents running in Settings (it installs Qov's background "
                                              "service)."}}));
  EXPECT_EQ(report["steps"][1]["detail"], "Off: nothing runs at its time.");
  EXPECT_EQ(report["steps"][2], Json({{"id", "claude"},
                                      {"title", "Agents that think with Claude"},
                                      {"state", "ok"},
                                      {"detail", "None scheduled: every scheduled job is a plain check."},
                                      {"fix", ""}}));
  EXPECT_EQ(report["steps"][3]["state"], "warn");
  EXPECT_EQ(report["steps"][3]["detail"], "Only the Agents screen shows results.");
  EXPECT_TRUE(b.tools.calls("launchctl").empty());
  EXPECT_TRUE(b.tools.calls("pmset").empty());
}

TEST(TimedAgentsBackground, OnAMacFiveStepsFromTheCommands) {
  Background b(true);
  b.telegram();
  b.tools.add("launchctl", 0, "PID\tStatus\tLabel\n-\t0\tcom.apple.x\n812\t0\tapplication.com.qov.voice-console.42\n");
  b.tools.add("pmset", 0, "System-wide power settings:\n displaysleep         10\n disksleep            10\n sleep                0\n");
  Json report = ta::background_status(b.ctx);
  ASSERT_EQ(report["steps"].size(), 5u);
  EXPECT_EQ(report["steps"][0]["state"], "ok");
  EXPECT_EQ(report["steps"][0]["fix"], "");
  EXPECT_EQ(report["steps"][3], Json({{"id", "messages"},
                                      {"title", "Results reach you"},
                                      {"state", "ok"},
                                      {"detail", "Telegram is set up."},
                                      {"fix", ""}}));
  EXPECT_EQ(report["steps"][4], Json({{"id", "sleep"},
                                      {"title", "The Mac stays awake"},
                                      {"state", "ok"},
                                      {"detail", "This Mac does not go to sleep, so jobs run on time."},
                                      {"fix", ""}}));
  EXPECT_EQ(report["ready"], false);  // schedules are off
  EXPECT_EQ(b.tools.calls("launchctl"), std::vector<std::string>{"list"});
  EXPECT_EQ(b.tools.calls("pmset"), std::vector<std::string>{"-g"});

  const char* fix = "System Settings, Energy: prevent sleep when the display is off, or use Qov Cloud.";
  struct Case {
    std::string out;
    int code;
    std::string detail;
  };
  const Case cases[] = {
      {" sleep                10 (sleep prevented by coreaudiod)\n", 0,
       "This Mac sleeps after 10 minutes: jobs wait until it wakes."},
      {"sleep 1\n", 0, "This Mac sleeps after 1 minutes: jobs wait until it wakes."},
      {" displaysleep 10\n disksleep 10\n", 0, "Could not read the sleep setting."},
      {"", 1, "Could not read the sleep setting."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    b.tools.add("pmset", c.code, c.out);
    EXPECT_EQ(b.step("sleep"), Json({{"id", "sleep"},
                                     {"title", "The Mac stays awake"},
                                     {"state", "warn"},
                                     {"detail", c.detail},
                                     {"fix", fix}}));
  }
  b.tools.remove("pmset");
  EXPECT_EQ(b.step("sleep")["detail"], "Could not read the sleep setting.");
  b.tools.remove("launchctl");
  EXPECT_EQ(b.step("server")["state"], "todo");
}

TEST(TimedAgentsBackground, ClaudeStepCountsEnabledAgentSchedules) {
  Background b(false);
  b.home.write("data/timed_agents.json",
               Json{{"schedules",
                     {{{"id", "1"}, {"name", "A"}, {"task", "t"}},
                      {{"id", "2"}, {"name", "B"}, {"task", "t"}, {"enabled", true}},
                      {{"id", "w"}, {"name", "W"}, {"task", "t"}, {"watch", {{"kind", "site"}}}},
                      {{"id", "off"}, {"name", "Off"}, {"task", "t"}, {"enabled", false}},
                      {{"id", "3"}, {"name", "C"}, {"task", "t"}, {"watch", nullptr}}}}}
                   .dump());
  const std::string late = "They use the login on this computer, which runs out in the background.";
  EXPECT_EQ(b.step("claude")["detail"], "3 scheduled (A, B, C). " + late);
  EXPECT_EQ(b.step("claude")["state"], "warn");
  b.home.write("data/timed_agents.json",
               Json{{"schedules",
                     {{{"id", "1"}, {"name", "A"}}, {{"id", "2"}, {"name", "B"}}, {{"id", "3"}, {"name", "C"}},
                      {{"id", "4"}, {"name", "D"}}, {{"id", "5"}, {"name", "E"}}}}}
                   .dump());
  EXPECT_EQ(b.step("claude")["detail"], "5 scheduled (A, B, C…). " + late);

  // The saved token, then the environment's, make it ok.
  b.home.write("keys/claude_oauth_token.key", "sk-ant-oat01-saved");
  EXPECT_EQ(b.step("claude"), Json({{"id", "claude"},
                                    {"title", "Agents that think with Claude"},
                                    {"state", "ok"},
                                    {"detail", "5 scheduled (A, B, C…). They log in with your saved long-lived token."},
                                    {"fix", ""}}));
  fs::remove(b.home / "keys/claude_oauth_token.key");
  qov::testing::ScopedEnv env("CLAUDE_CODE_OAUTH_TOKEN", "sk-ant-oat01-env");
  EXPECT_EQ(b.step("claude")["state"], "ok");
}

TEST(TimedAgentsBackground, SchedulesStepNeedsTheLoopAndTheKeptChoice) {
  Background b(false);
  qov::testing::ScopedEnv enable("QOV_ENABLE_TIMED_AGENTS", "1");
  auto svc = std::make_shared<ListedSvc>();
  ta::start_if_enabled(b.ctx, svc);
  const Json started = b.step("schedules");
  ta::set_on(b.ctx, svc, true);  // the user's switch: kept
  const Json kept = b.step("schedules");
  ta::set_on(b.ctx, svc, false);
  EXPECT_TRUE(ta::_stop_loops(std::chrono::seconds(30)));
  // The loop the environment started, with the kept choice off, is not enough.
  EXPECT_EQ(started["state"], "todo");
  EXPECT_EQ(started["detail"], "Off: nothing runs at its time.");
  EXPECT_EQ(kept["state"], "ok");
  EXPECT_EQ(kept["detail"], "On, and they come back on by themselves after a restart.");
}

TEST(TimedAgentsBackground, SlowHungCommandIsCutAfterFiveSeconds) {
  Background b(true);
  b.tools.add_script("launchctl", "echo com.qov.voice-console\nexec /bin/sleep 60");
  b.tools.add("pmset", 0, " sleep 0\n");
  const auto t0 = std::chrono::steady_clock::now();
  const Json server = b.step("server");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(server["state"], "todo");  // what it printed before it hung does not count
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(40));
}

TEST(TimedAgentsBackground, RouteAnswersTheReport) {
  qov::testing::ScopedEnv store("QOV_TIMED_AGENTS", nullptr);
  ta::set_is_mac([] { return false; });
  qov::testing::HostHarness host;
  auto answer = host.get("/assistant/agents/background");
  ta::set_is_mac({});
  ASSERT_EQ(answer.status, 200) << answer.body;
  const Json report = Json::parse(answer.body);
  EXPECT_EQ(report["steps"].size(), 4u);
  EXPECT_EQ(report["ready"], false);
}

}  // namespace
