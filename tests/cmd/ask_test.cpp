// `qov ask` on a chat session against the scripted server: the exit-code table, the JSON result, --go's one
// answer to a card, and how provider and model are chosen.
#include "cmd/ask.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "cmd/helpers.h"
#include "cmd/root.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::Reply;
using qov::testing::reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;
using qov::testing::WsScript;

struct NoInput : Prompter {
  std::deque<std::string> answers;
  bool Interactive() override { return false; }
  Result<std::string> ReadLine(std::string_view) override {
    if (answers.empty()) return endOfInput();
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  Result<std::string> ReadSecret(std::string_view p) override { return ReadLine(p); }
};

struct AskRun {
  ScriptedServer server;
  StringOutput out;
  NoInput in;
  ScopedEnv no_debug{"QOV_DEBUG", nullptr};
  chatState chat{api::Client::New(server.base_url()),
                 api::Client::New(server.base_url()).WithTimeout(std::chrono::seconds(600)), server.ws_url(), in,
                 out};

  void running(const std::string& run, const std::vector<Json>& events) {
    server.on("POST", "/assistant/turns",
              reply(200, Json{{"status", "running"}, {"session_id", "s-1"}, {"run_id", run}}.dump()));
    WsScript script;
    for (const Json& e : events) script.messages.push_back(e.dump());
    server.on_ws("/assistant/ws/" + run, script);
  }
  std::vector<Json> turnBodies() const {
    std::vector<Json> b;
    for (const auto& r : server.requests("POST", "/assistant/turns")) b.push_back(Json::parse(r.body));
    return b;
  }
  Status run(const AskOptions& opts, std::string_view mode) {
    ClearJSONResult();
    return askWith(chat, opts, "make a site", mode);
  }
};

const Json kStarted = {{"type", "run_started"}, {"module", "web"}, {"provider", "claude"}, {"model", "sonnet"}};
const Json kApproval = {{"type", "approval_required"}, {"approval_id", "a1"}, {"tool", "deploy"}};

Json finished(Json fields) {
  fields["type"] = "run_finished";
  return fields;
}

TEST(Ask, ExitCodesFollowTheTurnsOutcome) {
  struct Case {
    std::string name;
    std::vector<Json> events;  // empty: the turn answers with `card`
    std::string card;
    std::string mode;
    int approvalStatus;  // the answer to an approval POST
    int code;            // 0: no error
    std::string message;
    std::string status;  // the outcome's status in the JSON result
  };
  const std::vector<Case> cases = {
      {"finished", {kStarted, finished({{"status", "done"}})}, "", "deny", 200, 0, "", "finished"},
      {"stopped", {kStarted, {{"type", "stopped"}}, finished({{"status", "stopped"}})}, "", "deny", 200, 0, "",
       "stopped"},
      {"failed with text", {kStarted, finished({{"status", "error"}, {"error", "tests failed"}})}, "", "deny", 200, 1,
       "tests failed", "failed"},
      {"failed without text", {kStarted, finished({{"status", "error"}})}, "", "deny", 200, 1, "the run failed",
       "failed"},
      {"stream ended early", {kStarted}, "", "deny", 200, 1, "the run ended without a result", "error"},
      {"a card", {}, R"({"status":"ask","decision":{"candidates":[]}})", "deny", 200, 2,
       "Qov asked something first: ask", "card"},
      {"handoff", {}, R"({"status":"handoff"})", "deny", 200, 2, "Qov asked something first: handoff", "handoff"},
      {"left waiting", {kApproval, finished({{"status", "done"}})}, "", "leave", 200, 3, "a step waits for approval",
       "finished"},
      {"failure wins over waiting", {kApproval, finished({{"status", "failed"}})}, "", "leave", 200, 1,
       "the run failed", "failed"},
      {"denied as it comes", {kApproval, finished({{"status", "done"}})}, "", "deny", 200, 0, "", "finished"},
      {"a denial not delivered", {kApproval, finished({{"status", "done"}})}, "", "deny", 500, 3,
       "a step waits for approval", "finished"},
  };
  for (const Case& tc : cases) {
    AskRun r;
    if (tc.events.empty()) {
      r.server.on("POST", "/assistant/turns", reply(200, tc.card));
    } else {
      r.running("r1", tc.events);
    }
    r.server.on("POST", "/assistant/approvals/*", reply(tc.approvalStatus, "{}"));
    Status s = r.run(AskOptions{}, tc.mode);
    if (tc.code == 0) {
      EXPECT_TRUE(s.ok()) << tc.name << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s.ok()) << tc.name;
      EXPECT_EQ(exitCodeOf(s.error()), tc.code) << tc.name;
      EXPECT_EQ(s.error().message(), tc.message) << tc.name;
    }
    ASSERT_TRUE(JSONResult().has_value()) << tc.name;
    EXPECT_EQ((*JSONResult())["status"], tc.status) << tc.name;
  }
}

