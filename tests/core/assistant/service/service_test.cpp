// The assistant service in this process: the turn request, the files an agent creates, approvals, and a run from
// its start to its end (or its stop, or the server's shutdown) with a fake provider.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "core/assistant/service/internal.h"
#include "core/byok/byok.h"
#include "core/config/config.h"
#include "lib/py/errors.h"
#include "lib/py/time.h"
#include "sdk/database.h"
#include "sdk/module.h"
#include "tests/support/fake_provider.h"
#include "tests/support/module_calls.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace svc = core::assistant::service;
using qov::Json;
using qov::testing::FakeProvider;
using qov::testing::ModuleCalls;
using qov::testing::ProviderEnv;
using qov::testing::ScopedEnv;
using qov::testing::TempHome;
using namespace std::chrono_literals;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(TurnRequestRecord, BuiltByNameWithDefaultsAndCheckedAsPythonChecksIt) {
  TempHome home;
  ModuleCalls calls(svc::module(), home.path());
  Json r = calls("TurnRequest", Json{{"prompt", "make a site"}, {"run_mode", "autonomous"}, {"budget_usd", 1.0}});
  EXPECT_EQ(r["prompt"], "make a site");
  EXPECT_EQ(r["provider"], "claude");
  EXPECT_EQ(r["run_mode"], "autonomous");
  EXPECT_EQ(r["budget_usd"], 1.0);
  EXPECT_EQ(r["skip_next_card"], false);
  EXPECT_EQ(r["choices"], nullptr);
  EXPECT_NE(calls.type_error("TurnRequest", Json{{"prompt", "x"}, {"colour", "red"}}).find("unexpected keyword"),
            std::string::npos);
  EXPECT_NE(calls.type_error("TurnRequest", Json::object()).find("'prompt'"), std::string::npos);
  EXPECT_NE(calls.type_error("TurnRequest", Json{{"prompt", 3}}).find("expected str"), std::string::npos);

  // Defaults filled, and what a turn refuses.
  Json n = calls("_normalized", Json::array({Json{{"prompt", "x"}, {"provider", " Codex "}, {"model", " "}}}));
  EXPECT_EQ(n["provider"], "codex");
  EXPECT_EQ(n["model"], nullptr);
  EXPECT_EQ(n["budget_usd"], svc::DEFAULT_BUDGET_USD);
  EXPECT_EQ(calls("_provider_of", Json::array({"codex"})), "openai");
  // The chat's short model names become what the provider's API takes.
  const std::vector<std::tuple<std::string, std::string, std::string>> models = {
      {"claude", "claude-sonnet-4-5", "claude-sonnet-4-5"}, {"claude", "sonnet", ""}, {"claude", "", ""},
      {"codex", "astra", ""},          {"codex", "gpt-5-codex", "gpt-5-codex"},     {"openai", "o3", "o3"},
      {"ollama", "qwen3:8b", "qwen3:8b"}};
  for (const auto& [provider, model, api] : models) {
    EXPECT_EQ(calls("_model_of", Json::array({provider, model})), api) << provider << " " << model;
  }
  // Caps: 0 takes the default, the largest is kept, past it or below 0 is refused.
  n = calls("_normalized", Json::array({Json{{"prompt", "x"}, {"budget_usd", 0}, {"max_minutes", svc::MAX_MAX_MINUTES}}}));
  EXPECT_EQ(n["budget_usd"], svc::DEFAULT_BUDGET_USD);
  EXPECT_EQ(n["max_minutes"], svc::MAX_MAX_MINUTES);
  for (const Json& bad : {Json{{"prompt", "  \n"}}, Json{{"prompt", "x"}, {"choices", Json::array({1})}},
                          Json{{"prompt", std::string(svc::MAX_PROMPT + 1, 'a')}},
                          Json{{"prompt", "x"}, {"max_minutes", 1e14}}, Json{{"prompt", "x"}, {"max_minutes", -0.5}},
                          Json{{"prompt", "x"}, {"max_minutes", svc::MAX_MAX_MINUTES + 1}},
                          Json{{"prompt", "x"}, {"budget_usd", 1e308}}, Json{{"prompt", "x"}, {"budget_usd", -1}},
                          Json{{"prompt", "x"}, {"budget_usd", std::numeric_limits<double>::infinity()}}}) {
    EXPECT_THROW(calls("start_turn", Json::array({bad})), py::ValueError) << bad.dump().substr(0, 80);
  }
}

