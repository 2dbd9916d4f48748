// Research through the real assistant service with a fake Claude on loopback: a run is one turn in the research
// folder whose research.json the next collect keeps; every turn leaves its run log; interrupt stops a live run; and
// the routes the app calls.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/assistant/research/research.h"
#include "core/assistant/run_log/run_log.h"
#include "core/assistant/service/service.h"
#include "core/assistant/service/svc.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "sdk/module.h"
#include "tests/support/fake_provider.h"
#include "tests/support/host_harness.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace research = core::assistant::research;
namespace run_log = core::assistant::run_log;
namespace service = core::assistant::service;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::json_of;
using qov::testing::ModuleCalls;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempDir;
using qov::testing::TempHome;
using namespace std::chrono_literals;

// Reads the whole file as one string. Binary mode keeps bytes such as the UTF-8 middle dot in
// report.md and the newlines unchanged, so they can be compared exactly.
std::string turn_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Waits (generously) until `ready` holds.
template <class F>
bool research_eventually(F ready) {
  // 1200 tries with a 50 ms pause each gives up after about 60 seconds. The caller gets false and
  // decides whether that is a failure.
  for (int i = 0; i < 1200; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Members are built in declaration order. So HOME, the fake provider, its environment and the API
// key are all in place before ctx_ and svc_ are made from the temp home.
class ResearchTurns : public ::testing::Test {
 protected:
  // The destructor body runs before any member is destroyed. So the fake is released and the
  // service shut down while the fake, the env overrides and the temp home still exist.
  ~ResearchTurns() override {
    fake_.release();
    service::shutdown();
  }
  // The live run once it is done.
  service::LiveRun done(const std::string& run_id) {
    // Polls the service until the run reports done. On timeout the EXPECT fails without aborting,
    // and the last seen LiveRun is returned, or an empty one if the run was never found.
    std::optional<service::LiveRun> live;
    EXPECT_TRUE(research_eventually([&] {
      live = svc_->get(run_id);
      return live && live->done;
    })) << run_id;
    return live.value_or(service::LiveRun{});
  }

  TempHome home_;
  ScopedEnv user_home_{"HOME", home_.dir()};
  FakeProvider fake_;
  ProviderEnv env_{home_.dir(), &fake_};
  ScopedEnv key_{"ANTHROPIC_API_KEY", "test-key"};
  sdk::ModuleContext ctx_ = sdk::standalone_context("core.assistant.service", home_.path());
  std::shared_ptr<service::Svc> svc_ = service::svc(ctx_);
};

TEST_F(ResearchTurns, ARunWorksInTheResearchFolderAndCollectKeepsWhatItFound) {
  const Json result{{"summary", "Spring tides are higher."},
                    {"findings", Json::array({Json{{"title", "Moon"}, {"source", "Wiki"}, {"date", "May"},
                                                   {"snippet", "Pull"}, {"why", "Cause"}, {"url", "https://w/moon"}}})},
                    {"follow_ups", Json::array({"Neap tides?"})}};
  // The fake is scripted per request by looking at the last user message.
  fake_.claude_agent([&](const Json& request) {
    // The first reply writes the result; the next one, with no marker, ends the agent's work.
    if (FakeProvider::last_user_text(request).find("What your last steps did") != std::string::npos) return std::string("Done.");
    return "Here is what I found.\n[CREATE_FILE: research.json]\n" + result.dump() + "\n[/CREATE_FILE]";
  });
  const std::string rid = research::create(ctx_, "Tides", "Why")["id"];
  Json answer = research::run(ctx_, *svc_, rid, "now");
  ASSERT_EQ(answer["status"], "running") << answer.dump();
  const std::string run_id = answer["run_id"];
  // A run id is 8 digits, a dash, 6 digits, a dash, then 8 lowercase hex digits.
  EXPECT_TRUE(py::re::fullmatch(R"(\d{8}-\d{6}-[0-9a-f]{8})", run_id).has_value()) << run_id;
  // While the run is in flight, the research record points at it under "running".
  EXPECT_EQ(research::get(ctx_, rid)["running"]["run_id"], run_id);
  const service::LiveRun live = done(run_id);
  ASSERT_TRUE(live.log.has_value());

  // The request carried Claude's own web tools and the research prompt.
  const auto bodies = fake_.bodies(FakeProvider::kMessages);
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0]["tools"], service::RESEARCH_TOOLS());
  EXPECT_NE(FakeProvider::last_user_text(bodies[0]).find("Research this on the web for the user: Tides"),
            std::string::npos);
  const fs::path folder = research::_path(ctx_, rid);
  // The CREATE_FILE body from the first reply landed in the research folder as research.json,
  // parsing back to exactly the JSON sent.
  EXPECT_EQ(py::json::loads(turn_file(folder / "research.json")), result);

  // Every turn leaves its prompt and its record in the run log, read back by list_runs.
  const fs::path logged = run_log::runs_root(ctx_) / run_id;
  // prompt.md holds the same text prompt_for builds from the stored research record.
  EXPECT_EQ(turn_file(logged / "prompt.md"), research::prompt_for(research::_load(ctx_, rid)));
  const Json meta = run_log::meta(ctx_, run_id);
  EXPECT_EQ(meta["status"], "ok") << meta.dump();
  // The logged cwd is compared with the canonical folder, so the log records the resolved path
  // rather than one reached through a symlink.
  EXPECT_EQ(meta["cwd"], fs::canonical(folder).string());
  EXPECT_EQ(meta["module"], "code");
  EXPECT_EQ(meta["origin"], (Json{{"kind", "research"}, {"name", "Research: Tides"}, {"research", rid}}));
  EXPECT_TRUE(meta["cost_usd"].is_number());
  // contains only checks that a key is present, so a null value such as error on a successful run
  // still passes.
  for (const char* key : {"started_at", "ended_at", "duration_s", "billing", "cost_line", "error"}) {
    EXPECT_TRUE(meta.contains(key)) << key;
  }
  // This is the only run so far, so it heads the list.
  EXPECT_EQ(run_log::list_runs(ctx_, 5)[0]["run_id"], run_id);

  // collect returns the ids of the research items whose finished run it kept. Here that is the one
  // just run.
  EXPECT_EQ(research::collect(ctx_, *svc_), Json::array({rid}));
  const Json kept = research::run_result(ctx_, run_id);
  EXPECT_EQ(kept["summary"], "Spring tides are higher.");
  EXPECT_EQ(kept["findings"], result["findings"]);
  EXPECT_EQ(kept["follow_ups"], Json::array({"Neap tides?"}));
  // The kept result carries the cost recorded in the run log's meta.
  EXPECT_EQ(kept["cost_usd"], meta["cost_usd"]);
  // After collect the research record no longer points at a running turn.
  EXPECT_EQ(research::get(ctx_, rid)["running"], nullptr);
  // report.md lists each finding as a bold title with a middle dot before source and date, then
  // snippet and why, then the url, each on an indented line.
  EXPECT_NE(turn_file(folder / "report.md").find("- **Moon** \u00b7 Wiki May\n  Pull Cause\n  https://w/moon\n"),
            std::string::npos);
}

