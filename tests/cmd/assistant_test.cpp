// The assistant command family's renderer, card texts and readiness addresses, in process against the scripted
// server.
#include "cmd/assistant.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::Reply;
using qov::testing::reply;
using qov::testing::ScopedEnv;
using qov::testing::ScriptedServer;

struct Rendering {
  ScriptedServer server;
  StringOutput out, err;
  std::deque<std::string> lines;
  ScopedEnv no_debug{"QOV_DEBUG", nullptr};
  EventRenderer r{api::Client::New(server.base_url()), out, err};
  Rendering() {
    r.readLine = [this]() -> std::optional<std::string> {
      if (lines.empty()) return std::nullopt;
      std::string l = lines.front();
      lines.pop_front();
      return l;
    };
  }
  // "METHOD path body" of every request.
  std::vector<std::string> sent() const {
    std::vector<std::string> s;
    for (const auto& q : server.journal()) s.push_back(q.method + " " + q.path + " " + q.body);
    return s;
  }
};

TEST(AssistantRender, EventLines) {
  Rendering t;
  const std::vector<Json> events = {
      {{"type", "run_started"}, {"module_label", "Website"}, {"provider", "claude"}, {"model", "sonnet"},
       {"run_id", "r1"}, {"session_id", "s1"}},
      {{"type", "tool_use"}, {"name", "Write"}},
      {{"type", "assets"}, {"assets", Json::array({{{"path", "a.png"}}, {{"name", "b"}}, {{"id", "c"}}, "x"})}},
      {{"type", "assistant_text"}, {"text", "Done: key sk-ant-abcdefghijklmnopqrstuvwxyz0123"}},
      {{"type", "prereq_required"}, {"prereq_id", "p1"}, {"module", "web"}},
      {{"type", "error"}, {"message", "Build broke."}, {"hint", "Fix it."}},
      {{"type", "unknown"}},
      {{"type", "run_finished"}, {"status", "done"}, {"duration_s", 2.5}, {"outputs_dir", "/tmp/o"}},
      {{"type", "run_finished"}, {"status", "done"}, {"duration_s", 1}},
  };
  for (const Json& e : events) ASSERT_TRUE(t.r.renderEvent(e, "leave").ok());
  const std::string text = t.out.text();
  EXPECT_EQ(text.substr(0, text.find("Done: key")),
            "  ▸ Website · claude/sonnet · run r1 · session s1\n"
            "  ⚙ Write\n"
            "  📎 a.png\n  📎 b\n  📎 c\n");
  EXPECT_EQ(text.find("sk-ant-abcdefghijklmnopqrstuvwxyz0123"), std::string::npos) << text;  // masked
  EXPECT_NE(text.find("\n  ⚠ needs setup first (prereq p1) — see: qov readiness --module web\n"
                      "  ■ done · 2.5s · outputs /tmp/o\n"
                      "  ■ done · 1s\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(t.err.text(), "  ✗ Build broke. Fix it.\n");
  EXPECT_EQ(t.r.lastSession, "s1");
  EXPECT_TRUE(t.server.journal().empty());
}

TEST(AssistantRender, ApprovalCardsInEachMode) {
  const Json card = {{"type", "approval_required"}, {"approval_id", "a1"}, {"tool", "deploy"}, {"class", "outward"},
                     {"summary", "Publish the site"}, {"cost_estimate", {{"usd", 0.5}}}};
  const std::string head = "  ✋ approval a1 · deploy (outward) — Publish the site · ~$0.5\n";
  struct Case {
    std::string mode;
    std::vector<std::string> lines;
    std::string printed;
    std::string posted;  // "" for none
  };
  const std::vector<Case> cases = {
      {"ask", {" Y "}, head + "    allow? [y/N]     → allowed\n", R"({"allow":true})"},
      {"ask", {"yes"}, head + "    allow? [y/N]     → allowed\n", R"({"allow":false})"},
      {"ask", {}, head + "    allow? [y/N]     → allowed\n", R"({"allow":false})"},
      {"deny", {}, head + "    → allowed\n", R"({"allow":false})"},
      {"leave", {}, head + "    pending — qov approvals allow a1 | qov approvals deny a1\n", ""},
      {"whatever", {}, head + "    pending — qov approvals allow a1 | qov approvals deny a1\n", ""},
  };
  for (const Case& c : cases) {
    Rendering t;
    t.server.on("POST", "/assistant/approvals/a1", reply(200, R"({"status":"allowed"})"));
    t.lines.assign(c.lines.begin(), c.lines.end());
    ASSERT_TRUE(t.r.renderEvent(card, c.mode).ok()) << c.mode;
    EXPECT_EQ(t.out.text(), c.printed) << c.mode;
    auto posts = t.server.requests("POST", "/assistant/approvals/a1");
    if (c.posted.empty()) {
      EXPECT_TRUE(posts.empty()) << c.mode;
    } else {
      ASSERT_EQ(posts.size(), 1u) << c.mode;
      EXPECT_EQ(Json::parse(posts[0].body), Json::parse(c.posted)) << c.mode;
    }
  }

  // A bare card; a failed answer is the renderer's error and prints no arrow line.
  Rendering t;
  t.server.on("POST", "/assistant/approvals/a2", reply(404, R"({"detail":"gone"})"));
  Status s = t.r.renderEvent({{"type", "approval_required"}, {"approval_id", "a2"}}, "deny");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(t.out.text(), "  ✋ approval a2\n");
}

TEST(AssistantRender, PermissionRequestsAreAnsweredOnceAndNeverOnReplay) {
  Rendering t;
  t.server.on("POST", "/assistant/sessions/*", reply(200, "{}"));
  // Before any run_started and without a session: the session part of the path is empty.
  ASSERT_TRUE(t.r.renderEvent({{"type", "approval_request"}, {"request_id", "q1"}, {"text", "ls"}}, "leave").ok());
  ASSERT_TRUE(t.r.renderEvent({{"type", "run_started"}, {"session_id", "s/9"}}, "ask").ok());
  t.lines = {"y"};
  ASSERT_TRUE(t.r.renderEvent({{"type", "approval_request"}, {"request_id", "q2"}, {"text", "rm -rf build"}}, "ask")
                  .ok());
  ASSERT_TRUE(t.r.renderEvent({{"type", "approval_request"}, {"request_id", "q3"}, {"session_id", "s2"}}, "deny")
                  .ok());
  const std::vector<std::string> expected = {
      R"(POST /assistant/sessions//permissions/q1 {"allow":false,"scope":"once"})",
      R"(POST /assistant/sessions/s%2F9/permissions/q2 {"allow":true,"scope":"once"})",
      R"(POST /assistant/sessions/s2/permissions/q3 {"allow":false,"scope":"once"})",
  };
  EXPECT_EQ(t.sent(), expected);
  EXPECT_NE(t.out.text().find("  the agent wants to run: rm -rf build\n    allow? [y/N] "), std::string::npos);

  // A transcript shown again prints the request and sends nothing, whatever the mode.
  Rendering replay;
  replay.r.replay = true;
  ASSERT_TRUE(replay.r.renderEvent({{"type", "approval_request"}, {"request_id", "q1"}, {"text", "ls"}}, "deny").ok());
  EXPECT_EQ(replay.out.text(), "  the agent wants to run: ls\n");
  EXPECT_TRUE(replay.server.journal().empty());

  // A failed answer is the renderer's error.
  Rendering failing;
  failing.server.on("POST", "/assistant/sessions/*", reply(500, "{}"));
  EXPECT_FALSE(failing.r.renderEvent({{"type", "approval_request"}, {"request_id", "q1"}}, "leave").ok());
}

TEST(AssistantCards, ExplainTurn) {
  struct Case {
    std::string answer;
    std::string printed;
  };
  const std::vector<Case> cases = {
      {R"({"status":"ask","decision":{"candidates":[{"id":"web","label":"Website"},"x",{"id":"game","label":"Game"}]}})",
       "  Which module? Run again with --module <id>:\n    web        Website\n    game       Game\n"},
      {R"({"status":"ask"})", "  Which module? Run again with --module <id>:\n"},
      {R"({"status":"needs","module":"web","module_label":"Website"})",
       "  Website is not ready — see: qov readiness --module web\n"
       "{\n  \"module\": \"web\",\n  \"module_label\": \"Website\",\n  \"status\": \"needs\"\n}\n"},
      {R"({"status":"locked","module_label":"Game"})",
       "  Game does not fit this project (the project's profile locks it).\n"
       "{\n  \"module_label\": \"Game\",\n  \"status\": \"locked\"\n}\n"},
      {R"({"status":"handoff","x":1})", "  Provider 'qov' runs through the agent pipeline: use 'qov task' for it.\n"},
      {R"({"status":"ask_project","module_label":"Website","candidates":[{"name":"Bakery","seq_id":4,"path":"/p/b"}]})",
       "  Website needs a project. Run again with --project <name>:\n    Bakery                   #4  /p/b\n"},
      {R"({"status":"other","a":"<b>"})", "{\n  \"a\": \"\\u003cb\\u003e\",\n  \"status\": \"other\"\n}\n"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    explainTurn(out, Json::parse(c.answer));
    EXPECT_EQ(out.text(), c.printed) << c.answer;
  }
}

TEST(AssistantReadiness, AddressesAndTurnBody) {
  EXPECT_EQ(readinessPath("", "", ""), "/assistant/readiness/requirements");
  EXPECT_EQ(readinessPath("", "x", ""), "/assistant/readiness/requirements");
  EXPECT_EQ(readinessPath("", "x", "tr"), "/assistant/readiness/requirements?lang=tr");
  EXPECT_EQ(readinessPath("web", "deploy", "tr"), "/assistant/readiness?lang=tr&module=web&tool=deploy");
  EXPECT_EQ(readinessPath("a b", "c&d", ""), "/assistant/readiness?module=a+b&tool=c%26d");
  EXPECT_EQ(assistantTurnBody("hi", "claude", "", "web", "", "s1", "").dump(),
            R"({"prompt":"hi","provider":"claude","module":"web","session_id":"s1"})");
}

}  // namespace
}  // namespace qov::cmd
