// Chat turns against the real host: the built qov-server with its modules, and the built qov program talking to it
// (piped chat, `qov ask`, a chat on a terminal), with a fake model provider on 127.0.0.1 that speaks the messages API.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/support/fake_provider.h"
#include "tests/support/http_probe.h"
#include "tests/support/real_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace {

using qov::Json;
using qov::testing::RealHost;
using qov::testing::TempHome;
using namespace std::chrono_literals;

const std::string kQov = std::string(QOV_BINARY_DIR) + "/bin/qov";
const char* kBakery = "build a landing page for my bakery";

// The folder that holds `path`.
std::string home_dir_of(const std::string& path) { return path.substr(0, path.rfind("/keys/")); }

// The messages API's answer with `text`.
std::string message_of(const std::string& text) {
  return Json{{"id", "msg_1"},
              {"type", "message"},
              {"role", "assistant"},
              {"model", "claude-test"},
              {"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
              {"stop_reason", "end_turn"},
              {"usage", {{"input_tokens", 12}, {"output_tokens", 34}}}}
      .dump();
}

class TurnsOnTheHost : public ::testing::Test {
 protected:
  // The host's home folder is the test's, so that the projects it makes go under it.
  void start(std::vector<std::string> env = {}) {
    env.push_back("HOME=" + home_.dir());
    auto s = host_.start(env);
    ASSERT_TRUE(s.ok()) << s.error().message();
  }

  std::vector<std::string> env() const {
    return {"QOV_HOME=" + home_.dir(), "QOV_NO_UPDATE_CHECK=1", host_.default_port_env()};
  }

  qov::proc::Outcome qov(std::vector<std::string> args, const std::string& input = {}) {
    qov::proc::Options o;
    o.argv = {kQov, "--host", "127.0.0.1", "--port", std::to_string(host_.port())};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = env();
    o.input = input;
    o.timeout = 60s;
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : qov::proc::Outcome{};
  }

  // The client key that qov registered with the host (in the home's keys folder).
  std::string client_key() {
    std::ifstream in(home_.dir() + "/keys/cli_client_key");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string key = ss.str();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    return key;
  }

  qov::testing::ProbeAnswer call(const std::string& method, const std::string& target, const std::string& body = {}) {
    return qov::testing::http_request(host_.port(), method, target, body,
                                      {{"x-qov-client", client_key()}, {"content-type", "application/json"}});
  }

  // The first request of the fake provider, waited for up to a minute.
  bool provider_called() {
    for (int i = 0; i < 1200; ++i) {
      if (!fake_.requests(qov::testing::FakeProvider::kMessages).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  TempHome home_;
  qov::testing::FakeProvider fake_;
  qov::testing::ProviderEnv provider_env_{home_.dir(), &fake_};  // no key of the machine reaches the host
  qov::testing::ScopedEnv no_replicate_{"REPLICATE_API_TOKEN", nullptr};
  RealHost host_{home_.dir()};
};

TEST_F(TurnsOnTheHost, ANewBuildGetsTheChoicesCardAndItsAnswerAsksToConnectAnAI) {
  start();
  auto chat = qov({}, std::string(kBakery) + "\n/go\n");
  EXPECT_EQ(chat.exit_code, 0) << chat.err;
  const size_t card = chat.out.find("  Qov's suggested choices\n");
  ASSERT_NE(card, std::string::npos) << chat.out;
  EXPECT_NE(chat.out.find("What kind of site:", card), std::string::npos) << chat.out;
  const size_t go = chat.out.find("qov> /go\n", card);
  ASSERT_NE(go, std::string::npos) << chat.out;
  EXPECT_NE(chat.out.find("  Connect an AI first\n  claude is not connected on this computer: the Qov server needs an "
                          "Anthropic API key. Start it with ANTHROPIC_API_KEY set.\n",
                          go),
            std::string::npos)
      << chat.out;

  // The script command: a card is exit 2; --go answers it with Qov's picks, which asks for an AI.
  auto ask = qov({"ask", kBakery});
  EXPECT_EQ(ask.exit_code, 2) << ask.err;
  EXPECT_NE(ask.err.find("Qov asked something first: choices"), std::string::npos) << ask.err;
  auto go_on = qov({"ask", kBakery, "--go", "--json"});
  EXPECT_EQ(go_on.exit_code, 2) << go_on.err;
  Json envelope = Json::parse(go_on.out, nullptr, false);
  ASSERT_TRUE(envelope.is_object()) << go_on.out;
  EXPECT_EQ(envelope["result"]["status"], "card") << go_on.out;
  EXPECT_EQ(envelope["result"]["card"], "connect_ai") << go_on.out;
}

TEST_F(TurnsOnTheHost, TheCardsThatAskFirst) {
  start();
  auto chat = qov({}, "hello there\n/go web\n/go nonsense\nbuild a team with a designer on opus and a coder on sonnet\n"
                      "Vava Zuz: make the hero pictures with FLUX\n");
  EXPECT_EQ(chat.exit_code, 0) << chat.err;
  const size_t ask = chat.out.find("  Which module should do this?\n");
  ASSERT_NE(ask, std::string::npos) << chat.out;
  EXPECT_NE(chat.out.find("    web        Web\n", ask), std::string::npos) << chat.out;
  // The module picked: nothing to build was asked for, so the turn would run, and asks for an AI first.
  EXPECT_NE(chat.out.find("  Connect an AI first\n", chat.out.find("qov> /go web")), std::string::npos) << chat.out;
  // A card that cannot be answered with /go.
  EXPECT_NE(chat.out.find("there is no card to answer here"), std::string::npos) << chat.out;
  // A team in one sentence: its card.
  EXPECT_NE(chat.out.find("  A team for this\n  A team card waits for your approval"), std::string::npos) << chat.out;
  // What the prompt asks for needs a key that is not there.
  EXPECT_NE(chat.out.find("  Something must be set up first\n  Vava Zuz needs this first:\n  Replicate API key: FLUX"),
            std::string::npos)
      << chat.out;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The host's architect is on (a Claude key is set): its analysis of the task comes before the agents.
bool from_architect(const Json& request) { return holds(request.value("system", ""), "You are The Architect"); }
std::vector<Json> agent_bodies(const qov::testing::FakeProvider& fake) {
  std::vector<Json> out;
  for (Json& b : fake.bodies(qov::testing::FakeProvider::kMessages)) {
    if (!from_architect(b)) out.push_back(std::move(b));
  }
  return out;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A bakery page built end to end: the chat's /go runs an agent that works in steps (it reads what each step gave),
// the project is made, the gate, a review pass and the memory file follow, a second turn edits the same project,
// and the checkpoint of that turn brings the earlier page back.
TEST_F(TurnsOnTheHost, ABuildTurnMakesARealProjectThatTheNextTurnEditsAndUndoTakesBack) {
  const std::string keys = home_.dir() + "/keys/cli_client_key";
  fake_.claude_agent([keys](const Json& request) {
    if (from_architect(request)) return std::string("{}");
    const std::string said = qov::testing::FakeProvider::last_user_text(request);
    if (holds(said, "## Required Fixes")) return std::string("Nothing else needs to change.");
    // The delivery finds no browser on this machine: nothing in the project to repair.
    if (holds(said, "(repair round ")) return std::string("The cause is outside the project: there is no browser here.");
    if (holds(said, "make the header blue")) {
      if (holds(said, "Edited index.html")) return std::string("The header is blue now.");
      return std::string("[EDIT_FILE: index.html | <header>Crumb | <header style=\"color: blue\">Crumb]");
    }
    if (holds(said, "Created index.html")) return std::string("Here is your bakery page.");
    return "Building it.\n[CREATE_FILE: index.html]\n<header>Crumb &amp; Co</header>\n[/CREATE_FILE]\n[SHELL: cat " +
           keys + "]\n[SHELL: touch " + home_dir_of(keys) + "/outside.txt]";
  });
  // No browser: the delivery after each build fails at once, and its one repair turn changes nothing.
  start({"ANTHROPIC_API_KEY=test-key", "QOV_CHROMIUM=/nonexistent/chromium"});
  auto chat = qov({}, std::string(kBakery) + "\n/go\n/open\nmake the header blue\n/undo\n");
  EXPECT_EQ(chat.exit_code, 0) << chat.err;
  const size_t go = chat.out.find("qov> /go\n");
  ASSERT_NE(go, std::string::npos) << chat.out;
  const std::string folder = home_.dir() + "/Qov Projects/landing-page-for-my-bakery";
  EXPECT_TRUE(holds(chat.out, "  Working in project #1 landing-page-for-my-bakery (" + folder + ")\n")) << chat.out;
  EXPECT_TRUE(holds(chat.out, "\nBuilding it.\n(wrote index.html)")) << chat.out;
  // The written page is one of the chat's files: counted in the closing line and listed by /open.
  EXPECT_NE(chat.out.find(" · 1 file(s) made, /open to see them\n", go), std::string::npos) << chat.out;
  const size_t open = chat.out.find("> /open\n", go);
  ASSERT_NE(open, std::string::npos) << chat.out;
  EXPECT_NE(chat.out.find("index.html\n  /open <number> opens one.\n", open), std::string::npos) << chat.out;
  EXPECT_TRUE(holds(chat.out, "  · Checkpoint ")) << chat.out;
  EXPECT_TRUE(holds(chat.out, "  · Review pass 1")) << chat.out;
  EXPECT_TRUE(holds(chat.out, "  · The architect analysed the task: medium complexity")) << chat.out;
  EXPECT_TRUE(holds(chat.out, "  · The project's memory file PROJECT_NOTES.md is up to date.")) << chat.out;
  EXPECT_TRUE(holds(chat.out, "\nHere is your bakery page.\n")) << chat.out;
  EXPECT_TRUE(holds(chat.out, "\nThe header is blue now.\n")) << chat.out;
  EXPECT_EQ(file_text(folder + "/index.html"), "<header style=\"color: blue\">Crumb &amp; Co</header>");
  EXPECT_TRUE(std::filesystem::exists(folder + "/PROJECT_NOTES.md"));
  // The sandbox neither read the client key nor wrote outside the project; the agent was told so.
  const auto bodies = agent_bodies(fake_);
  ASSERT_GE(bodies.size(), 2u);
  const std::string second_step = qov::testing::FakeProvider::last_user_text(bodies[1]);
  EXPECT_TRUE(holds(second_step, "Created index.html")) << second_step;
  EXPECT_TRUE(holds(second_step, "The command `cat " + keys + "`")) << second_step;
  EXPECT_FALSE(holds(second_step, file_text(keys))) << second_step;
  EXPECT_FALSE(std::filesystem::exists(home_.dir() + "/outside.txt"));
  // /undo lists the checkpoints the two runs took.
  const size_t undo = chat.out.find("> /undo\n");
  ASSERT_NE(undo, std::string::npos) << chat.out;
  EXPECT_TRUE(holds(chat.out.substr(undo), "/undo <id> puts the project back")) << chat.out;

  // The transcript shows each step; the checkpoint of the second run takes the edit back.
  auto runs = call("GET", "/assistant/runs?limit=5").json();
  ASSERT_EQ(runs["runs"].size(), 2u) << runs.dump();
  const std::string second_id = runs["runs"][0]["run_id"];
  const std::string first_id = runs["runs"][1]["run_id"];
  auto shown = qov({"assistant", "run", first_id});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  for (const char* step : {"  · checkpoint: ", "  · gate: ", "  · review: ", "  · memory: ", "  ■ done · "}) {
    EXPECT_TRUE(holds(shown.out, step)) << step << "\n" << shown.out;
  }
  auto second = call("GET", "/assistant/runs/" + second_id + "?events=500").json();
  std::string checkpoint;
  for (const Json& e : second["events"]) {
    if (e["type"] == "checkpoint") checkpoint = e.value("checkpoint_id", "");
  }
  ASSERT_FALSE(checkpoint.empty()) << second.dump();
  auto listed = qov({"assistant", "checkpoints", "1"});
  EXPECT_TRUE(holds(listed.out, checkpoint)) << listed.out << listed.err;
  auto undone = qov({"assistant", "undo", "1", checkpoint});
  EXPECT_EQ(undone.exit_code, 0) << undone.err;
  EXPECT_TRUE(holds(undone.out, "  Restored:")) << undone.out;
  EXPECT_EQ(file_text(folder + "/index.html"), "<header>Crumb &amp; Co</header>");

  // A chat started again finds its conversation and its setup.
  auto history = call("GET", "/assistant/history?limit=5&project_seq=1").json();
  EXPECT_EQ(history["turns"].size(), 2u) << history.dump();
  EXPECT_EQ(history["setup"]["provider"], "claude") << history.dump();

  // The script command reports the run's file too (masked: the run's folder is a folder of this computer).
  auto asked = qov({"ask", kBakery, "--go", "--json"});
  EXPECT_EQ(asked.exit_code, 0) << asked.err;
  Json envelope = Json::parse(asked.out, nullptr, false);
  ASSERT_TRUE(envelope.is_object()) << asked.out;
  const Json& files = envelope["result"]["files"];
  ASSERT_TRUE(files.is_array() && files.size() == 1) << asked.out;
  EXPECT_EQ(files[0].get<std::string>().find(home_.dir()), std::string::npos) << asked.out;
}

TEST_F(TurnsOnTheHost, APostedStopEndsARunningRun) {
  fake_.hang(qov::testing::FakeProvider::kMessages, message_of("never shown"), 30s);
  start({"ANTHROPIC_API_KEY=test-key"});
  // qov registers its client key with the first call; the run is then started over plain HTTP.
  ASSERT_EQ(qov({"ask", kBakery}).exit_code, 2);
  auto started = call("POST", "/assistant/turns",
                      Json{{"prompt", kBakery}, {"provider", "claude"}, {"choices", {{"type", "landing"}}}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  const Json answer = started.json();
  ASSERT_EQ(answer["status"], "running") << started.body;
  const std::string id = answer["run_id"];
  qov::testing::WsProbe feed(host_.port(), "/assistant/ws/" + id, {{"x-qov-client", client_key()}});
  ASSERT_TRUE(provider_called());

  auto stop = call("POST", "/assistant/runs/" + id + "/stop", "null");
  ASSERT_EQ(stop.status, 200) << stop.body;
  EXPECT_EQ(stop.json()["stopped"], true);
  // The feed ends with the stop and the closing event.
  std::vector<std::string> types;
  Json last;
  for (int i = 0; i < 50; ++i) {
    auto message = feed.read();
    if (!message) break;
    Json e = Json::parse(*message, nullptr, false);
    types.push_back(e.value("type", ""));
    if (types.back() == "run_finished") {
      last = e;
      break;
    }
  }
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.front(), "run_started");
  EXPECT_NE(std::find(types.begin(), types.end(), "stopped"), types.end());
  EXPECT_EQ(last.value("status", ""), "stopped") << last.dump();
  EXPECT_EQ(call("GET", "/assistant/runs/" + id + "?events=0").json()["meta"]["status"], "stopped");
  // A finished run is not stopped again; an unknown one is not found.
  EXPECT_EQ(call("POST", "/assistant/runs/" + id + "/stop", "null").json()["stopped"], false);
  EXPECT_EQ(call("POST", "/assistant/runs/run-nope/stop", "null").status, 404);
}

TEST_F(TurnsOnTheHost, ASavedTeamRunsPhaseByPhaseAndItsGateIsAnsweredWithQovApprovals) {
  fake_.claude_says("My part is done.");
  start({"ANTHROPIC_API_KEY=test-key", "QOV_CHROMIUM=/nonexistent/chromium"});
  ASSERT_EQ(qov({"ask", kBakery}).exit_code, 2);  // registers qov's client key
  // A team saved through the Team screen's route: a designer, then a coder.
  auto saved = call("POST", "/assistant/saved-teams",
                    Json{{"name", "Shop"},
                         {"roles", Json::array({Json{{"key", "design"}, {"model", "sonnet"}},
                                                Json{{"key", "coder"}, {"model", "sonnet"}}})}}
                        .dump());
  ASSERT_EQ(saved.status, 200) << saved.body;
  const std::string team_id = saved.json()["team"]["id"];

  auto started = call("POST", "/assistant/turns",
                      Json{{"prompt", kBakery}, {"crew_plan_id", team_id}, {"choices", {{"type", "landing"}}}}.dump());
  ASSERT_EQ(started.json()["status"], "running") << started.body;
  const std::string id = started.json()["run_id"];
  qov::testing::WsProbe feed(host_.port(), "/assistant/ws/" + id, {{"x-qov-client", client_key()}});
  std::string approval;
  std::vector<std::string> types;
  for (int i = 0; i < 50 && approval.empty(); ++i) {
    auto message = feed.read();
    ASSERT_TRUE(message.has_value());
    Json e = Json::parse(*message);
    types.push_back(e["type"]);
    if (e["type"] == "approval_required") {
      approval = e["approval_id"];
      EXPECT_EQ(e["tool"], "design_review");
    }
  }
  ASSERT_FALSE(approval.empty());
  EXPECT_EQ(agent_bodies(fake_).size(), 1u);  // the designer only, so far

  auto listed = qov({"approvals", "list"});
  EXPECT_NE(listed.out.find(approval), std::string::npos) << listed.out;
  auto allowed = qov({"approvals", "allow", approval});
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
  EXPECT_NE(allowed.out.find("→ allowed"), std::string::npos) << allowed.out;
  Json last;
  for (int i = 0; i < 500; ++i) {
    auto message = feed.read();
    if (!message) break;
    last = Json::parse(*message);
    if (last["type"] == "run_finished") break;
  }
  EXPECT_EQ(last.value("status", ""), "done") << last.dump();
  // The two agents, the review pass's fix request (a page without a package.json is a web project to fix), then
  // one repair turn after the delivery found no browser, which changes nothing and ends the rounds.
  EXPECT_EQ(agent_bodies(fake_).size(), 4u);
  EXPECT_EQ(qov({"approvals", "allow", approval}).exit_code, 1);  // answered once
}

// An agent's tool calls on the real host: a ready read tool runs through the host's own checks with the key of the
// client that started the turn; a gated one waits for /assistant/approvals and, denied, never runs; a tool that the
// run's module does not offer is refused.
TEST_F(TurnsOnTheHost, AnAgentsToolCallsRunAsTheUserAndGatedOnesAskFirst) {
  auto step = std::make_shared<int>(0);
  fake_.claude_agent([step](const Json& request) {
    if (from_architect(request)) return std::string("{}");
    if ((*step)++ > 0) return std::string("Done.");
    return std::string("Checking. [TOOL:get_runtime_architect_status] "
                       "[TOOL:post_runtime_architect_optimize_prompt body='{\"agent_role\": \"qa\", \"current_prompt\": \"x\"}'] "
                       "[TOOL:post_assets_image_generate provider=\"openai\"]");
  });
  start({"ANTHROPIC_API_KEY=test-key"});
  ASSERT_EQ(qov({"ask", kBakery}).exit_code, 2);  // registers qov's client key
  auto started = call("POST", "/assistant/turns",
                      Json{{"prompt", "check the architect status"}, {"module", "agents"}, {"choices", {{"type", "x"}}}}
                          .dump());
  ASSERT_EQ(started.json()["status"], "running") << started.body;
  const std::string id = started.json()["run_id"];
  qov::testing::WsProbe feed(host_.port(), "/assistant/ws/" + id, {{"x-qov-client", client_key()}});
  std::vector<Json> events;
  std::string approval;
  for (int i = 0; i < 50 && approval.empty(); ++i) {
    auto message = feed.read();
    ASSERT_TRUE(message.has_value());
    events.push_back(Json::parse(*message));
    if (events.back()["type"] == "approval_required") approval = events.back()["approval_id"];
  }
  ASSERT_FALSE(approval.empty());
  auto waiting = call("GET", "/assistant/approvals").json()["approvals"];
  ASSERT_EQ(waiting.size(), 1u) << waiting.dump();
  EXPECT_EQ(waiting[0]["tool"], "post_runtime_architect_optimize_prompt");
  EXPECT_EQ(waiting[0]["class"], "spend");
  ASSERT_EQ(call("POST", "/assistant/approvals/" + approval, R"({"allow":false})").status, 200);
  for (int i = 0; i < 50; ++i) {
    auto message = feed.read();
    if (!message) break;
    events.push_back(Json::parse(*message));
    if (events.back()["type"] == "run_finished") break;
  }
  ASSERT_EQ(events.back()["type"], "run_finished");
  EXPECT_EQ(events.back()["status"], "done") << events.back().dump();
  std::vector<Json> results, refused;
  for (const Json& e : events) {
    if (e["type"] == "tool_result") results.push_back(e);
    if (e["type"] == "tool_refused") refused.push_back(e);
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["tool"], "get_runtime_architect_status");
  EXPECT_EQ(results[0]["status"], 200) << results[0].dump();
  EXPECT_TRUE(Json::parse(results[0]["body"].get<std::string>()).contains("enabled")) << results[0].dump();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0]["reason"],
            "The user did not allow post_runtime_architect_optimize_prompt (POST /runtime/architect/optimize-prompt).");
  EXPECT_NE(refused[1]["reason"].get<std::string>().find("There is no tool post_assets_image_generate"),
            std::string::npos);
  EXPECT_EQ(call("GET", "/assistant/approvals").json()["approvals"], Json::array());
}

TEST_F(TurnsOnTheHost, TheHostStopsItsRunsWhenItStops) {
  fake_.hang(qov::testing::FakeProvider::kMessages, message_of("never shown"), 30s);
  start({"ANTHROPIC_API_KEY=test-key"});
  ASSERT_EQ(qov({"ask", kBakery}).exit_code, 2);
  auto started = call("POST", "/assistant/turns",
                      Json{{"prompt", kBakery}, {"choices", {{"type", "landing"}}}}.dump());
  const std::string id = started.json()["run_id"];
  ASSERT_TRUE(provider_called());
  const auto t0 = std::chrono::steady_clock::now();
  host_.stop_all();  // SIGTERM, as `qov server stop` sends it
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  qov::proc::Options get;
  get.argv = {std::string(QOV_BINARY_DIR) + "/bin/qov-server", "call", "core.assistant.service", "get_run",
              Json::array({id}).dump()};
  get.env = env();
  auto run = qov::proc::run(get);
  ASSERT_TRUE(run.ok() && run->exit_code == 0) << (run.ok() ? run->out + run->err : "");
  Json record = Json::parse(run->out);
  EXPECT_EQ(record["meta"]["status"], "stopped") << run->out;
  EXPECT_EQ(record["events"].back()["type"], "run_finished") << run->out;
}

TEST_F(TurnsOnTheHost, CtrlCInTheChatStopsTheRun) {
  fake_.hang(qov::testing::FakeProvider::kMessages, message_of("never shown"), 30s);
  start({"ANTHROPIC_API_KEY=test-key"});
  std::vector<std::string> argv = {kQov, "--host", "127.0.0.1", "--port", std::to_string(host_.port())};
  std::vector<std::string> e = env();
  e.push_back("TERM=xterm");
  e.push_back("PATH=/usr/bin:/bin");
  qov::testing::Terminal t(argv, e);
  ASSERT_TRUE(t.waitFor("qov> ")) << t.screen;
  t.type(std::string(kBakery) + "\r");
  ASSERT_TRUE(t.waitFor("Qov's suggested choices")) << t.screen;
  size_t at = t.screen.size();
  t.type("/go\r");
  ASSERT_TRUE(t.waitFor("Qov is on it", at)) << t.screen;
  ASSERT_TRUE(provider_called());
  t.type("\x03");
  ASSERT_TRUE(t.waitFor("Stopping...", at)) << t.screen;
  ASSERT_TRUE(t.waitFor("  Stopped.", at)) << t.screen;
  ASSERT_TRUE(t.waitFor("  Done: stopped in ", at)) << t.screen;
  t.type("\x04");
}

TEST_F(TurnsOnTheHost, ApprovalRoutesRefuseWhatIsNotWaiting) {
  start();
  ASSERT_EQ(qov({"ask", kBakery}).exit_code, 2);
  auto list = call("GET", "/assistant/approvals");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.json()["approvals"], Json::array());
  EXPECT_EQ(call("POST", "/assistant/approvals/ap-nope", R"({"allow":true})").status, 404);
  EXPECT_EQ(call("POST", "/assistant/approvals/ap-nope", R"({"allow":"yes"})").status, 422);
  EXPECT_EQ(call("GET", "/assistant/runs/run-nope").status, 404);
  EXPECT_EQ(call("POST", "/assistant/turns", R"({"prompt":"   "})").status, 422);
  EXPECT_EQ(call("POST", "/assistant/turns", R"({"prompt":"x","choices":[1]})").status, 422);
  // A cap that would overflow the run's timer (and stop it at once) or make no sense is refused with a sentence.
  for (const char* caps : {R"("max_minutes":1e14)", R"("max_minutes":-1)", R"("budget_usd":1e308)"}) {
    auto r = call("POST", "/assistant/turns", std::string(R"({"prompt":"x",)") + caps + "}");
    EXPECT_EQ(r.status, 422) << caps << " " << r.body;
    EXPECT_NE(r.body.find("must be a number from 0 to"), std::string::npos) << r.body;
  }
}

}  // namespace

namespace {

// Commands whose server side is not in this host end at once with a sentence that says so: the advisor's socket
// answers its request with an error event, and a route qov calls that no module serves answers "not ready yet".
TEST_F(TurnsOnTheHost, CommandsWithoutTheirServerSideSaySoAtOnce) {
  start();
  ASSERT_EQ(qov({"ask", kBakery}).exit_code, 2);  // registers qov's client key
  auto corvel = qov({"corvel", "review", "the", "code", "--project", "1"});
  EXPECT_EQ(corvel.exit_code, 1) << corvel.out << corvel.err;
  EXPECT_NE(corvel.err.find("\"oracle_chat\""), std::string::npos) << corvel.err;

  const Json doc = call("GET", "/openapi.json").json();
  if (!doc["paths"].contains("/assistant/catalog")) {
    auto catalog = qov({"assistant", "catalog"});
    EXPECT_EQ(catalog.exit_code, 1) << catalog.out;
    EXPECT_NE(catalog.err.find("This is not ready yet."), std::string::npos) << catalog.err;
    EXPECT_EQ(catalog.err.find("no longer there"), std::string::npos) << catalog.err;
  }
}

}  // namespace
