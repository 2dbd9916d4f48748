// The dashboard as a person meets it: the built qov in a real tmux, against a real host with a fake provider or
// against a scripted server.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "lib/process.h"
#include "tests/support/fake_ntfy.h"
#include "tests/support/fake_provider.h"
#include "tests/support/real_host.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace qov::tui {
namespace {

using namespace std::chrono_literals;
using qov::testing::json_reply;
using qov::testing::Tmux;

// The command line that runs the dashboard against 127.0.0.1:<port>.
std::string dashboardLine(int port) {
  // QOV_BINARY_DIR is fixed at build time. --no-server keeps the CLI from starting a host of its
  // own, so it talks only to the given port.
  return std::string(QOV_BINARY_DIR) + "/bin/qov --no-server --host 127.0.0.1 --port " + std::to_string(port) + " tui";
}

// Prints `tag`, a colon and the terminal modes that the dashboard turns off which are on ("isig,icanon,echo,"
// when all are back).
std::string modesLine(const std::string& tag) {
  // The stty -a output is split into one word per line, and only the exact words are kept. A mode
  // that is off prints with a leading "-" and does not match, so the result lists the modes that
  // are on, in stty's order, each followed by a comma.
  return "echo " + tag + ":$(stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e echo -e isig | tr '\\n' ,)";
}

// A home, a fake Claude and a running host whose first project has a team.
class DashboardOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Ollama tags route fails with 500; the Claude agent below is the provider these tests
    // drive.
    fake_.ollama_tags_status(500);
    // Every Claude agent call answers with the same text, so a task always finishes.
    fake_.claude_agent([](const Json&) { return std::string("All done here."); });
    // The host runs with the temp home as HOME and a test API key.
    ASSERT_TRUE(host_.start({"HOME=" + home_.dir(), "ANTHROPIC_API_KEY=test-key"}).ok());
  }
  qov::proc::Outcome qov(std::vector<std::string> args) {
    qov::proc::Options o;
    // Each CLI call goes to this test's host, not to a server of its own.
    o.argv = {QOV_BINARY_DIR "/bin/qov", "--no-server", "--host", "127.0.0.1", "--port", std::to_string(host_.port())};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {"QOV_HOME=" + home_.dir(), "QOV_NO_UPDATE_CHECK=1", "LANG=C.UTF-8"};
    o.timeout = 60s;
    auto r = qov::proc::run(o);
    // A run that cannot start fails the test and returns an empty Outcome, so callers can still
    // read exit_code.
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : qov::proc::Outcome{};
  }
  std::vector<std::string> env() {
    // The tmux session's environment; HOME and QOV_HOME both point at the temp home.
    return {"HOME=" + home_.dir(), "QOV_HOME=" + home_.dir(), "QOV_NO_UPDATE_CHECK=1"};
  }
  // Members are built in declaration order, and home_ comes first because the others take
  // home_.dir().
  qov::testing::TempHome home_;
  qov::testing::FakeProvider fake_;
  qov::testing::ProviderEnv penv_{home_.dir(), &fake_};
  qov::testing::RealHost host_{home_.dir()};
};

