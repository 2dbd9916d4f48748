// The built qov program's one-shot commands against the scripted server: exit codes, the --json envelope, what a
// script sees in a pipe, and the addresses the commands ask.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/internal/config/temp_home.h"
#include "tests/support/fake_tools.h"
#include "tests/support/manual_clock.h"
#include "tests/support/scripted_server.h"

namespace {

using qov::Json;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using qov::testing::TempHome;
using qov::testing::WsScript;

// A scripted answer with the given body. The status defaults to 200; a test passes 404 for a
// failed call.
Reply reply(std::string body, int status = 200) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// One built qov program against its own scripted server and temporary home. A new Program is made
// for each scenario, so the routes and request journal of one never mix with the next.
struct Program {
  TempHome home;
  ScriptedServer server;

  // Environment entries appended after the fixed ones. UIProgram uses it to put a fake xdg-open
  // first on PATH.
  std::vector<std::string> extraEnv;

  // Runs bin/qov with --no-server and the scripted server's host and port ahead of the test's own
  // arguments, feeding `input` on standard input. It also sets QOV_HOME, QOV_NO_UPDATE_CHECK and
  // QOV_NO_CLIENT_KEY. If the program could not be run at all, the failure is recorded and an
  // empty Outcome comes back.
  qov::proc::Outcome run(std::vector<std::string> args, std::string input = "") {
    qov::proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port",
              std::to_string(server.port())};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1"};
    o.env.insert(o.env.end(), extraEnv.begin(), extraEnv.end());
    o.input = std::move(input);
    o.timeout = std::chrono::seconds(30);
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : qov::proc::Outcome{};
  }
  // Scripts a turn that starts. The turn POST answers status running with session s1 and the given
  // run id, and that run's WebSocket sends `events` in order. A list without run_finished makes a
  // stream that closes before the run ends.
  void running(const std::string& run, const std::vector<std::string>& events) {
    server.on("POST", "/assistant/turns", reply(R"({"status":"running","session_id":"s1","run_id":")" + run + "\"}"));
    WsScript script;
    script.messages = events;
    server.on_ws("/assistant/ws/" + run, script);
  }
  // "path?query" of every request of one method (WebSocket upgrades left out).
  std::vector<std::string> asked(const std::string& method) const {
    std::vector<std::string> out;
    // Only paths beginning /assistant/ws/ are dropped. The query is joined after "?" so tests can
    // compare the encoded form.
    for (const auto& r : server.journal()) {
      if (r.method == method && r.path.rfind("/assistant/ws/", 0) != 0) out.push_back(r.query.empty() ? r.path : r.path + "?" + r.query);
    }
    return out;
  }
};

// With --approve leave the approval is neither allowed nor denied, so nothing is posted to its
// address and the exit code is 3. The --json envelope has ok false with the waiting error, while
// result still carries the finished status, the pending id and the run's text. The words after
// `ask` are joined with single spaces into the prompt.
TEST(AskProgram, JSONEnvelopeAndExitCodeOfAWaitingApproval) {
  Program p;
  p.running("r1", {
                      R"({"type":"run_started","module":"web","provider":"claude","model":"sonnet"})",
                      R"({"type":"approval_required","approval_id":"a1","tool":"deploy"})",
                      R"({"type":"assistant_text","text":"Built it."})",
                      R"({"type":"run_finished","status":"done","duration_s":2})",
                  });
  auto r = p.run({"ask", "make", "a", "site", "--approve", "leave", "--json"});
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  Json env = Json::parse(r.out);
  EXPECT_EQ(env["ok"], false);
  EXPECT_EQ(env["command"], "ask");
  EXPECT_EQ(env["error"], "a step waits for approval");
  EXPECT_EQ(env["result"]["status"], "finished");
  EXPECT_EQ(env["result"]["pending_approvals"], Json::array({"a1"}));
  EXPECT_EQ(env["result"]["text"], "Built it.");
  auto posts = p.server.requests("POST", "/assistant/turns");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body)["prompt"], "make a site");
  EXPECT_TRUE(p.server.requests("POST", "/assistant/approvals/a1").empty());
}