TEST(Ask, TheJSONResultCarriesTheOutcome) {
  AskRun r;
  r.running("r7", {kStarted, {{"type", "assistant_text"}, {"text", "Here."}}, kApproval,
                   {{"type", "delivery"}, {"preview_url", "http://127.0.0.1:5173/"}},
                   finished({{"status", "done"}, {"duration_s", 3.5}})});
  Status s = r.run(AskOptions{.module = "web"}, "leave");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(exitCodeOf(s.error()), 3);
  EXPECT_EQ(*JSONResult(), Json::parse(R"({"status":"finished","run_status":"done","run_id":"r7",
      "session_id":"s-1","module":"web","provider":"claude","model":"sonnet","text":"Here.",
      "previews":["http://127.0.0.1:5173/"],"pending_approvals":["a1"],"duration_s":"3.5"})"));
  EXPECT_EQ(r.turnBodies().at(0)["module"], "web");
}

TEST(Ask, GoAnswersACardOnceWithQovsPicks) {
  // A choices card, answered with its picks and the --module field; the second turn gives another card: exit 2
  // with the second kind, and no third turn.
  AskRun r;
  int turns = 0;
  r.server.on("POST", "/assistant/turns", [&turns](const qov::testing::Recorded&) {
    if (turns++ == 0) {
      return reply(200, R"({"status":"choices","card":{"groups":[{"id":"tone","kind":"single",
          "options":[{"id":"calm"},{"id":"bold","picked":true}]}]}})");
    }
    return reply(200, R"({"status":"model_advice"})");
  });
  Status s = r.run(AskOptions{.module = "web", .go = true}, "deny");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(exitCodeOf(s.error()), 2);
  EXPECT_EQ(s.error().message(), "Qov asked something first: model_advice");
  auto bodies = r.turnBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["choices"], Json::parse(R"({"tone":"bold"})"));
  EXPECT_EQ(bodies[1]["module"], "web");
  EXPECT_EQ(bodies[1]["prompt"], "make a site");

  // A card that has no answer of Qov's own (which module?) stands: one turn, exit 2.
  AskRun q;
  q.server.on("POST", "/assistant/turns", reply(200, R"({"status":"ask"})"));
  Status t = q.run(AskOptions{.go = true}, "deny");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(exitCodeOf(t.error()), 2);
  EXPECT_EQ(q.turnBodies().size(), 1u);

  // The second turn runs: its outcome replaces the card.
  AskRun g;
  int n = 0;
  g.server.on("POST", "/assistant/turns", [&n](const qov::testing::Recorded&) {
    if (n++ == 0) return reply(200, R"({"status":"locked","module":"web"})");
    return reply(200, R"({"status":"running","run_id":"r2","session_id":"s"})");
  });
  WsScript run;
  run.messages = {finished({{"status", "done"}}).dump()};
  g.server.on_ws("/assistant/ws/r2", run);
  EXPECT_TRUE(g.run(AskOptions{.go = true}, "deny").ok());
  EXPECT_EQ(g.turnBodies().at(1)["scope"], "studio");
  EXPECT_EQ((*JSONResult())["status"], "finished");
}

TEST(Ask, SavedSetupProjectAndModelChoice) {
  AskRun r;
  r.server.on("GET", "/projects", reply(200, R"([{"id":4,"name":"Bakery"}])"));
  r.server.on("GET", "/assistant/history",
              reply(200, R"({"session_id":"s-old","setup":{"provider":"claude","model":"opus"}})"));
  r.running("r1", {finished({{"status", "done"}})});
  ASSERT_TRUE(r.run(AskOptions{.provider = "codex", .project = "#4", .game = "fox"}, "deny").ok());
  Json body = r.turnBodies().at(0);
  EXPECT_EQ(body["provider"], "codex");
  EXPECT_FALSE(body.contains("model")) << body.dump();  // a provider on the command line drops the saved model
  EXPECT_EQ(body["session_id"], "s-old");
  EXPECT_EQ(body["context_project_seq"], 4);
  EXPECT_EQ(body["game_project"], "fox");
  auto history = r.server.requests("GET", "/assistant/history");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].query, "limit=1&project_seq=4");

  // A project that does not exist ends the command before any turn.
  AskRun p;
  p.server.on("GET", "/projects", reply(200, "[]"));
  Status s = p.run(AskOptions{.project = "nowhere"}, "deny");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(exitCodeOf(s.error()), 1);
  EXPECT_TRUE(p.turnBodies().empty());
}

TEST(Ask, SplitModel) {
  struct Case {
    std::string flagProvider, flagModel, savedProvider, savedModel, provider, model;
  };
  const std::vector<Case> cases = {
      {"claude", "codex/astra", "", "", "codex", "astra"},
      {"codex", "", "claude", "opus", "codex", ""},
      {"", "", "claude", "opus", "claude", "opus"},
      {"", "", "", "", "claude", ""},
      {"", "sonnet", "codex", "astra", "codex", "sonnet"},
      {"", "a/b/c", "", "", "a", "b/c"},
  };
  for (const Case& c : cases) {
    auto [provider, model] = splitModel(c.flagProvider, c.flagModel, c.savedProvider, c.savedModel);
    EXPECT_EQ(provider, c.provider) << c.flagProvider << " " << c.flagModel;
    EXPECT_EQ(model, c.model) << c.flagProvider << " " << c.flagModel;
  }
  EXPECT_EQ(defaultAskApproval(true, false), "ask");
  EXPECT_EQ(defaultAskApproval(true, true), "deny");
  EXPECT_EQ(defaultAskApproval(false, false), "deny");
}

}  // namespace
}  // namespace qov::cmd