// Each card that is never answered leaves a session: a turn removes those last used longer ago than the setting
// card_session_days (30 by default), and keeps every session that got a run or a project.
TEST(CardSessions, TheOnesThatOnlyGotCardsGoAfterTheirTime) {
  TempHome home;
  ScopedEnv user_home("HOME", home.dir());
  const sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.service", home.path());
  auto db = ctx.database();
  svc::Store store(db);  // the tables
  const std::string now = py::now_iso();
  auto days_ago = [&](double days) { return py::fromisoformat(now).plus_seconds(-86400.0 * days).isoformat("seconds"); };
  auto session = [&](const std::string& id, double age, const Json& project) {
    db->exec("INSERT INTO assistant_sessions (id, created_at, updated_at, provider, model, project_seq, last_prompt)"
             " VALUES (?, ?, ?, 'anthropic', '', ?, 'build a site')",
             {id, days_ago(age), days_ago(age), project});
  };
  session("s-old-card", 40, nullptr);
  session("s-old-project", 40, 7);
  session("s-old-run", 40, nullptr);
  session("s-10-days-card", 10, nullptr);  // older than the setting below, younger than the default
  session("s-8-days-card", 8, nullptr);
  store.add_run(Json{{"run_id", "run-1"}, {"session_id", "s-old-run"}, {"module", "web"}, {"module_label", "Web"},
                     {"provider", "anthropic"}, {"model", ""}, {"prompt", "build a site"}, {"started_at", days_ago(40)},
                     {"outputs_dir", ""}});
  core::config::repository(sdk::standalone_context("core.config", home.path()))->set("card_session_days", "9");

  ModuleCalls calls{svc::module(), home.path()};
  Json card = calls("start_turn", Json::array({Json{{"prompt", "build a landing page for my bakery"}}}));
  ASSERT_TRUE(card["session_id"].is_string()) << card.dump();
  std::set<std::string> left;
  for (const Json& row : db->query("SELECT id FROM assistant_sessions", {})) left.insert(row["id"].get<std::string>());
  EXPECT_EQ(left, (std::set<std::string>{"s-old-project", "s-old-run", "s-8-days-card", card["session_id"]}));

  struct Case {
    std::string value;
    int64_t days;
  } cases[] = {{"", 30}, {"1", 1}, {"3650", 3650}, {"0", 30}, {"3651", 30}, {"7 days", 30}, {"-3", 30}, {"x", 30}};
  for (const auto& c : cases) {
    core::config::repository(sdk::standalone_context("core.config", home.path()))->set("card_session_days", c.value);
    EXPECT_EQ(svc::card_session_days(ctx), c.days) << c.value;
  }
}

// A turn calls a provider ready exactly when the provider call would find its key: in the environment or in the
// key store under the name the provider clients read.
TEST(ModelReady, TheKeyTheProviderCallFinds) {
  TempHome home;
  ProviderEnv env{home.dir()};
  const sdk::ModuleContext ctx = sdk::standalone_context("core.assistant.service", home.path());
  EXPECT_FALSE(svc::_model_ready(ctx, "claude"));
  EXPECT_TRUE(svc::_model_ready(ctx, "ollama"));
  EXPECT_FALSE(svc::_model_ready(ctx, "nowhere"));
  core::byok::set_key(ctx, "claude_api_key", "sk-ant-test");
  EXPECT_TRUE(svc::_model_ready(ctx, "claude"));
  EXPECT_FALSE(svc::_model_ready(ctx, "openai"));
  ScopedEnv key("OPENAI_API_KEY", "sk-test");
  EXPECT_TRUE(svc::_model_ready(ctx, "openai"));
}