TEST_F(DashboardOnHost, ATypedTaskStreamsToCompletionAndQuittingLeavesAUsableShell) {
  // The first project gets id 1. Resetting its team gives the 8 agents the status bar shows below.
  ASSERT_EQ(qov({"projects", "create", "Blog"}).exit_code, 0);
  ASSERT_EQ(qov({"team", "reset", "--project", "1"}).exit_code, 0);
  Tmux t(100, 30, env());
  ASSERT_TRUE(t.ok());
  t.line(modesLine("before"));
  // The baseline shows that the shell starts with all three modes on.
  ASSERT_TRUE(t.waitFor("before:isig,icanon,echo,")) << t.screen();
  t.line(dashboardLine(host_.port()));
  ASSERT_TRUE(t.waitFor(">> Connected to backend")) << t.screen();
  ASSERT_TRUE(t.waitFor(">> WebSocket connected")) << t.screen();
  EXPECT_NE(t.screen().find("Switched to Blog (ID: 1)"), std::string::npos) << t.screen();
  EXPECT_TRUE(t.waitFor(">> Connected | Blog | Agents: 8")) << t.screen();  // the default team
  // The colours reach the terminal (256 colours: no COLORTERM here).
  EXPECT_TRUE(t.waitFor("\x1b[38;5;48m", true)) << t.screen(true);

  t.line("write a post");
  EXPECT_TRUE(t.waitFor("you >> write a post")) << t.screen();
  // A full task through the host and the fake provider gets up to 120 seconds.
  EXPECT_TRUE(t.waitFor("OK Task complete:", false, 120s)) << t.screen();

  t.line("/help");
  EXPECT_TRUE(t.waitFor("5. Build a login screen     Send your first task")) << t.screen();
  t.line("/nope");
  EXPECT_TRUE(t.waitFor("Unknown command: /nope  Type /help for available commands.")) << t.screen();

  // A resize lays the screen out again: the input box spans the new width.
  t.resize(60, 20);
  // At width 60 the box's bottom edge is two spaces, ╰, 56 dashes and ╯: 2 + 1 + 56 + 1 = 60.
  EXPECT_TRUE(t.waitFor("  ╰" + [] {
    std::string s;
    for (int i = 0; i < 56; ++i) s += "─";
    return s;
  }() + "╯")) << t.screen();

  t.line("/quit");
  ASSERT_TRUE(t.waitShell()) << t.screen();
  t.line(modesLine("after-quit"));
  // After /quit the shell's modes are all back.
  EXPECT_TRUE(t.waitFor("after-quit:isig,icanon,echo,")) << t.screen();

  // Ctrl+C quits at once too.
  t.line("clear");
  t.line(dashboardLine(host_.port()));
  // The status bar, not the feed's line: with the agent table drawn, that line can already be off a small pane.
  ASSERT_TRUE(t.waitFor("Agents: 8")) << t.screen();
  t.keys({"C-c"});
  // Ctrl+C ends the program without a /quit.
  ASSERT_TRUE(t.waitShell()) << t.screen();
  t.line(modesLine("after-ctrl-c"));
  EXPECT_TRUE(t.waitFor("after-ctrl-c:isig,icanon,echo,")) << t.screen();
}

TEST_F(DashboardOnHost, TheTerminalIsGivenBackOnSignalsAndAroundAStop) {
  Tmux t(100, 30, env());
  ASSERT_TRUE(t.ok());
  t.line(dashboardLine(host_.port()));
  ASSERT_TRUE(t.waitFor(">> Connected to backend")) << t.screen();
  // waitProgram gives the foreground program's process group, so the signals below reach the whole
  // group.
  int pgid = t.waitProgram();
  ASSERT_GT(pgid, 0);
  // Stopped: the shell's modes are back; continued: the screen is drawn again.
  ASSERT_EQ(::kill(-pgid, SIGTSTP), 0);
  ASSERT_TRUE(t.waitShell()) << t.screen();
  t.line(modesLine("stopped"));
  EXPECT_TRUE(t.waitFor("stopped:isig,icanon,echo,")) << t.screen();
  // fg resumes the program; seeing the status bar's hint again shows that the screen was redrawn.
  t.line("clear; fg");
  EXPECT_TRUE(t.waitFor("/help | /quit")) << t.screen();
  EXPECT_GT(t.waitProgram(), 0);
  t.line("/nope");
  // Input is handled again after the continue.
  EXPECT_TRUE(t.waitFor("Unknown command: /nope")) << t.screen();
  // Terminated: the terminal is given back before the program ends.
  ASSERT_EQ(::kill(-pgid, SIGTERM), 0);
  ASSERT_TRUE(t.waitShell()) << t.screen();
  t.line(modesLine("terminated"));
  EXPECT_TRUE(t.waitFor("terminated:isig,icanon,echo,")) << t.screen();
  // Interrupted from outside alike.
  t.line(dashboardLine(host_.port()));
  ASSERT_TRUE(t.waitFor(">> Connected to backend")) << t.screen();
  pgid = t.waitProgram();
  ASSERT_GT(pgid, 0);
  ASSERT_EQ(::kill(-pgid, SIGINT), 0);
  ASSERT_TRUE(t.waitShell()) << t.screen();
  t.line(modesLine("interrupted"));
  EXPECT_TRUE(t.waitFor("interrupted:isig,icanon,echo,")) << t.screen();
}

TEST_F(DashboardOnHost, QuickStartDialogCreatesTheProjectAndSendsThePrompt) {
  Tmux t(110, 40, env());
  ASSERT_TRUE(t.ok());
  t.line(dashboardLine(host_.port()));
  // A fresh home has no projects, so the dashboard starts with none selected.
  ASSERT_TRUE(t.waitFor("No project selected.")) << t.screen();
  t.line("/qs");
  ASSERT_TRUE(t.waitFor("What do you want to build?")) << t.screen();
  t.line("A landing page for my bakery");
  ASSERT_TRUE(t.waitFor("Deploy target:")) << t.screen();
  // An empty target answer is enough to create the project.
  t.line("");
  ASSERT_TRUE(t.waitFor(">> QuickStart - Project Created", false, 60s)) << t.screen();
  EXPECT_TRUE(t.waitFor("quickstart >> A landing page for my bakery")) << t.screen();
  // The prompt runs through to completion with no further input.
  EXPECT_TRUE(t.waitFor("OK Task complete:", false, 120s)) << t.screen();
  t.keys({"C-c"});
}

