// Pipelines, a game's pipeline, keys and browser addresses against the scripted server; feedback bodies.
#include "cmd/qov_ops.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cmd/feedback.h"
#include "cmd/root.h"
#include "lib/version.h"
#include "tests/support/scripted_server.h"

namespace qov::cmd {
namespace {

using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::json_reply;
using qov::testing::ScriptedServer;
using qov::testing::WsScript;

// Request bodies compared whatever the order of their members.
using J = nlohmann::json;

// Parses each recorded body for this method and path, in the order the requests arrived. An empty
// body becomes JSON null, so a request without a body still adds one element. Comparing parsed
// values makes the order of members irrelevant.
std::vector<J> bodies(const ScriptedServer& server, const std::string& method, const std::string& path) {
  std::vector<J> b;
  for (const auto& r : server.requests(method, path)) b.push_back(J::parse(r.body.empty() ? "null" : r.body));
  return b;
}

// Builds a websocket script that sends each event, serialised, as one message, in list order.
WsScript events(const std::vector<Json>& list) {
  WsScript s;
  for (const Json& e : list) s.messages.push_back(e.dump());
  return s;
}

// Each test gets its own scripted server and a client bound to that server's address; `out`
// collects what the functions print. `server` is declared before `client`, so the server exists
// when the client's initializer asks for base_url.
struct Ops : ::testing::Test {
  ScriptedServer server;
  api::Client client = api::Client::New(server.base_url());
  std::ostringstream out;
};

TEST_F(Ops, PipelineThatCannotStartPrintsItsProblemsAndEndsWithCodeTwo) {
  // The validation fails with one blocking issue and one issue marked as a warning.
  server.on("GET", "/assistant/pipelines/templates/launch",
            json_reply({{"validation", {{"ok", false},
                                  {"issues", Json::array({{{"text", "no team — add one"}, {"warning", false}},
                                                          {{"text", "slow"}, {"warning", true}}})}}}}));
  // A last argument of 0 sends the template request with no query string at all, as checked below.
  auto run = pipelineStart(client, out, "launch", 0);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message(), "pipeline needs a team or a fix first (see above)");
  // exitCodeOf maps this refusal to 2, not to the usual 1.
  EXPECT_EQ(exitCodeOf(run.error()), 2);
  // Only the blocking issue is listed under the heading; the "slow" warning is not printed.
  EXPECT_EQ(out.str(), "  This pipeline cannot start yet:\n    no team — add one\n");
  EXPECT_EQ(server.requests("GET", "/assistant/pipelines/templates/launch").at(0).query, "");
  // A failed validation never posts a run.
  EXPECT_TRUE(server.requests("POST", "/assistant/pipelines/run").empty());

  // Warnings alone still stop it, with the heading only; no validation at all starts at once.
  server.on("GET", "/assistant/pipelines/templates/warn",
            json_reply({{"validation", {{"ok", false}, {"issues", Json::array({{{"text", "slow"}, {"warning", true}}})}}}}));
  std::ostringstream warned;
  EXPECT_FALSE(pipelineStart(client, warned, "warn", 0).ok());
  EXPECT_EQ(warned.str(), "  This pipeline cannot start yet:\n");
  // A template answer without a `validation` member counts as ready, so the run starts at once.
  server.on("GET", "/assistant/pipelines/templates/plain", json_reply({{"pipeline", {{"id", "p"}}}}));
  server.on("POST", "/assistant/pipelines/run", json_reply({{"run", {{"id", "r5"}, {"name", "Plain"}}}}));
  std::ostringstream started;
  auto ok = pipelineStart(client, started, "plain", 0);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, "r5");
  // The run request wraps the template's `pipeline` object unchanged under "pipeline", and the
  // run's id comes back as the result.
  EXPECT_EQ(bodies(server, "POST", "/assistant/pipelines/run"), std::vector<J>{J({{"pipeline", {{"id", "p"}}}})});
}