TEST_F(ResearchTurns, InterruptStopsALiveRunAndItsLogSaysStopped) {
  // The fake holds the messages reply for 60 s, so the run stays live long enough to be
  // interrupted.
  fake_.hang(FakeProvider::kMessages, R"({"content": [{"type": "text", "text": "late"}]})", 60s);
  const std::string rid = research::create(ctx_, "Tides")["id"];
  Json answer = research::run(ctx_, *svc_, rid);
  ASSERT_EQ(answer["status"], "running") << answer.dump();
  const std::string run_id = answer["run_id"];
  // Waits until the request reached the fake, so the live run exists with a session id before it
  // is read.
  ASSERT_TRUE(research_eventually([&] { return !fake_.requests(FakeProvider::kMessages).empty(); }));
  auto live = svc_->get(run_id);
  ASSERT_TRUE(live && !live->done);
  // A run still in progress is not collected.
  EXPECT_EQ(research::collect(ctx_, *svc_), Json::array());  // still going
  // Starting a second run on research that is already running is refused.
  EXPECT_THROW(research::run(ctx_, *svc_, rid), py::ValueError);
  // The interrupt goes through the service module's call interface, as the app would call it,
  // keyed by session id.
  ModuleCalls calls(service::module(), home_.path());
  calls("interrupt", Json::array({live->session_id}));
  done(run_id);
  EXPECT_EQ(run_log::meta(ctx_, run_id)["status"], "stopped");
  EXPECT_EQ(research::collect(ctx_, *svc_), Json::array({rid}));
  // No research.json was written before the stop, so the kept summary is NO_REPORT.
  EXPECT_EQ(research::run_result(ctx_, run_id)["summary"], research::NO_REPORT);
}