// The intelligence, document and notification commands against the host's own routes, the push reaching a fake
// ntfy.
TEST_F(DashboardOnHost, IntelligenceDocumentsAndNotificationsReachTheHost) {
  qov::testing::FakeNtfy ntfy;
  ASSERT_EQ(qov({"projects", "create", "Blog"}).exit_code, 0);
  qov::proc::Options call;
  // The host's ntfy_base_url is pointed at the fake ntfy, so a test push lands where it can be
  // read.
  call.argv = {QOV_BINARY_DIR "/bin/qov-server", "call", "core.config", "set_setting",
               Json{{"key", "ntfy_base_url"}, {"value", ntfy.base_url()}}.dump()};
  call.env = {"QOV_HOME=" + home_.dir(), "HOME=" + home_.dir()};
  call.timeout = 60s;
  auto set = qov::proc::run(call);
  ASSERT_TRUE(set.ok() && set->exit_code == 0);

  Tmux t(120, 40, env());
  ASSERT_TRUE(t.ok());
  t.line(dashboardLine(host_.port()));
  ASSERT_TRUE(t.waitFor(">> WebSocket connected")) << t.screen();

  t.line("/intelligence");
  EXPECT_TRUE(t.waitFor("Vector Store:   ✅ (pgvector=false)")) << t.screen();
  EXPECT_TRUE(t.waitFor("Doc Processor:  ✅")) << t.screen();
  EXPECT_TRUE(t.waitFor("Model Registry: ❌")) << t.screen();
  t.line("/intelligence models");
  // This host's models route answers with an error, which is shown with the "Models error:"
  // prefix.
  EXPECT_TRUE(t.waitFor("Models error: This is not ready yet.")) << t.screen();

  t.line("/docs");
  EXPECT_TRUE(t.waitFor("No documents. Use /docs add <filename> <content> to upload.")) << t.screen();
  t.line("/docs add launch.md The launch is on Friday at noon");
  EXPECT_TRUE(t.waitFor("✅ Document 'launch.md' uploaded and indexed.")) << t.screen();
  t.line("/docs list");
  // The one-sentence text is indexed as 1 chunk of 7 tokens.
  EXPECT_TRUE(t.waitFor("[md]  1 chunks  7 tokens")) << t.screen();
  call.argv = {QOV_BINARY_DIR "/bin/qov-server", "call", "core.intelligence.documents", "list_documents",
               R"({"project_id":1})"};
  auto listed = qov::proc::run(call);
  ASSERT_TRUE(listed.ok() && listed->exit_code == 0);
  // The id is read through the server CLI, so the full row, id included, can be matched.
  const std::string id = Json::parse(listed->out)[0]["document_id"].get<std::string>();
  // "launch.md" has 9 characters, padded with 21 spaces to 30 columns before the two-space gap.
  EXPECT_TRUE(t.waitFor("  launch.md" + std::string(21, ' ') + "  [md]  1 chunks  7 tokens  " + id)) << t.screen();
  t.line("/docs delete " + id);
  EXPECT_TRUE(t.waitFor("Document deleted.")) << t.screen();
  t.line("/docs delete " + id);
  // Deleting the same id a second time is reported as a delete error.
  EXPECT_TRUE(t.waitFor("Delete error: That is no longer there.")) << t.screen();

  t.line("/notify push phone7");
  EXPECT_TRUE(t.waitFor("✓ Remote push enabled — topic: phone7")) << t.screen();
  t.line("/notify sound off");
  EXPECT_TRUE(t.waitFor("✓ Sound disabled")) << t.screen();
  t.line("/notify level loud");
  EXPECT_TRUE(t.waitFor("Error: Some of what was entered cannot be used.")) << t.screen();
  t.line("/notify");
  EXPECT_TRUE(t.waitFor("Remote:  On → phone7")) << t.screen();
  EXPECT_TRUE(t.waitFor("Sound:   Off")) << t.screen();
  EXPECT_TRUE(t.waitFor("Level:   all")) << t.screen();
  t.line("/notify test");
  EXPECT_TRUE(t.waitFor("✓ Test notification sent — check your phone & notification center")) << t.screen();
  const auto pushed = ntfy.messages();
  // The test sends exactly one push, to the topic set above.
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].topic, "phone7");
  EXPECT_EQ(pushed[0].title, "Qov CLI Test");
  EXPECT_EQ(pushed[0].message, "Notifications are working!");
  t.keys({"C-c"});
  ASSERT_TRUE(t.waitShell()) << t.screen();
}