TEST(Approvals, OneDecisionEachListedUntilAnswered) {
  TempHome home;
  auto ctx = sdk::standalone_context("core.assistant.service", home.path());
  svc::Service service(ctx);
  svc::Run run;
  run.id = "run-a";
  run.session_id = "s-1";
  run.module = "web";
  std::optional<std::pair<bool, std::string>> heard;
  svc::Approval a;
  a.cls = "spend";
  a.tool = "buy_domain";
  a.summary = "Buy bakery.example";
  a.choices = Json::array({Json{{"id", "cheap"}, {"label", "The cheaper one"}}});
  a.on_answer = [&](bool allow, const std::string& choice) { heard = std::make_pair(allow, choice); };
  const std::string id = service.ask_approval(run, a);

  Json pending = service.pending(std::nullopt)["approvals"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["approval_id"], id);
  EXPECT_EQ(pending[0]["tool"], "buy_domain");
  EXPECT_EQ(service.pending(std::string("s-other"))["approvals"].size(), 0u);
  EXPECT_EQ(service.pending(std::string("s-1"))["approvals"].size(), 1u);

  EXPECT_THROW(service.answer(id, true, std::string("pricey")), py::ValueError);  // not one of its choices
  EXPECT_FALSE(heard);
  Json answer = service.answer(id, true, std::string("cheap"));
  EXPECT_EQ(answer["status"], "allowed");
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, std::make_pair(true, std::string("cheap")));
  EXPECT_THROW(service.answer(id, false, std::nullopt), py::ValueError);  // answered once
  EXPECT_THROW(service.answer("ap-none", true, std::nullopt), py::KeyError);
  EXPECT_EQ(service.pending(std::nullopt)["approvals"].size(), 0u);

  // "stop" always refuses; each request is kept in the run's events.
  const std::string second = service.ask_approval(run, a);
  EXPECT_EQ(service.answer(second, true, std::string("stop"))["status"], "denied");
  Json events = service.store().events("run-a", 10);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["type"], "approval_required");
  EXPECT_EQ(events[0]["approval_id"], id);
  EXPECT_EQ(events[0]["choices"][0]["id"], "cheap");
}