TEST_F(ResearchTurns, ATurnTakesAProjectFolderOnlyInsideTheWorkspaces) {
  fake_.claude_says("ok");
  TempDir elsewhere;
  const fs::path root = service::workspaces_root(ctx_);
  fs::create_directories(root);
  // A symlink inside the workspaces root that points outside it.
  fs::create_directory_symlink(elsewhere.path(), root / "link-out");
  // Refused in turn: a folder outside, the symlink out, a folder that does not exist, the root
  // itself, and a path that climbs out with "..".
  for (const std::string& project : std::vector<std::string>{elsewhere.dir(), (root / "link-out").string(),
                                                            (root / "missing").string(), root.string(),
                                                            (root / ".." / "x").string()}) {
    service::TurnRequest req;
    req.prompt = "look";
    req.module = "code";
    req.run_mode = "autonomous";
    req.project = project;
    EXPECT_THROW(svc_->start_turn(req), py::ValueError) << project;
  }
  // A made-up tool list is refused; the research tools are taken.
  service::TurnRequest req;
  req.prompt = "look";
  // A tool list naming bash is not the research list, so _normalized throws.
  req.tools = Json::array({Json{{"type", "bash_20250124"}, {"name", "bash"}}});
  EXPECT_THROW(service::_normalized(req), py::ValueError);
  req.tools = service::RESEARCH_TOOLS();
  // The research tools pass _normalized unchanged.
  EXPECT_EQ(service::_normalized(req).tools, service::RESEARCH_TOOLS());
}

TEST(RunLog, ARunIdIsOnePlainPathPart) {
  TempHome home;
  const sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.run_log", home.path());
  // The last case is built with length 3 so the embedded NUL stays in the string; a plain literal
  // would end at it.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/b", std::string("a\0b", 3)}) {
    EXPECT_THROW(run_log::_dir(ctx, bad), py::ValueError) << bad;
  }
  run_log::begin(ctx, "20261201-000000-aa", "first", Json{{"status", "running"}});
  run_log::begin(ctx, "20261202-000000-bb", "second", Json{{"status", "running"}});
  // A run folder with no record is skipped by list_runs, which is why only two runs come back
  // below.
  fs::create_directories(run_log::runs_root(ctx) / "20261203-000000-cc");  // no record
  run_log::annotate(ctx, "20261201-000000-aa", "origin", Json{{"kind", "chat"}});
  const Json runs = run_log::list_runs(ctx, 20);
  ASSERT_EQ(runs.size(), 2u);
  // The run begun second is listed first.
  EXPECT_EQ(runs[0]["run_id"], "20261202-000000-bb");
  // annotate added origin to the first run's record, and list_runs reads it back.
  EXPECT_EQ(runs[1]["origin"]["kind"], "chat");
  // The limit caps how many runs come back.
  EXPECT_EQ(run_log::list_runs(ctx, 1).size(), 1u);
  // Annotating a run folder with no record throws KeyError.
  EXPECT_THROW(run_log::annotate(ctx, "20261203-000000-cc", "x", 1), py::KeyError);
}

// HOME points at the temp dir before the host harness is built, since members are built in
// declaration order.
class ResearchRoutes : public ::testing::Test {
 protected:
  TempDir user_;
  ScopedEnv home_{"HOME", user_.dir()};
  qov::testing::HostHarness host_;
};

TEST_F(ResearchRoutes, CreateListGetAskAndDelete) {
  // The topic is sent padded with spaces and comes back trimmed as "Tides".
  auto made = host_.post("/assistant/research", Json{{"topic", " Tides "}, {"question", "Why"}});
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string rid = json_of(made)["id"];
  EXPECT_EQ(json_of(host_.get("/assistant/research"))[0]["id"], rid);
  EXPECT_EQ(json_of(host_.get("/assistant/research/" + rid))["topic"], "Tides");
  auto asked = host_.post("/assistant/research/" + rid + "/ask", Json{{"question", "What changed?"}});
  ASSERT_EQ(asked.status, 200) << asked.body;
  EXPECT_NE(json_of(asked)["prompt"].get<std::string>().find("What changed?"), std::string::npos);
  // A blank topic is rejected with 422.
  EXPECT_EQ(host_.post("/assistant/research", Json{{"topic", "  "}}).status, 422);
  // A malformed id gets 422, while a well-formed id that names nothing gets 404.
  EXPECT_EQ(host_.get("/assistant/research/NOTANID").status, 422);
  EXPECT_EQ(host_.get("/assistant/research/0000000000").status, 404);
  // After DELETE the item is gone, so the next GET returns 404.
  EXPECT_EQ(host_.handle("DELETE", "/assistant/research/" + rid).status, 200);
  EXPECT_EQ(host_.get("/assistant/research/" + rid).status, 404);
}

}  // namespace
