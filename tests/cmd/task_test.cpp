// `qov task` and `qov quickstart`: the follow loop on a scripted feed (what each event prints, the idle and total
// limits on a test clock, an unexpected close, a clarification answered or refused), and both commands against a
// real `qov-server serve` whose agents are a fake Claude.
#include "cmd/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "lib/process.h"
#include "tests/cmd/qov_run.h"
#include "tests/support/fake_provider.h"
#include "tests/support/manual_clock.h"
#include "tests/support/real_host.h"
#include "tests/support/scripted_server.h"
#include "tests/support/terminal.h"

namespace qov::cmd {
namespace {

using namespace std::chrono_literals;
using qov::testing::ManualClock;
using qov::testing::ScriptedServer;
using qov::testing::WsScript;

// The script waits for one client message, the task, before it plays `messages`; with `hold` false
// it then closes the connection, which is the unexpected close the tests check, while `hold` true
// keeps a silent feed open so only the limits can end the loop.
WsScript feed_answering(std::vector<std::string> messages, bool hold = false) {
  WsScript s;
  s.messages = std::move(messages);
  s.await_messages = 1;  // the task first
  s.hold = hold;
  return s;
}

// Standard input holding `text`, closed with the test.
struct TextInput {
  // `fmemopen` reads straight from `text_`'s buffer, so the string is a member that outlives the
  // stream; the destructor closes the stream before the members are destroyed.
  explicit TextInput(const std::string& text) : text_(text) { f = ::fmemopen(text_.data(), text_.size(), "r"); }
  ~TextInput() { std::fclose(f); }
  std::string text_;
  std::FILE* f = nullptr;
};

// Follows project 7 with a 4h total and a 30min idle limit; when no input is given, it reads from
// an empty one, which lives until `runTask` returns.
Status task(StringOutput& out, ScriptedServer& server, const std::string& text, bool terminal = true,
            std::FILE* in = nullptr) {
  TextInput none("");
  TaskIO io{out, in != nullptr ? in : none.f, terminal};
  return runTask(io, server.ws_url(), 7, text, 4h, 30min);
}

TEST(TaskCommand, PrintsTheAgentsUntilTheTaskIsComplete) {
  ScriptedServer server;
  // The write_file tool event and the line that is not JSON print nothing; both speaking lines
  // print, the partial one included; the message after `task_complete` is never printed because
  // the loop ends there.
  server.on_ws("/ws/7", feed_answering({
                            R"({"type":"agent_thinking","agent_name":"Ada"})",
                            R"({"type":"agent_speaking","agent_name":"Ada","message":"Half","partial":true})",
                            R"({"type":"agent_speaking","agent_name":"Ada","message":"Half and whole"})",
                            R"({"type":"agent_tool","agent_name":"Ada","tool":"write_file","query":"a.txt"})",
                            "not json",
                            R"({"type":"task_complete","message":"3 of 3 agents finished."})",
                            R"({"type":"agent_speaking","agent_name":"Ada","message":"after the end"})",
                        }));
  StringOutput out;
  Status s = task(out, server, "Fix the \"crash\"");
  ASSERT_TRUE(s.ok()) << s.error().message();
  // The typed text is quoted with its inner quotes escaped, and the limits print in the
  // hours-minutes-seconds form (4h0m0s, 30m0s).
  EXPECT_EQ(out.text(),
            "Sending task to project 7: \"Fix the \\\"crash\\\"\"\n"
            "limits: total=4h0m0s idle=30m0s\n\n"
            "  ◔ Ada is thinking...\n"
            "  ● Ada: Half\n"
            "  ● Ada: Half and whole\n"
            "\n✓ Task complete: 3 of 3 agents finished.\n");
  // The only message sent is the task itself, with `direct` true and the keys in sorted order.
  EXPECT_EQ(server.ws_received("/ws/7"),
            std::vector<std::string>{R"({"direct":true,"task":"Fix the \"crash\"","type":"run_task"})"});
}

TEST(TaskCommand, EndsOnTheHostsErrorAndOnAnUnexpectedClose) {
  struct Case {
    std::string name;
    std::vector<std::string> messages;
    std::string want;
  };
  // An `error` event ends the run with that event's message as the error; an idle event followed
  // by a close ends it with the unexpected-close text.
  const std::vector<Case> cases = {
      {"a task the host cannot run",
       {R"({"type":"error","message":"No AI model is ready.","problem":{"kind":"ai_signed_out"}})"},
       "No AI model is ready."},
      {"closed", {R"({"type":"agent_idle"})"},
       "connection closed unexpectedly (server-side task may still be running — check Kanban)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.on_ws("/ws/7", feed_answering(c.messages));
    StringOutput out;
    Status s = task(out, server, "x");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want);
  }
  // A feed that cannot be opened.
  std::string gone;
  {
    ScriptedServer server;
    gone = server.ws_url();
  }
  StringOutput out;
  TextInput none("");
  Status s = runTask(TaskIO{out, none.f, true}, gone, 7, "x", 4h, 30min);
  ASSERT_FALSE(s.ok());
  // Only the start of the message is fixed, because the text after `websocket dial: ` comes from
  // the connection failure.
  EXPECT_EQ(s.error().message().rfind("failed to connect: websocket dial: ", 0), 0u) << s.error().message();
}

// The follow loop on a test clock: the idle limit restarts at each event; the total one never does.
TEST(TaskCommand, TheIdleAndTotalLimitsRunOnTheClock) {
  struct Case {
    std::string name;
    std::chrono::nanoseconds total, idle;
    std::chrono::milliseconds advance;
    std::string want;
  };
  // The three texts are returned as the error messages for the total, idle and closed endings, so
  // the cases can compare against short words.
  const FollowTexts texts{"total", "idle", "closed"};
  // A limit of zero or below has already passed at the first reading of the clock; 61s passes the
  // 1min total, while the 30min idle limit has not been reached.
  const std::vector<Case> cases = {
      {"idle", 4h, 10s, 10s, "idle"},
      {"total", 1min, 30min, 61s, "total"},
      {"zero idle has expired at once", 4h, 0s, 0ms, "idle"},
      {"negative total has expired at once", -1s, 30min, 0ms, "total"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.on_ws("/ws/7", feed_answering({}, true));
    auto client = api::Connect(server.ws_url(), 7);
    ASSERT_TRUE(client.ok());
    ManualClock clock;
    auto follow = std::async(std::launch::async, [&] {
      // The handler returns `std::nullopt` for every event, so no event ends the loop of its own
      // accord.
      return followFeed(**client, clock, c.total, c.idle, texts, [](const api::ActivityEvent&) { return std::nullopt; });
    });
    // Once the loop has read the clock it waits; the clock moves on and the wait is woken to read it again.
    ASSERT_TRUE(qov::testing::eventually([&] { return clock.reads() >= 2; }));
    // Advancing only after the second read keeps the move out of the loop's starting time, so the
    // limits measure exactly `c.advance`.
    clock.advance(c.advance);
    (*client)->Poke();
    // The 60s bound turns a loop that never ends into a test failure instead of a hang.
    ASSERT_EQ(follow.wait_for(60s), std::future_status::ready);
    Status s = follow.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want);
  }
}

TEST(TaskCommand, AnEventKeepsTheIdleLimitFromExpiring) {
  ScriptedServer server;
  server.on_ws("/ws/7", feed_answering({R"({"type":"agent_activity"})"}, true));
  auto client = api::Connect(server.ws_url(), 7);
  ASSERT_TRUE(client.ok());
  // The feed plays nothing until it receives a message, and `followFeed` is not the one sending
  // the task, so the test sends one itself.
  ASSERT_TRUE((*client)->SendJSON(Json{{"type", "run_task"}}).ok());
  ManualClock clock;
  std::atomic<int> seen{0};
  auto follow = std::async(std::launch::async, [&] {
    return followFeed(**client, clock, 4h, 10s, {"total", "idle", "closed"}, [&](const api::ActivityEvent&) {
      ++seen;
      return std::nullopt;
    });
  });
  ASSERT_TRUE(qov::testing::eventually([&] { return seen.load() == 1; }));
  // Nine seconds pass: the limit started again at the event, so nothing ends.
  clock.advance(9s);
  (*client)->Poke();
  // Nine seconds after the event is inside the 10s idle limit, so the loop is still running when
  // the 200ms wait ends.
  EXPECT_EQ(follow.wait_for(200ms), std::future_status::timeout);
  clock.advance(1s);
  (*client)->Poke();
  // One more second makes ten since the event, so the idle limit ends the loop.
  ASSERT_EQ(follow.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(follow.get().error().message(), "idle");
}

const char* kClarify =
    R"({"type":"clarification_needed","reason":"ambiguous","questions":["Which file?","Which colour?"],)"
    R"("candidate_files":["a.css","b.css"]})";

TEST(TaskCommand, AClarificationIsAnsweredOnATerminalAndRefusedFromAPipe) {
  {  // Not a terminal: the questions are printed and nothing is sent again.
    ScriptedServer server;
    server.on_ws("/ws/7", feed_answering({kClarify}, true));
    StringOutput out;
    // Without a terminal the run fails at the first clarification: it prints the reason and
    // numbered questions, and sends no answer back.
    Status s = task(out, server, "Fix it", false);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(),
              "clarification required but no interactive terminal — re-run from a real shell or pass answers in the "
              "prompt as [clarification: q → a]");
    EXPECT_NE(out.text().find("\n🤔 Qov needs clarification (ambiguous) but stdin is not a TTY — aborting.\n"
                              "  Q1: Which file?\n  Q2: Which colour?\n"),
              std::string::npos)
        << out.text();
    EXPECT_EQ(server.ws_received("/ws/7").size(), 1u);
  }
  {  // A terminal: answers trimmed, an empty one kept empty, the base text the typed task.
    ScriptedServer server;
    server.on_ws("/ws/7", feed_answering({kClarify, R"({"type":"task_complete","message":"ok"})"}, true));
    StringOutput out;
    // The first answer is trimmed to "a.css" and the blank second line gives an empty answer; each
    // question is shown followed by a `  > ` prompt.
    TextInput answers("  a.css \n\n");
    Status s = task(out, server, "Fix it", true, answers.f);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_NE(out.text().find("\n🤔 Qov needs clarification (ambiguous):\n  Candidate files:\n    • a.css\n    • b.css\n"
                              "\n  Q1: Which file?\n  > \n  Q2: Which colour?\n  > \n  Resuming task with answers…\n"),
              std::string::npos)
        << out.text();
    // The follow-up task reaches the server asynchronously, so the test waits for the second
    // message before reading it.
    ASSERT_TRUE(qov::testing::eventually([&] { return server.ws_received("/ws/7").size() == 2; }));
    // The resumed task is the base text followed by one `[clarification: question → answer]` line
    // per question.
    EXPECT_EQ(Json::parse(server.ws_received("/ws/7")[1])["task"],
              "Fix it\n[clarification: Which file? → a.css]\n[clarification: Which colour? → ]");
  }
  {  // The original prompt is the base; the end of input at a question ends the run.
    ScriptedServer server;
    // When `original_prompt` is set it replaces the typed text as the base; the second
    // clarification finds the input used up, and the run ends with an EOF error.
    server.on_ws("/ws/7", feed_answering({R"({"type":"clarification_needed","questions":["Q?"],"original_prompt":"P"})",
                                     R"({"type":"clarification_needed","questions":["Q?"]})"},
                                    true));
    StringOutput out;
    TextInput answers("yes\n");
    Status s = task(out, server, "typed", true, answers.f);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "could not read clarification answer: EOF");
    ASSERT_TRUE(qov::testing::eventually([&] { return server.ws_received("/ws/7").size() == 2; }));
    EXPECT_EQ(Json::parse(server.ws_received("/ws/7")[1])["task"], "P\n[clarification: Q? → yes]");
  }
}

TEST(TaskCommand, AClarificationIsAnsweredOnAPseudoTerminal) {
  qov::testing::QovShell sh;
  sh.server.on_ws("/ws/4", feed_answering({kClarify, R"({"type":"task_complete","message":"done"})"}, true));
  // Runs the real binary under a pseudo-terminal against the scripted server, with the client key
  // and update check turned off and project 4, so the feed is `/ws/4`.
  qov::testing::Terminal term({QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port",
                               std::to_string(sh.server.port()), "task", "--project", "4", "Fix", "it"},
                              {"QOV_HOME=" + sh.home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1",
                               "QOV_PORT=" + std::to_string(sh.server.port()), "LANG=C.UTF-8", "TERM=dumb"});
  // Each answer is typed only after its question appears, so it is read at the right prompt.
  ASSERT_TRUE(term.waitFor("Q1: Which file?"));
  term.type("a.css\n");
  ASSERT_TRUE(term.waitFor("Q2: Which colour?"));
  term.type("red\n");
  ASSERT_TRUE(term.waitFor("Task complete: done"));
  EXPECT_EQ(term.exitCode(), 0);
  EXPECT_EQ(Json::parse(sh.server.ws_received("/ws/4").at(1))["task"],
            "Fix it\n[clarification: Which file? → a.css]\n[clarification: Which colour? → red]");
}

// The one wait on the machine's own clock: a silent feed ends the command at its idle limit.
TEST(SlowTaskCommand, TheIdleLimitOnTheRealClock) {
  qov::testing::QovShell sh;
  sh.server.on_ws("/ws/4", feed_answering({}, true));
  // With a 1s idle limit and a silent feed, the command exits 1 after printing only its opening
  // lines.
  auto r = sh.run({"task", "--project", "4", "--idle-timeout", "1s", "wait"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "Sending task to project 4: \"wait\"\nlimits: total=4h0m0s idle=1s\n\n");
  // The command's own idle text names the limit and adds that the task may still run on the
  // server.
  EXPECT_EQ(r.err, "no event in 1s — disconnecting (server-side task may still be running)\n");
}

TEST(QuickStartCommand, MakesTheProjectFollowsItAndDeploysToItsTarget) {
  qov::testing::QovShell sh;
  // The reply's `ws_url` names another path, yet the feed is followed at `/ws/12`, the path for
  // the returned project id.
  sh.server.on("POST", "/quickstart",
               qov::testing::reply(201, R"({"project_id":12,"team_id":3,"detected_type":"web",)"
                                              R"("team_template_name":"Web App Team","model_provider":"claude",)"
                                              R"("model_name":"claude-sonnet-5","target":"Local","ws_url":"/elsewhere",)"
                                              R"("agents":[{"id":1,"name":"Ada","role":"designer"},)"
                                              R"({"id":2,"name":"Bo","role":"cicd"}]})"));
  // Unlike `task`, quickstart drops the partial speaking line and shows the tool as "Searching:
  // css"; the clarification event prints nothing and asks nothing.
  sh.server.on_ws("/ws/12", feed_answering({
                                R"({"type":"agent_speaking","agent_name":"Ada","message":"Ha","partial":true})",
                                R"({"type":"agent_speaking","agent_name":"Ada","message":"Hallo"})",
                                R"({"type":"agent_tool","agent_name":"Bo","tool":"web_search","query":"css"})",
                                R"({"type":"clarification_needed","questions":["?"]})",
                                R"({"type":"task_complete","message":"built"})",
                            }));
  // A deploy reply with `success` false prints ✗ and the message, and the command still exits 0.
  sh.server.on("POST", "/projects/12/deploy/trigger",
               qov::testing::reply(200, R"({"success":false,"message":"no channel set up"})"));
  // The prompt keeps its trailing spaces in both the QuickStart summary and the request; `--repo`
  // becomes `target_config.github_repo`, and the target is also used as the deploy channel.
  auto r = sh.run({"quickstart", "--target", "Local", "--repo", "me/site"}, "A site  \n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Enter your project description (what do you want to build?):\n> "
            "\n⚡ QuickStart\n  Prompt: A site  \n  Target: Local\n\n"
            "  ✓ Project created (#12)\n  ✓ Detected type: web\n  ✓ Team: Web App Team\n"
            "  ✓ Model: claude/claude-sonnet-5\n  ✓ Agents: 2\n    🎨 Ada (designer)\n    ⚙️ Bo (cicd)\n"
            "\n  Connecting and sending task...\n"
            "  Task sent. Streaming activity (idle-timeout 30m, hard cap 4h)...\n\n"
            "  ● Ada: Hallo\n  ⚙ Bo: Searching: css\n"
            "\n  ✓ Task complete: built\n"
            "\n  Deploying to Local...\n  ✗ no channel set up\n");
  auto seen = sh.seen();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"(POST /quickstart {"prompt":"A site  ","target":"Local","target_config":{"github_repo":"me/site"}})");
  EXPECT_EQ(seen.back(), R"(POST /projects/12/deploy/trigger {"channel":"Local"})");
  // The quickstart prompt is sent unchanged as the task text.
  EXPECT_EQ(sh.server.ws_received("/ws/12"),
            std::vector<std::string>{R"({"direct":true,"task":"A site  ","type":"run_task"})"});

  // A prompt of only spaces is refused as missing, while end of input is a read failure; `*blank`
  // tells the two cases apart by their first character.
  for (const char* blank : {"   \n", ""}) {
    auto no = sh.run({"quickstart"}, blank);
    EXPECT_EQ(no.code, 1);
    EXPECT_EQ(no.err, std::string(*blank ? "prompt is required" : "failed to read prompt") + "\n");
  }
}

// Both commands against a real host whose agents are a fake Claude.
class AgainstTheHost : public ::testing::Test {
 protected:
  // Runs the real client against the real host, with a 120s bound; if the process cannot be run,
  // it records a failure and returns an empty outcome so the callers' checks fail without
  // crashing.
  qov::proc::Outcome qov(std::vector<std::string> args, const std::string& input = "") {
    qov::proc::Options o;
    o.argv = {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(host_.port())};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"QOV_HOME=" + home_.dir(), "QOV_NO_UPDATE_CHECK=1", "LANG=C.UTF-8"};
    o.input = input;
    o.timeout = 120s;
    auto r = qov::proc::run(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : qov::proc::Outcome{};
  }
  // Must run before `qov`: it turns Ollama off by failing its tag list with 500, makes every
  // Claude agent reply "All done here.", and passes the API key only when `with_key` is true.
  void start(bool with_key) {
    std::vector<std::string> env = {"HOME=" + home_.dir()};
    if (with_key) env.push_back("ANTHROPIC_API_KEY=test-key");
    fake_.ollama_tags_status(500);
    fake_.claude_agent([](const Json&) { return std::string("All done here."); });
    ASSERT_TRUE(host_.start(env).ok());
  }
  // Members are built in the order they are declared, so `home_` and `fake_` exist before `env_`
  // and `host_` use them.
  qov::testing::TempHome home_;
  qov::testing::FakeProvider fake_;
  qov::testing::ProviderEnv env_{home_.dir(), &fake_};
  qov::testing::RealHost host_{home_.dir()};
};

TEST_F(AgainstTheHost, QuickStartThenATaskRunTheAgentsToCompletion) {
  start(true);
  // Quickstart creates the first project on the fresh host, which is why the task that follows
  // targets project 1.
  auto made = qov({"quickstart", "--target", "github"}, "A landing page for my bakery\n");
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_NE(made.out.find("  ✓ Team: Web App Team\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("  ● Product Manager: All done here.\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("  ✓ Task complete: 5 of 5 agents finished.\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("\n  Deploying to github...\n"), std::string::npos) << made.out;

  // The task's words are joined into one quoted text.
  auto again = qov({"task", "--project", "1", "Add", "a", "menu"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Sending task to project 1: \"Add a menu\"\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("  ◔ Designer is thinking...\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\n✓ Task complete: 5 of 5 agents finished.\n"), std::string::npos) << again.out;
}

TEST_F(AgainstTheHost, WithoutAKeyBothEndAtOnceWithTheHostsSentence) {
  start(false);
  // Without a key the host refuses at once, and quickstart prefixes the host's sentence with
  // "quickstart failed: ".
  auto made = qov({"quickstart", "A blog"});
  EXPECT_EQ(made.exit_code, 1);
  EXPECT_EQ(made.err.rfind("quickstart failed: ", 0), 0u) << made.err;
  EXPECT_NE(made.err.find("Your AI plan is not connected."), std::string::npos) << made.err;

  // Here the project is made by hand and its team reset, so the task reaches the host's own check
  // for a ready model and returns exactly that sentence.
  ASSERT_EQ(qov({"projects", "create", "Blog"}).exit_code, 0);
  auto reset = qov({"team", "reset", "--project", "1"});
  ASSERT_EQ(reset.exit_code, 0) << reset.err << reset.out;
  auto run = qov({"task", "--project", "1", "write", "a", "post"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "No AI model is ready: add a key for Claude, OpenAI, OpenRouter or Gemini (qov config), or start "
                     "Ollama.\n");
}

}  // namespace
}  // namespace qov::cmd