TEST_F(Ops, FollowEndsOnFinishOnANormalCloseAndOnAPauseAnsweredNo) {
  server.on_ws("/assistant/pipelines/runs/a/ws",
               events({{{"type", "pipeline_finished"}, {"status", "done"}, {"reason", "all good — shipped"}}}));
  // A `pipeline_finished` event prints its status and reason and ends the follow with that status.
  // nullptr means there is no approval callback.
  auto [status, err] = pipelineFollow(client, server.ws_url(), out, "a", nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(status, "done");
  EXPECT_EQ(out.str(), "  Pipeline done: all good — shipped\n");

  server.on_ws("/assistant/pipelines/runs/b/ws", events({{{"type", "stage_started"}, {"stage", "x"}}}));
  // The stream closes after a stage starts but before any finish: the status is empty and there is
  // no error.
  auto [closed, err2] = pipelineFollow(client, server.ws_url(), out, "b", nullptr);
  EXPECT_FALSE(err2);
  EXPECT_EQ(closed, "");

  std::ostringstream paused;
  std::vector<std::string> asked;
  server.on_ws("/assistant/pipelines/runs/c/ws", events({{{"type", "pipeline_paused"}}}));
  // The pause event names no stage, so the callback is asked about "the next stage". Answering
  // false leaves the status at waiting_approval and sends no resume request.
  auto [waiting, err3] = pipelineFollow(client, server.ws_url(), paused, "c", [&](const std::string& stage) {
    asked.push_back(stage);
    return false;
  });
  EXPECT_FALSE(err3);
  EXPECT_EQ(waiting, "waiting_approval");
  EXPECT_EQ(paused.str(), "  Waiting for your OK before the next stage.\n");
  EXPECT_EQ(asked, std::vector<std::string>{"the next stage"});
  EXPECT_TRUE(server.requests("POST", "/assistant/pipelines/runs/c/resume").empty());

  // A run the server does not know: the dial error comes back.
  server.stop();
  auto [none, err4] = pipelineFollow(client, server.ws_url(), out, "d", nullptr);
  ASSERT_TRUE(err4);
  EXPECT_NE(err4->message().find("websocket dial: "), std::string::npos);
}

TEST_F(Ops, ListsAndStatus) {
  // Only object entries count as stages: of the three entries, the number 3 is not counted, so the
  // row says "2 stages". The empty `saved` list adds no section to the output.
  server.on("GET", "/assistant/pipelines",
            json_reply({{"templates", Json::array({{{"id", "launch"}, {"name", "Launch"}, {"stages", Json::array({Json::object(), Json::object(), 3})}}})},
                  {"saved", Json::array()},
                  {"runs", Json::array({{{"id", "r1"}, {"name", "Launch"}, {"status", "done"}}})}}));
  ASSERT_TRUE(pipelinesList(client, out, 4).ok());
  // Ids and names are padded to fixed column widths.
  EXPECT_EQ(out.str(), "  Ready pipelines (start one with: pipeline start <id>):\n"
                       "    launch         Launch · 2 stages\n"
                       "  Recent runs:\n"
                       "    r1             Launch                   done\n");
  // The project number given as the last argument is sent as `project_seq`.
  EXPECT_EQ(server.requests("GET", "/assistant/pipelines").at(0).query, "project_seq=4");

  // An empty `runs` answer prints "No pipeline runs yet."; an empty run id makes pipelineStatus
  // list the runs with limit=10.
  server.on("GET", "/assistant/pipelines/runs", json_reply({{"runs", Json::array()}}));
  server.on("GET", "/assistant/pipelines/runs/r1",
            json_reply({{"run", {{"name", "Launch"}, {"status", "running"},
                           {"stages", Json::array({{{"id", "plan"}, {"status", "done"}, {"who", "Lead"}}})}}}}));
  std::ostringstream st;
  ASSERT_TRUE(pipelineStatus(client, st, "").ok());
  ASSERT_TRUE(pipelineStatus(client, st, "r1").ok());
  // Each stage row shows the stage id, its status and who runs it, in fixed columns under the
  // run's "name · status" line.
  EXPECT_EQ(st.str(), "  No pipeline runs yet.\n  Launch · running\n    plan         done         Lead\n");
  EXPECT_EQ(server.requests("GET", "/assistant/pipelines/runs").at(0).query, "limit=10");
  // No route is scripted for this id, so the status call fails.
  EXPECT_FALSE(pipelineStatus(client, st, "zz").ok());
}

TEST_F(Ops, GameWithoutAPipelineStartsFromTheDefaultTemplate) {
  // The game has no pipeline and offers two templates as an object's keys.
  server.on("GET", "/gamedev/cave/pipeline", json_reply({{"exists", false}, {"templates", {{"topdown_rpg", 1}, {"platformer_2d", 1}}}}));
  server.on("POST", "/gamedev/cave/pipeline/template",
            json_reply({{"exists", true}, {"spec", {{"steps", Json::array({{{"id", "s1"}, {"kind", "style"}}})}}}}));
  server.on("POST", "/gamedev/cave/pipeline/run", json_reply({{"ran", Json::array()}}));
  // The idea text fills no step of its own, so no step/update request is posted.
  auto r = gamePipelineRun(client, out, "cave", "", "an idea without a concept step", "", false, nullptr);
  ASSERT_TRUE(r.ok());
  // An answer with an empty `ran` list and no `stopped` member gives an empty status and the line
  // "Every step is done."
  EXPECT_EQ(*r, "");
  EXPECT_EQ(out.str(), "  Starting cave's pipeline from the platformer_2d template.\n  Every step is done.\n");
  // With no template given, platformer_2d is the one posted to create the pipeline.
  EXPECT_EQ(bodies(server, "POST", "/gamedev/cave/pipeline/template"),
            std::vector<J>{J({{"template", "platformer_2d"}})});
  EXPECT_TRUE(server.requests("POST", "/gamedev/cave/pipeline/step/update").empty());

  std::ostringstream shown;
  ASSERT_TRUE(gamePipelineShow(client, shown, "cave").ok());
  // For a game without a pipeline, the template names are printed in sorted order.
  EXPECT_EQ(shown.str(), "  cave has no pipeline yet. Templates: platformer_2d topdown_rpg\n");
}

TEST_F(Ops, GameStopReasons) {
  // One step, "concept", already done, and a summary whose next step is "level"; gamePipelineShow
  // at the end reads the same answer.
  server.on("GET", "/gamedev/g/pipeline",
            json_reply({{"exists", true},
                  {"spec", {{"steps", Json::array({{{"id", "concept"}, {"title", "A very long concept title here"}}})}}},
                  {"states", {{"concept", {{"state", "done"}, {"message", "ok — set"}}}}},
                  {"summary", {{"next", "level"}}}}));
  struct Case {
    std::string reason, want_status, want_out;
  };
  // The returned status is the stop reason. Only "open" adds the hint about making the step by
  // hand; "failed" prints just the stop line.
  const std::vector<Case> cases = {
      {"open", "open",
       "  Stopped at level: by hand\n  That step is made by hand or by the chat (ask Qov, or use the app's tab); the "
       "automatic steps before it are done.\n"},
      {"failed", "failed", "  Stopped at level: by hand\n"},
  };
  for (const Case& c : cases) {
    server.on("POST", "/gamedev/g/pipeline/run",
              json_reply({{"ran", Json::array()}, {"stopped", {{"step", "level"}, {"reason", c.reason}, {"message", "by hand"}}}}));
    std::ostringstream o;
    auto r = gamePipelineRun(client, o, "g", "", "", "", false, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want_status);
    EXPECT_EQ(o.str(), c.want_out);
  }

  // A paid step said yes to every time: three requests, then it still waits.
  server.on("POST", "/gamedev/g/pipeline/run",
            json_reply({{"stopped", {{"step", "art"}, {"reason", "needs_approval"}, {"message", "Costs $1"}}}}));
  int asked = 0;
  std::ostringstream o;
  auto r = gamePipelineRun(client, o, "g", "", "", "", true, [&](const std::string& m) {
    EXPECT_EQ(m, "Costs $1");
    ++asked;
    return true;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "needs_approval");
  // The callback says yes twice. Each yes resends the request with `approve` true and the step's
  // id. After the second yes the server still asks for approval, so the run ends with that status.
  EXPECT_EQ(asked, 2);
  const auto sent = bodies(server, "POST", "/gamedev/g/pipeline/run");
  // Five bodies in all: two from the stop-reason loop above and three from this run, which is why
  // this run's first body is `sent[2]`.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2], J({{"mode", "all"}, {"approve", false}}));
  EXPECT_EQ(sent[4], J({{"mode", "all"}, {"approve", true}, {"step", "art"}}));

  std::ostringstream shown;
  ASSERT_TRUE(gamePipelineShow(client, shown, "g").ok());
  // The 30-character title is cut to 19 characters plus an ellipsis, and the " — " in the state
  // message is shown as ": ".
  EXPECT_EQ(shown.str(), "  g · game pipeline\n"
                         "    concept      A very long concept… done           ok: set\n"
                         "  Next: level\n");
}

TEST_F(Ops, KeysShowAndAIConnections) {
  // No route is scripted for the third key, so its state is printed as "unknown" rather than as
  // "not set".
  server.on("GET", "/config/claude", json_reply({{"has_key", true}}));
  server.on("GET", "/config/openai", json_reply({{"has_key", false}}));
  server.on("GET", "/assistant/claude-auth", json_reply({{"mode", "plan"}, {"has_key", true}}));
  server.on("GET", "/assistant/ai-auth",
            json_reply({{"providers", {{"codex", {{"mode", "api"}, {"has_key", true}}}, {"gemini", {{"has_key", false}}}}}}));
  ASSERT_TRUE(keysShow(client, out).ok());
  const std::string s = out.str();
  // rfind at position 0 checks that the key table opens the output.
  EXPECT_EQ(s.rfind("  Keys (values are never shown):\n"
                    "    claude       Anthropic API (Claude)   set\n"
                    "    openai       OpenAI (ChatGPT, Codex)  not set\n"
                    "    gemini       Google Gemini            unknown\n",
                    0),
            0u)
      << s;
  // Each connection line follows from the scripted answers: "plan" mode gives the sign-in wording,
  // "api" mode with a key gives "(set)", and a provider without a key gets the command that sets
  // one.
  EXPECT_NE(s.find("  How the AIs connect:\n"
                   "    Claude   your plan sign in\n"
                   "    Codex    your API key (set)\n"
                   "    Gemini   needs your API key: keys set gemini\n"
                   "  Set one: keys set <name> (asks for the value, hidden). Free and local: Ollama (qov ollama "
                   "status).\n"),
            std::string::npos)
      << s;

  ScriptedServer bare;
  // Against a server with no routes, aiConnectLines returns only the one line saying the server is
  // older.
  EXPECT_EQ(aiConnectLines(api::Client::New(bare.base_url())),
            std::vector<std::string>{"(this Qov server is older and does not say)"});
}

TEST_F(Ops, UITargetsAndPrintUI) {
  server.on("GET", "/assistant/runs",
            json_reply({{"runs", Json::array({{{"previews", Json::array({{{"url", "/p/1/"}}, {{"url", ""}}})},
                                         {"deploy_url", "http"},
                                         {"live_url", "htt"},
                                         {"url", "https://site.example"}},
                                        {{"previews", Json::array({"x", {{"url", "/p/2/"}}})}, {"url", "ftp://x"}},
                                        "junk"})}}));
  EXPECT_EQ(uiTargets(client), (std::vector<std::string>{"http", "https://site.example", server.base_url() + "/p/2/"}));
  auto shown = printUI(client, out, {"https://site.example", "http://127.0.0.1:5173/"});
  EXPECT_EQ(shown, (std::vector<std::string>{"https://site.example", "http://127.0.0.1:5173/", "http",
                                             server.base_url() + "/p/2/"}));
  EXPECT_EQ(out.str().rfind("  For Qov's own window in the browser, run: qov web\n  What a browser can open:\n    " +
                                server.base_url() + "/docs   the server's API page\n",
                            0),
            0u);

  ScriptedServer bare;
  std::ostringstream none;
  // With no targets and nothing given, the returned list is empty and a placeholder line is
  // printed instead.
  EXPECT_TRUE(printUI(api::Client::New(bare.base_url()), none, {}).empty());
  EXPECT_NE(none.str().find("    (no previews yet: a run that builds a site or a game shows its addresses here)\n"),
            std::string::npos);
}

TEST(Feedback, SubjectKindSeverityAndAnswers) {
  struct Case {
    std::string subject, text, want;
  };
  // 100 two-byte "é" characters make 200 bytes; their expected subject of 160 bytes is 80
  // characters, the same limit as the 200 plain "x" cut to 80.
  const std::string longText(200, 'x');
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "é";
  const std::vector<Case> cases = {
      {"", "The map is empty. It was fine.", "The map is empty"},
      {"", "Hi. The map is empty", "Hi. The map is empty"},
      {"", longText, std::string(80, 'x')},
      {"", accented, accented.substr(0, 160)},
      {"  Given  ", "text. more", "Given"},
      {"", "Preview stays blank\nsince the build", "Preview stays blank"},
  };
  // In order, the cases check: a text cut at its first ". "; a text that comes back whole; the
  // 80-character limit in ASCII and in multi-byte text; a given subject trimmed and used instead
  // of the text; and a text cut at its first newline.
  for (const Case& c : cases) EXPECT_EQ(feedbackSubject(c.subject, c.text), c.want) << c.text;

  // The description is trimmed, the kind is lowercased, and the severity is trimmed, lowercased,
  // with its dash turned into an underscore.
  auto body = feedbackBody("", "  spaces around  ", "CRASH", " In-The-Way ");
  ASSERT_TRUE(body.ok());
  EXPECT_EQ((*body)["category"], "crash");
  EXPECT_EQ((*body)["severity"], "in_the_way");
  EXPECT_EQ((*body)["description"], "spaces around");
  EXPECT_EQ((*body)["app_version"], std::string("cli ") + kVersion);
  EXPECT_EQ((*body)["device_info"].get<std::string>().rfind("qov cli on ", 0), 0u);
  // An empty severity leaves the member out, and an empty kind becomes "general".
  EXPECT_FALSE(feedbackBody("", "x", "", "").value().contains("severity"));
  EXPECT_EQ(feedbackBody("", "x", "", "").value()["category"], "general");

  int posts = 0;
  // Builds a sender that counts each post and always returns the given answer; `posts` is captured
  // by reference and `answer` by value.
  auto answering = [&](Json answer) {
    return [&posts, answer](const Json&) -> Result<Json> {
      ++posts;
      return answer;
    };
  };
  // Only a boolean true for `delivered` counts as sent. The string "true", with delivery
  // configured, gets the "not sent yet" message, and an empty answer gets the saved-locally
  // message with the support address.
  EXPECT_EQ(sendFeedback(answering({{"delivered", true}}), "", "t", "", "").value(), "Sent to the Qov team. Thank you.");
  EXPECT_EQ(sendFeedback(answering({{"delivered", "true"}, {"delivery_configured", true}}), "", "t", "", "").value(),
            "Not sent yet; saved on this computer, Qov sends it again later.");
  EXPECT_EQ(sendFeedback(answering(Json::object()), "", "t", "", "").value(),
            "Saved on this computer (this Qov has no feedback inbox). Write to " + std::string(kSupportEmail) +
                " if it matters.");
  auto wish = sendFeedback(answering(Json::object()), "", "t", "wish", "");
  ASSERT_FALSE(wish.ok());
  EXPECT_EQ(wish.error().message(), "the kind is one of: bug, feature, general");
  // Three posts, not four: the unknown kind "wish" is refused before anything is sent.
  EXPECT_EQ(posts, 3);
  // A transport error is turned into the hint to start the server.
  auto failed = sendFeedback([](const Json&) -> Result<Json> { return Error("connection refused"); }, "", "t", "", "");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "Qov did not keep it: The Qov server is not running. Start it with: qov server start");
}

}  // namespace
}  // namespace qov::cmd