class ServiceRuns : public ::testing::Test {
 protected:
  // Waits until the run's record leaves "running"; its record.
  Json finished(const std::string& run_id) {
    for (int i = 0; i < 1200; ++i) {
      Json meta = calls_("get_run", Json{{"run_id", run_id}, {"events", 0}})["meta"];
      if (meta["status"] != "running") return meta;
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
  bool provider_called() {
    for (int i = 0; i < 1200; ++i) {
      if (!fake_.requests(FakeProvider::kMessages).empty()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  Json start(const std::string& prompt) {
    return calls_("start_turn", Json::array({Json{{"prompt", prompt}, {"module", "code"}}}));
  }

  TempHome home_;
  ScopedEnv user_home_{"HOME", home_.dir()};  // the folder of projects is under it
  FakeProvider fake_;
  ProviderEnv env_{home_.dir(), &fake_};
  ScopedEnv key_{"ANTHROPIC_API_KEY", "test-key"};
  ModuleCalls calls_{svc::module(), home_.path()};
};

// An agent that gives these replies in turn, the last one again after them.
std::function<std::string(const Json&)> replies(std::vector<std::string> texts) {
  auto next = std::make_shared<size_t>(0);
  return [texts = std::move(texts), next](const Json&) {
    const size_t i = std::min(*next, texts.size() - 1);
    ++*next;
    return texts[i];
  };
}

TEST_F(ServiceRuns, ARunKeepsItsEventsInOrderToItsEnd) {
  fake_.claude_agent(replies({"All done.\n[CREATE_FILE: notes.md]\n# Notes\n[/CREATE_FILE]", "Finished."}));
  Json answer = start("write the project notes");
  ASSERT_EQ(answer["status"], "running") << answer.dump();
  const std::string id = answer["run_id"];
  Json meta = finished(id);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["status"], "done") << meta.dump();
  Json events = calls_("get_run", Json::array({id}))["events"];
  std::vector<std::string> types;
  for (const Json& e : events) types.push_back(e["type"]);
  // The quality pass reports between the review and the last gate, from its start to its closing count (how many
  // reports lie between depends on the tools this process has loaded).
  const auto first_quality = std::find(types.begin(), types.end(), "quality") - types.begin();
  const auto last_quality = std::find(types.rbegin(), types.rend(), "quality").base() - types.begin() - 1;
  ASSERT_EQ(first_quality, 10);
  EXPECT_EQ(events[first_quality]["step"], "start");
  EXPECT_EQ(events[last_quality]["step"], "complete");
  types.erase(types.begin() + first_quality, types.begin() + last_quality + 1);
  EXPECT_EQ(types, (std::vector<std::string>{"run_started", "checkpoint", "tool_use", "tool_use", "assistant_text",
                                             "files", "assets", "gate", "assistant_text", "review", "gate", "memory",
                                             "run_finished"}));
  EXPECT_EQ(events[0]["session_id"], answer["session_id"]);
  EXPECT_EQ(events[4]["text"], "All done.\n(wrote notes.md)");
  EXPECT_EQ(events[5]["files"], Json::array({"notes.md"}));
  EXPECT_EQ(events[6]["assets"], Json::array({Json{{"path", meta["outputs_dir"].get<std::string>() + "/notes.md"}}}));
  EXPECT_EQ(events[8]["text"], "Finished.");
  EXPECT_EQ(events.back()["status"], "done");
  // The run worked in a new project folder under the folder of projects, named after the prompt.
  const std::filesystem::path folder = home_.path() / "Qov Projects" / "write-the-project-notes";
  EXPECT_EQ(meta["outputs_dir"], folder.string());
  EXPECT_EQ(read_file(folder / "notes.md"), "# Notes");
  // Only the last events when fewer are asked for; the list of runs names it.
  EXPECT_EQ(calls_("get_run", Json{{"run_id", id}, {"events", 2}})["events"][1]["type"], "run_finished");
  EXPECT_EQ(calls_("list_runs", Json::object())["runs"][0]["run_id"], id);
  EXPECT_THROW(calls_("get_run", Json::array({"run-missing"})), py::KeyError);
}

// A reply packed with broken markers gets a refusal for each of the first ones and one line for the rest.
TEST_F(ServiceRuns, APackedReplyIsRefusedMarkerByMarkerOnlyUpToACount) {
  std::string packed = "Trying.\n";
  for (size_t k = 0; k < svc::MAX_MALFORMED_MARKERS + 30; ++k) packed += "[SHELL: x\n";
  fake_.claude_agent(replies({packed, "Finished."}));
  Json answer = start("write the project notes");
  ASSERT_TRUE(finished(answer["run_id"]).is_object());
  Json events = calls_("get_run", Json{{"run_id", answer["run_id"]}, {"events", 1000}})["events"];
  std::vector<Json> refused;
  for (const Json& e : events) {
    if (e["type"] == "tool_refused") refused.push_back(e);
  }
  ASSERT_EQ(refused.size(), svc::MAX_MALFORMED_MARKERS + 1);
  EXPECT_NE(refused[0]["reason"].get<std::string>().find("[SHELL: x was not carried out"), std::string::npos)
      << refused[0].dump();
  EXPECT_EQ(refused.back()["reason"],
            "30 malformed markers past the first 100 were not read: none of them was carried out.");
  // The agent is told the same on its next step.
  const auto bodies = fake_.bodies(FakeProvider::kMessages);
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_NE(bodies[1]["messages"].dump().find("30 malformed markers past the first 100"), std::string::npos);
}

TEST_F(ServiceRuns, ANextTurnOfTheSessionCarriesWhatTheConversationSaid) {
  fake_.claude_says("The notes are in notes.md.");
  Json first = start("write the project notes");
  ASSERT_TRUE(finished(first["run_id"]).is_object());
  Json second = calls_("start_turn", Json::array({Json{{"prompt", "now shorten them"}, {"module", "code"},
                                                       {"session_id", first["session_id"]}}}));
  EXPECT_EQ(second["session_id"], first["session_id"]);
  ASSERT_TRUE(finished(second["run_id"]).is_object());
  auto bodies = fake_.bodies(FakeProvider::kMessages);
  ASSERT_EQ(bodies.size(), 2u);
  const std::string asked = bodies[1]["messages"].dump();
  EXPECT_NE(asked.find("now shorten them"), std::string::npos) << asked;
  EXPECT_NE(asked.find("Earlier in this conversation:"), std::string::npos) << asked;
  EXPECT_NE(asked.find("You were asked: write the project notes\\nThe notes are in notes.md."), std::string::npos)
      << asked;
  // Another session starts afresh; an unknown session id starts a new one.
  Json other = calls_("start_turn", Json::array({Json{{"prompt", "hello"}, {"module", "code"}, {"session_id", "s-gone"}}}));
  EXPECT_NE(other["session_id"], "s-gone");
  ASSERT_TRUE(finished(other["run_id"]).is_object());
  EXPECT_EQ(fake_.bodies(FakeProvider::kMessages)[2]["messages"].dump().find("Earlier"), std::string::npos);
}

TEST_F(ServiceRuns, AProviderFailureEndsTheRunWithItsError) {
  fake_.reply(FakeProvider::kMessages, 401, R"({"type":"error","error":{"type":"authentication_error","message":"bad key"}})");
  Json answer = start("write the project notes");
  Json meta = finished(answer["run_id"]);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["status"], "error");
  EXPECT_NE(meta["error"].get<std::string>().find("401"), std::string::npos) << meta.dump();
  Json events = calls_("get_run", Json::array({answer["run_id"]}))["events"];
  EXPECT_EQ(events[events.size() - 2]["type"], "error");
  EXPECT_EQ(events.back()["status"], "error");
}

TEST_F(ServiceRuns, StopAndShutdownEndARunThatWaitsForItsProvider) {
  fake_.hang(FakeProvider::kMessages, "{}", 30s);
  Json first = start("write the project notes");
  ASSERT_TRUE(provider_called());
  const auto t0 = std::chrono::steady_clock::now();
  Json stop = calls_("stop_run", Json::array({first["run_id"]}));
  EXPECT_EQ(stop["stopped"], true);
  Json meta = finished(first["run_id"]);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["status"], "stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(calls_("stop_run", Json::array({first["run_id"]}))["stopped"], false);

  // At shutdown every live run is stopped and its thread joined; no new run starts afterwards.
  Json second = start("write the project notes again");
  ASSERT_EQ(second["status"], "running");
  std::this_thread::sleep_for(200ms);
  svc::shutdown();
  EXPECT_EQ(calls_("get_run", Json{{"run_id", second["run_id"]}, {"events", 0}})["meta"]["status"], "stopped");
  EXPECT_THROW(start("one more"), svc::ShuttingDown);
  fake_.release();
}

TEST_F(ServiceRuns, ARunThatPassesItsTimeCapIsStoppedAndSaysWhy) {
  fake_.hang(FakeProvider::kMessages, "{}", 30s);
  Json answer = calls_("start_turn", Json::array({Json{{"prompt", "write the project notes"}, {"module", "code"},
                                                       {"max_minutes", 0.01}}}));
  ASSERT_EQ(answer["status"], "running");
  Json meta = finished(answer["run_id"]);
  ASSERT_TRUE(meta.is_object());
  EXPECT_EQ(meta["status"], "stopped");
  EXPECT_EQ(meta["error"], "The run reached its time cap of 1 second and was stopped.");
  fake_.release();
}

// A team of two phases: the design review between them waits for the user's answer.
TEST_F(ServiceRuns, APhaseGateOfATeamWaitsForItsApproval) {
  fake_.claude_says("My part is done.");
  auto ctx = sdk::standalone_context("core.assistant.service", home_.path());
  auto service = svc::Service::of(ctx);
  for (bool allow : {true, false}) {
    auto run = std::make_shared<svc::Run>();
    run->id = std::string("run-gate-") + (allow ? "yes" : "no");
    run->session_id = "s-gate";
    run->module = "code";  // no review pass after the team: only the agents call the provider
    run->provider = "claude";
    run->brief = "a bakery page";
    run->folder = home_.path() / "runs" / run->id;
    run->team = Json::array({Json{{"id", 1}, {"name", "Dana"}, {"role", "designer"}},
                             Json{{"id", 2}, {"name", "Eli"}, {"role", "frontend_developer"}}});
    const size_t calls_before = fake_.requests(FakeProvider::kMessages).size();
    ASSERT_TRUE(service->launch(run));
    Json pending;
    for (int i = 0; i < 1200 && (pending = calls_("list_approvals", Json::object())["approvals"]).empty(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["tool"], "design_review");
    EXPECT_EQ(pending[0]["run_id"], run->id);
    // Only the designer has worked while the gate waits.
    EXPECT_EQ(fake_.requests(FakeProvider::kMessages).size(), calls_before + 1);
    calls_("resolve_approval", Json::array({pending[0]["approval_id"], allow}));
    Json meta = finished(run->id);
    ASSERT_TRUE(meta.is_object());
    EXPECT_EQ(meta["status"], allow ? "done" : "stopped") << meta.dump();
    EXPECT_EQ(fake_.requests(FakeProvider::kMessages).size(), calls_before + (allow ? 2u : 1u));
    Json events = calls_("get_run", Json::array({run->id}))["events"];
    std::string trail;
    for (const Json& e : events) {
      const std::string type = e["type"];
      if (type.rfind("approval", 0) == 0 || type == "stopped") trail += type + " ";
    }
    EXPECT_EQ(trail, allow ? "approval_required approval_resolved " : "approval_required approval_resolved stopped ");
  }
}

}  // namespace