TEST(DashboardOffline, AStoppedHostShowsTheErrorAndQuits) {
  qov::testing::TempHome home;
  // A free port with nothing listening, so connecting fails.
  int port = qov::testing::free_port();
  Tmux t(90, 30, {"HOME=" + home.dir(), "QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1"});
  ASSERT_TRUE(t.ok());
  t.line(dashboardLine(port));
  EXPECT_TRUE(t.waitFor("!! Error: ")) << t.screen();
  EXPECT_TRUE(t.waitFor("-- Offline")) << t.screen();
  t.line("a task");
  // A task typed while offline is refused without a project.
  EXPECT_TRUE(t.waitFor("Not connected. Select a project first")) << t.screen();
  t.line("/quit");
  ASSERT_TRUE(t.waitShell()) << t.screen();
  t.line("echo back-$((1+1))");
  // The shell evaluating the arithmetic shows that it reads input again after the quit.
  EXPECT_TRUE(t.waitFor("back-2")) << t.screen();
}

// A scripted server as the host: a feed that closes after answering the first task, and the deploy dialogs.
TEST(DashboardScripted, AClosedFeedReconnectsOnceAndSecretsNeverShow) {
  qov::testing::TempHome home;
  qov::testing::ScriptedServer server;
  server.on("GET", "/health", json_reply(Json::object()));
  server.on("GET", "/projects", json_reply(Json::parse(R"([{"id":1,"name":"Shop"}])")));
  server.on("GET", "/projects/1/agents", json_reply(Json::array()));
  // The feed sends its one activity message after receiving one message, then closes with code
  // 1000.
  server.on_ws("/ws/1", {.messages = {R"({"type":"agent_activity","message":"working on it"})"},
                         .close_code = 1000,
                         .await_messages = 1});
  server.on("POST", "/config/deploy-credentials", json_reply(Json{{"ok", true}}));
  Tmux t(100, 30, {"HOME=" + home.dir(), "QOV_HOME=" + home.dir(), "QOV_NO_UPDATE_CHECK=1", "QOV_NO_CLIENT_KEY=1"});
  ASSERT_TRUE(t.ok());
  t.line(dashboardLine(server.port()));
  ASSERT_TRUE(t.waitFor(">> WebSocket connected")) << t.screen();
  t.line("ship it");
  EXPECT_TRUE(t.waitFor("working on it")) << t.screen();
  // The close leads to one reconnect, counted as 1 of 3 attempts.
  EXPECT_TRUE(t.waitFor("Connection lost -- reconnecting (1/3)...")) << t.screen();
  EXPECT_TRUE(t.waitFor(">> Connected | Shop")) << t.screen();
  std::string s = t.screen();
  // The screen shows no second attempt and no error.
  EXPECT_EQ(s.find("(2/3)"), std::string::npos) << s;
  EXPECT_EQ(s.find("!! Error"), std::string::npos) << s;

  // A secret step: what is typed is hidden while typed and in the echo.
  t.line("/deploy-credentials github");
  ASSERT_TRUE(t.waitFor("Enter GitHub PAT:")) << t.screen();
  t.type("ghp_SECRETVALUE");
  // While typing, each character shows as one asterisk: 15 for the 15-character token.
  EXPECT_TRUE(t.waitFor("***************")) << t.screen();
  EXPECT_EQ(t.screen().find("SECRETVALUE"), std::string::npos);
  t.keys({"Enter"});
  EXPECT_TRUE(t.waitFor("✓ GitHub PAT saved")) << t.screen();
  t.line("/keys set openai sk-TOPSECRET");
  // The echo of /keys set masks the key with a fixed eight asterisks.
  EXPECT_TRUE(t.waitFor("/keys set openai ********")) << t.screen();
  EXPECT_EQ(t.screen().find("TOPSECRET"), std::string::npos) << t.screen();
  auto sent = server.requests("POST", "/config/deploy-credentials");
  ASSERT_EQ(sent.size(), 1u);
  // The raw body is compared as is, with only the PAT.
  EXPECT_EQ(sent[0].body, R"({"github_pat":"ghp_SECRETVALUE"})");
  t.keys({"C-c"});
}

}  // namespace
}  // namespace qov::tui