// Run from a pipe without --approve, the approval is answered with allow false. The run's own done
// status then decides the exit code, which is 0.
TEST(AskProgram, InAPipeEachApprovalIsDeniedAndTheRunDecides) {
  Program p;
  p.server.on("POST", "/assistant/approvals/a1", reply(R"({"status":"denied"})"));
  p.running("r1", {
                      R"({"type":"approval_required","approval_id":"a1","tool":"deploy"})",
                      R"({"type":"run_finished","status":"done"})",
                  });
  auto r = p.run({"ask", "ship", "it"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  auto answers = p.server.requests("POST", "/assistant/approvals/a1");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(Json::parse(answers[0].body), Json::parse(R"({"allow":false})"));

  // A card: exit 2, its kind on standard error.
  Program q;
  q.server.on("POST", "/assistant/turns", reply(R"({"status":"ask_project","candidates":[]})"));
  auto c = q.run({"ask", "make", "a", "site"});
  EXPECT_EQ(c.exit_code, 2);
  EXPECT_EQ(c.err, "Qov asked something first: ask_project\n");

  // A failed run: exit 1 with the run's error.
  Program f;
  f.running("r2", {R"({"type":"run_finished","status":"error","error":"npm failed"})"});
  auto e = f.run({"ask", "build"});
  EXPECT_EQ(e.exit_code, 1);
  // Only the run's error text is printed, with no run prefix, unlike `assistant ask` below.
  EXPECT_EQ(e.err, "npm failed\n");
}

// `assistant ask` prints one line per event. It refuses permission request q1 once (allow false,
// scope once) at an address built from session s1 in the turn answer. It leaves approval a1
// pending and posts nothing to it. The turn body carries provider claude even though no provider
// was given on the command line.
TEST(AssistantProgram, AskInAPipeLeavesCardsAndRefusesPermissions) {
  Program p;
  p.server.on("POST", "/assistant/sessions/*", reply("{}"));
  p.running("r1", {
                      R"({"type":"run_started","module_label":"Website","provider":"claude","model":"sonnet","run_id":"r1","session_id":"s1"})",
                      R"({"type":"approval_request","request_id":"q1","text":"npm install"})",
                      R"({"type":"approval_required","approval_id":"a1","tool":"deploy","class":"outward"})",
                      R"({"type":"run_finished","status":"done","duration_s":3})",
                  });
  auto r = p.run({"assistant", "ask", "make", "a", "site", "--module", "web"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "  ▸ Website · claude/sonnet · run r1 · session s1\n"
            "  the agent wants to run: npm install\n"
            "  ✋ approval a1 · deploy (outward)\n"
            "    pending — qov approvals allow a1 | qov approvals deny a1\n"
            "  ■ done · 3s\n");
  auto perms = p.server.requests("POST", "/assistant/sessions/s1/permissions/q1");
  ASSERT_EQ(perms.size(), 1u);
  EXPECT_EQ(Json::parse(perms[0].body), Json::parse(R"({"allow":false,"scope":"once"})"));
  EXPECT_EQ(nlohmann::json::parse(p.server.requests("POST", "/assistant/turns").at(0).body),
            nlohmann::json::parse(R"({"prompt":"make a site","provider":"claude","module":"web"})"));

  // A run that finished with an error; a stream closed before the run finished.
  Program f;
  f.running("r2", {R"({"type":"run_finished","status":"error","error":"boom"})"});
  auto e = f.run({"assistant", "ask", "x"});
  EXPECT_EQ(e.exit_code, 1);
  // Errors here are prefixed with the run id. A stream that closes after a tool_use with no
  // run_finished also exits 1.
  EXPECT_EQ(e.err, "run r2: boom\n");
  Program g;
  g.running("r3", {R"({"type":"tool_use","name":"Write"})"});
  auto h = g.run({"assistant", "ask", "x"});
  EXPECT_EQ(h.exit_code, 1);
  EXPECT_EQ(h.err, "run r3: the stream ended before the run finished\n");

  // A card answer is explained and ends well; --no-stream only names the run.
  Program c;
  c.server.on("POST", "/assistant/turns", reply(R"({"status":"handoff"})"));
  auto k = c.run({"assistant", "ask", "x", "--provider", "qov"});
  EXPECT_EQ(k.exit_code, 0);
  EXPECT_EQ(k.out, "  Provider 'qov' runs through the agent pipeline: use 'qov task' for it.\n");
  Program n;
  n.running("r4", {});
  auto m = n.run({"assistant", "ask", "x", "--no-stream"});
  EXPECT_EQ(m.out, "  run r4 · session s1 — follow with: qov assistant run r4\n");

  // Under --json the run's record is fetched with its events, so the envelope carries it.
  Program j;
  j.running("r5", {R"({"type":"run_finished","status":"done"})"});
  j.server.on("GET", "/assistant/runs/r5", reply(R"({"meta":{"status":"done"},"events":[]})"));
  auto v = j.run({"assistant", "ask", "x", "--json"});
  EXPECT_EQ(v.exit_code, 0) << v.out;
  EXPECT_EQ(Json::parse(v.out)["result"]["meta"]["status"], "done");
  // The record is fetched with events=500, while `assistant run` below fetches 200.
  EXPECT_EQ(j.asked("GET"), std::vector<std::string>{"/assistant/runs/r5?events=500"});
}

// The run list clips the model name to 14 characters ending in … and prints 12.5 with an s. In the
// transcript, an approval_request without text prints an empty command, a7 is paired with its
// later approval_resolved, and a8 stays pending. Route prints ? where the answer names no target.
// The session value "s 1" goes into the query as s+1.
TEST(AssistantProgram, ThinCommandsPrintTheirLines) {
  Program p;
  p.server.on("GET", "/assistant/runs",
              reply(R"({"runs":[{"run_id":"r1","module":"web","provider":"claude","model":"claude-sonnet-4-5-long",)"
                    R"("status":"done","duration_s":12.5}]})"));
  p.server.on("GET", "/assistant/runs/r1",
              reply(R"({"meta":{"module":"web","provider":"claude","model":"sonnet","status":"done"},)"
                    R"("events":[{"type":"tool_use","name":"Write"},{"type":"approval_request","request_id":"q"},)"
                    R"({"type":"approval_required","approval_id":"a7"},{"type":"approval_required","approval_id":"a8"},)"
                    R"({"type":"approval_resolved","approval_id":"a7","status":"allowed"}]})"));
  p.server.on("POST", "/assistant/route", reply(R"({"decision":"auto","confidence":0.9})"));
  p.server.on("POST", "/assistant/sessions/s1/stop", reply("{}"));
  p.server.on("POST", "/assistant/sessions/s1/end", reply(R"({"status":"ended"})"));
  p.server.on("GET", "/assistant/approvals", reply(R"({"approvals":[]})"));
  p.server.on("POST", "/assistant/approvals/a1", reply(R"({"status":"allowed"})"));
  p.server.on("POST", "/assistant/prereqs/p1/recheck", reply(R"({"status":"ok"})"));

  EXPECT_EQ(p.run({"assistant", "runs", "--limit", "5"}).out,
            "  r1                       web      claude  claude-sonnet… done      12.5s\n");
  auto run = p.run({"assistant", "run", "r1"});
  // An approval that the run's later events answered shows its answer; one never answered stays pending.
  EXPECT_EQ(run.out,
            "  run r1 · web · claude/sonnet · done\n  ⚙ Write\n  the agent wants to run: \n"
            "  ✋ approval a7\n    → allowed\n"
            "  ✋ approval a8\n    pending — qov approvals allow a8 | qov approvals deny a8\n");
  EXPECT_EQ(p.run({"assistant", "route", "make", "a", "site"}).out, "  auto → ? (confidence 0.9)\n");
  EXPECT_EQ(p.run({"assistant", "stop", "s1"}).out, "  stop: ok\n");
  EXPECT_EQ(p.run({"assistant", "end", "s1"}).out, "  end: ended\n");
  EXPECT_EQ(p.run({"approvals", "list", "--session", "s 1"}).out, "  No pending approvals.\n");
  EXPECT_EQ(p.run({"approvals", "allow", "a1"}).out, "    → allowed\n");
  EXPECT_EQ(p.run({"readiness", "recheck", "p1"}).out, "  ok\n");
  // The transcript shown again answered nothing.
  EXPECT_EQ(p.asked("POST"), (std::vector<std::string>{"/assistant/route", "/assistant/sessions/s1/stop",
                                                       "/assistant/sessions/s1/end", "/assistant/approvals/a1",
                                                       "/assistant/prereqs/p1/recheck"}));
  EXPECT_EQ(p.asked("GET"), (std::vector<std::string>{"/assistant/runs?limit=5", "/assistant/runs/r1?events=200",
                                                      "/assistant/approvals?session=s+1"}));
  EXPECT_EQ(Json::parse(p.server.requests("POST", "/assistant/approvals/a1").at(0).body),
            Json::parse(R"({"allow":true})"));

  // A failed call: the server's problem on standard error, exit 1.
  Program f;
  f.server.on("POST", "/assistant/approvals/a9", reply(R"({"detail":"no such approval"})", 404));
  auto d = f.run({"approvals", "deny", "a9"});
  EXPECT_EQ(d.exit_code, 1);
  EXPECT_EQ(d.out, "");
  EXPECT_FALSE(d.err.empty());
}

// Query keys are sent sorted (lang, module, tool) whatever order the flags came in. --tool alone
// and no flags at all both ask the bare requirements address. A panel id's slash is
// percent-encoded as %2F, so it stays one path segment. The wildcard route answers every readiness
// address.
TEST(ReadinessProgram, QueryKeysInOrder) {
  Program p;
  p.server.on("GET", "/assistant/readiness*", reply(R"({"ok":true,"a":"<b>"})"));
  auto r = p.run({"readiness", "--tool", "deploy", "--module", "web", "--lang", "tr"});
  EXPECT_EQ(r.out, "{\n  \"a\": \"\\u003cb\\u003e\",\n  \"ok\": true\n}\n");  // keys in byte order
  p.run({"readiness", "--tool", "x"});
  p.run({"readiness"});
  p.run({"readiness", "requirements", "--lang", "en"});
  p.run({"readiness", "panel", "web/x", "--lang", "tr"});
  EXPECT_EQ(p.asked("GET"), (std::vector<std::string>{"/assistant/readiness?lang=tr&module=web&tool=deploy",
                                                      "/assistant/readiness/requirements",
                                                      "/assistant/readiness/requirements",
                                                      "/assistant/readiness/requirements?lang=en",
                                                      "/assistant/readiness/panel/web%2Fx?lang=tr"}));
}

// A module pipeline that starts and streams its events until `last`.
void modulePipeline(Program& p, const std::vector<std::string>& events) {
  // Scripts the template GET, a run POST naming run p1 "Site", and p1's WebSocket, so `pipeline
  // run site` can start the run and follow it.
  p.server.on("GET", "/assistant/pipelines/templates/site", reply(R"({"pipeline":{"id":"site","stages":[]}})"));
  p.server.on("POST", "/assistant/pipelines/run", reply(R"({"run":{"id":"p1","name":"Site"}})"));
  WsScript s;
  s.messages = events;
  p.server.on_ws("/assistant/pipelines/runs/p1/ws", s);
}

// Each case runs twice on the same server, once as text and once with --json, and both runs must
// exit with the same code. Done or finished gives 0, failed or closed early gives 1, and paused
// gives 3. The envelope's result is only run_id and the final status. That status is
// waiting_approval for a pause and "" for a stream that closed before pipeline_finished.
TEST(PipelineProgram, RunExitCodes) {
  struct Case {
    std::string name;
    std::vector<std::string> events;
    int code;
    std::string err;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"done", {R"({"type":"pipeline_finished","status":"done"})"}, 0, "", "done"},
      {"finished", {R"({"type":"pipeline_finished","status":"finished"})"}, 0, "", "finished"},
      {"failed", {R"({"type":"pipeline_finished","status":"failed","reason":"a stage broke"})"}, 1,
       "pipeline failed\n", "failed"},
      {"paused", {R"({"type":"pipeline_paused","stage":"review"})"}, 3,
       "a stage waits for your OK: qov pipeline run … --approve, or the app\n", "waiting_approval"},
      {"closed early", {R"({"type":"stage_started","stage":"plan"})"}, 1, "pipeline ended\n", ""},
  };
  for (const Case& c : cases) {
    Program p;
    modulePipeline(p, c.events);
    auto r = p.run({"pipeline", "run", "site"});
    EXPECT_EQ(r.exit_code, c.code) << c.name << r.out;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_NE(r.out.find("  Started Site · run p1\n"), std::string::npos) << c.name << r.out;
    auto j = p.run({"pipeline", "run", "site", "--json"});
    EXPECT_EQ(j.exit_code, c.code) << c.name;
    EXPECT_EQ(Json::parse(j.out)["result"], Json::parse(R"({"run_id":"p1","status":")" + c.status + "\"}"))
        << c.name << j.out;
  }

  // A paused stage with --approve is resumed, then the run finishes.
  Program a;
  modulePipeline(a, {R"({"type":"pipeline_paused","stage":"review"})"});
  // The resume handler swaps in a new WebSocket script, so the stream followed after resuming ends
  // with pipeline_finished done instead of pausing again. --project 4 reaches the template request
  // as the query project_seq=4.
  a.server.on("POST", "/assistant/pipelines/runs/p1/resume", [&a](const qov::testing::Recorded&) {
    WsScript s;
    s.messages = {R"({"type":"pipeline_finished","status":"done"})"};
    a.server.on_ws("/assistant/pipelines/runs/p1/ws", s);
    return reply("{}");
  });
  auto r = a.run({"pipeline", "run", "site", "--approve", "--project", "4"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(a.server.requests("POST", "/assistant/pipelines/runs/p1/resume").size(), 1u);
  EXPECT_EQ(a.server.requests("GET", "/assistant/pipelines/templates/site").at(0).query, "project_seq=4");

  // A template that does not validate: code 2, nothing started.
  Program v;
  v.server.on("GET", "/assistant/pipelines/templates/site",
              reply(R"({"validation":{"ok":false,"issues":[{"text":"no team"}]},"pipeline":{}})"));
  auto b = v.run({"pipeline", "run", "site"});
  EXPECT_EQ(b.exit_code, 2);
  EXPECT_EQ(b.err, "pipeline needs a team or a fix first (see above)\n");
  EXPECT_TRUE(v.server.requests("POST", "/assistant/pipelines/run").empty());

  // Neither a template nor a game.
  Program n;
  auto e = n.run({"pipeline", "run"});
  EXPECT_EQ(e.exit_code, 1);
  EXPECT_EQ(e.err, "say which pipeline (qov pipeline list) or --game <name>\n");
  // The refusal is made before any request reaches the server.
  EXPECT_TRUE(n.server.journal().empty());
}

// The game run's `stopped` reason decides the exit code: none or open gives 0, failed gives 1,
// needs_approval gives 3. The result holds game, states and summary from the pipeline GET plus the
// reason, which is empty when nothing stopped. The envelope error equals the standard-error line
// without its newline.
TEST(PipelineProgram, GamePipelineStopReasons) {
  struct Case {
    std::string stopped;  // the run answer's `stopped` member, "" for none
    int code;
    std::string err;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", 0, "", ""},
      {R"({"step":"art","reason":"open","message":"draw it"})", 0, "", "open"},
      {R"({"step":"build","reason":"failed","message":"broke"})", 1, "a step failed\n", "failed"},
      {R"({"step":"sprites","reason":"needs_approval","message":"$2"})", 3,
       "a paid step waits for approval (--approve)\n", "needs_approval"},
  };
  for (const Case& c : cases) {
    Program p;
    p.server.on("GET", "/gamedev/fox/pipeline",
                reply(R"({"exists":true,"spec":{"steps":[]},"summary":{"next":"art"},"states":{"concept":{"state":"done"}}})"));
    p.server.on("POST", "/gamedev/fox/pipeline/run",
                reply(c.stopped.empty() ? R"({"ran":[]})" : R"({"ran":[],"stopped":)" + c.stopped + "}"));
    auto r = p.run({"pipeline", "run", "--game", "fox", "--json"});
    EXPECT_EQ(r.exit_code, c.code) << c.stopped << r.out;
    Json env = Json::parse(r.out);
    Json expected = Json::parse(R"({"game":"fox","states":{"concept":{"state":"done"}},"summary":{"next":"art"}})");
    expected["stopped"] = c.reason;
    EXPECT_EQ(nlohmann::json(env["result"]), nlohmann::json(expected)) << r.out;
    if (c.code != 0) {
      EXPECT_EQ(env["error"], c.err.substr(0, c.err.size() - 1));
    }
    // Without --step every step it can is run.
    EXPECT_EQ(Json::parse(p.server.requests("POST", "/gamedev/fox/pipeline/run").at(0).body)["mode"], "all");
  }
}

// The plural `pipelines status` works too and reports no runs. asked("POST") shows that the run id
// p/1 went out as p%2F1, a single path segment, and a successful stop prints nothing.
TEST(PipelineProgram, StatusListAndStop) {
  Program p;
  p.server.on("GET", "/assistant/pipelines/runs", reply(R"({"runs":[]})"));
  p.server.on("POST", "/assistant/pipelines/runs/p%2F1/stop", reply("{}"));
  p.server.on("POST", "/assistant/pipelines/runs/*", reply("{}"));
  EXPECT_EQ(p.run({"pipelines", "status"}).out, "  No pipeline runs yet.\n");
  auto s = p.run({"pipeline", "stop", "p/1"});
  EXPECT_EQ(s.exit_code, 0);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(p.asked("POST"), std::vector<std::string>{"/assistant/pipelines/runs/p%2F1/stop"});
}

// The key is read from standard input, not from the arguments. The name CLAUDE is lowercased into
// the /config/claude address, and the value appears only as api_key in the request body. An
// unknown name exits 1 with the accepted names, beginning claude, openai.
TEST(KeysProgram, SetReadsTheKeyAndNeverPrintsIt) {
  Program p;
  p.server.on("POST", "/config/claude", reply("{}"));
  auto r = p.run({"keys", "set", "CLAUDE"}, "sk-secret-value-123\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("sk-secret-value-123"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  claude key saved on the Qov server.\n"), std::string::npos) << r.out;
  EXPECT_EQ(Json::parse(p.server.requests("POST", "/config/claude").at(0).body)["api_key"], "sk-secret-value-123");

  auto u = p.run({"keys", "set", "nope"}, "x\n");
  EXPECT_EQ(u.exit_code, 1);
  EXPECT_EQ(u.err.rfind("unknown key \"nope\"; one of: claude, openai, ", 0), 0u) << u.err;
}

// A fake xdg-open earlier on PATH appends its arguments to open.log, so what `--open` opened can
// be read back. With no runs, only the API docs address is listed. With runs, the deploy_url,
// live_url and url members become listed addresses. The log is polled with eventually because it
// may not be written yet when qov returns.
TEST(UIProgram, ListsAddressesAndOpensTheFirst) {
  qov::testing::TempDir tools("qov-ui-tools");
  {
    std::ofstream s(tools.file("xdg-open"));
    s << "#!/bin/sh\necho \"$*\" >> '" << tools.file("open.log") << "'\n";
  }
  ::chmod(tools.file("xdg-open").c_str(), 0755);

  Program p;
  p.extraEnv = {"PATH=" + tools.dir() + ":/bin:/usr/bin"};
  p.server.on("GET", "/assistant/runs", reply(R"({"runs":[]})"));
  auto none = p.run({"ui", "--open"});
  EXPECT_EQ(none.out,
            "  For Qov's own window in the browser, run: qov web\n"
            "  What a browser can open:\n"
            "    " + p.server.base_url() + "/docs   the server's API page\n"
            "    (no previews yet: a run that builds a site or a game shows its addresses here)\n");

  p.server.on("GET", "/assistant/runs",
              reply(R"({"runs":[{"deploy_url":"https://a.example"},{"live_url":"https://a.example","url":"http://b.example"}]})"));
  auto some = p.run({"ui", "--open"});
  EXPECT_NE(some.out.find("    https://a.example\n    http://b.example\n"), std::string::npos) << some.out;
  std::string log;
  qov::testing::eventually([&] {
    std::ifstream in(tools.file("open.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    log = ss.str();
    return !log.empty();
  });
  EXPECT_EQ(log, "https://a.example\n");  // the first run opened only the API page's listing, nothing else
}

}  // namespace
