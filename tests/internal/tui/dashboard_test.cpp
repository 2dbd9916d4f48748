/*
 * Tests the TUI Model's event loop and screen end to end against a scripted HTTP and WebSocket
 * server: the start-up check and banner, how Enter routes lines, the output buffer, the rendered
 * view with its colours, WebSocket activity events, and reconnects after a lost feed. Each test
 * holds a Model built on a config that points at the scripted server and a clock fixed at 14:05,
 * so the event stamps are predictable. Commands returned by Update are run by hand with runCmd,
 * and each message they give is fed back into Update, which stands in for the program loop and
 * makes the order of steps explicit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/api/projects.h"
#include "internal/config/config.h"
#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/keys.h"
#include "internal/tui/toolkit/program.h"
#include "internal/tui/toolkit/style.h"
#include "lib/go/text.h"
#include "lib/json_fwd.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace qov::tui {
namespace {

using qov::testing::json_reply;
using qov::testing::reply;
using qov::testing::ScriptedServer;
using toolkit::KeyMsg;

// Marks the port as explicit so that the model uses the scripted server's port.
config::Config configAt(int port) {
  config::Config c;
  c.server.host = "127.0.0.1";
  c.server.port = port;
  c.server.port_explicit = true;
  return c;
}

// The lines without their styles.
std::vector<std::string> plainLines(const Lines& lines) {
  // Strips the ANSI styles so that tests can compare plain text.
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(go::StripANSI(l));
  return out;
}

// Every message a command gives, batches opened (only for commands that do not wait on timers).
std::vector<Msg> runCmd(const Cmd& c) {
  // Runs a command and flattens any BatchMsg it gives, depth first in batch order. Empty messages
  // are dropped, so a command that gives nothing adds nothing.
  std::vector<Msg> out;
  if (!c) return out;
  Msg m = c();
  if (auto* b = std::any_cast<toolkit::BatchMsg>(&m)) {
    for (const auto& sub : b->cmds) {
      auto more = runCmd(sub);
      out.insert(out.end(), more.begin(), more.end());
    }
  } else if (m.has_value()) {
    out.push_back(std::move(m));
  }
  return out;
}

// A fixed moment: 14:05 local time today.
std::chrono::system_clock::time_point fixedNow() {
  // Uses today's date so that only the hour and minute are fixed; mktime turns the changed local
  // fields back into a time point.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  tm.tm_hour = 14;
  tm.tm_min = 5;
  tm.tm_sec = 0;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Each test gets its own temporary home, scripted server and Model.
class Dashboard : public ::testing::Test {
 protected:
  void SetUp() override {
    // True colour is needed for the exact RGB escape sequences that the tests look for.
    toolkit::SetColorMode(toolkit::ColorMode::TrueColor);
    // Built after the server member, so the server's port is known.
    m = std::make_unique<Model>(configAt(server.port()));
    // Every event stamp then reads [14:05].
    m->now = fixedNow;
  }
  // Sets the window size and forgets the output so far.
  void ready(int w = 100, int h = 30) {
    // The first size message may print output, so the lines are cleared afterwards to start each
    // test empty.
    m->Update(toolkit::WindowSizeMsg{w, h});
    m->lines.clear();
  }
  // Types a line and presses Enter; returns the command the update gave.
  Cmd enter(const std::string& text) {
    // Typing is skipped for an empty string, so enter("") presses only Enter.
    if (!text.empty()) m->Update(KeyMsg{"runes", text, false, false});
    return m->Update(KeyMsg{"enter", "", false, false});
  }
  // The plain output since the last call.
  std::vector<std::string> output() {
    // Reading clears the buffer, so each call sees only what was printed since the last one.
    auto out = plainLines(m->lines);
    m->lines.clear();
    return out;
  }
  // The same lines joined with a line break after each, consuming them like output.
  std::string joinedOutput() {
    std::string s;
    for (const auto& l : output()) s += l + "\n";
    return s;
  }
  // Serves the list at /projects and fills the model's cache with the same projects, so commands
  // find them without a fetch.
  void withProjects(const Json& list) {
    server.on("GET", "/projects", json_reply(list));
    m->projects.clear();
    for (const auto& p : list) {
      models::Project x;
      x.id = p["id"].get<int64_t>();
      x.name = p["name"].get<std::string>();
      if (p.contains("project_type")) x.project_type = p["project_type"].get<std::string>();
      if (p.contains("framework")) x.framework = p["framework"].get<std::string>();
      m->projects.push_back(x);
    }
  }
  // TempHome keeps the test's configuration and runtime files out of the real home.
  qov::testing::TempHome home;
  ScriptedServer server;
  std::unique_ptr<Model> m;
};

// ---- the loop -------------------------------------------------------------------------------------------------

TEST_F(Dashboard, StartsWithTheSplashThenTheBannerAndSelectsTheFirstProject) {
  // Before any server check and window size the view is the splash screen, which starts with a
  // line break and an indent.
  EXPECT_EQ(go::StripANSI(m->View()).substr(0, 3), "\n  ");
  EXPECT_NE(go::StripANSI(m->View()).find("⣾  Connecting to backend..."), std::string::npos);
  server.on("GET", "/health", reply(200, "{}"));
  server.on("GET", "/projects", json_reply(Json::parse(R"([{"id":4,"name":"Shop"},{"id":9,"name":"Blog"}])")));
  server.on("GET", "/projects/4/agents", json_reply(Json::parse(R"([{"id":1,"name":"Dev","role":"developer"},
      {"id":2,"name":"Boss","role":"manager","llm_provider":"openai","llm_model":"gpt-4o"}])")));
  server.on_ws("/ws/4", {.messages = {}, .hold = true});
  ready(100, 30);
  // The server check: banner and the connection line, then the projects and the tick.
  auto msgs = runCmd(checkServer(m->client));
  ASSERT_EQ(msgs.size(), 1u);
  Cmd next = m->Update(msgs[0]);
  auto out = output();
  ASSERT_GE(out.size(), 12u);
  EXPECT_EQ(out[0], "");
  // Index 2 of the banner holds the version text.
  EXPECT_NE(out[2].find("v1.0.0"), std::string::npos);
  EXPECT_EQ(out[8], "  Build anything with AI agents.  Type /help for commands.");
  EXPECT_EQ(out[10], "  >> Connected to backend");
  EXPECT_FALSE(m->loading);
  // The projects arrive: the first is selected, its agents load and its feed connects.
  Cmd select = m->Update(projectsLoadedMsg{api::ListProjects(m->client).value()});
  EXPECT_EQ(m->selectedProj, 0);
  // On the first project list the first project is selected and announced with its id.
  EXPECT_EQ(output(), (std::vector<std::string>{"  >> Switched to Shop (ID: 4)", ""}));
  // The returned command loads the agents and dials /ws/4; each message it gives is applied in
  // turn.
  for (auto& msg : runCmd(select)) m->Update(msg);
  auto shown = output();
  ASSERT_GE(shown.size(), 6u);
  EXPECT_EQ(shown[1], "  #    " + std::string("    Name               Model                  Status"));
  // The manager is listed first even though the server sent it second. Its model cell joins
  // provider and model with "/".
  EXPECT_EQ(shown[3].substr(0, 11), "  1    👔");  // the manager first
  EXPECT_NE(shown[3].find("openai/gpt-4o"), std::string::npos);
  EXPECT_NE(shown[3].find("○ idle"), std::string::npos);
  // The connection line comes second to last, after the agent table.
  EXPECT_EQ(shown[shown.size() - 2], "  >> WebSocket connected");
  EXPECT_TRUE(m->connected);
  // A second project list (a reload) selects nothing again.
  EXPECT_FALSE(m->Update(projectsLoadedMsg{{}}));
  // Closes the held feed before the server is torn down.
  m->closeFeed();
}

TEST_F(Dashboard, AServerThatCannotBeReachedShowsTheErrorHintsAndBannerBeforeTheFirstSize) {
  // With the server stopped the health check fails.
  server.stop();
  auto msgs = runCmd(checkServer(m->client));
  ASSERT_EQ(msgs.size(), 1u);
  // A failed check returns no command, so nothing is retried.
  EXPECT_FALSE(m->Update(msgs[0]));
  auto out = output();
  ASSERT_GE(out.size(), 5u);
  EXPECT_EQ(out[0].rfind("  !! Error: ", 0), 0u);
  EXPECT_EQ(out[1], "");
  EXPECT_EQ(out[2], "  Make sure the Qov backend is running.");
  EXPECT_EQ(out[3], "  Press /quit to exit.");
  // Two hint lines and two blanks follow the error line, then the 10 banner lines.
  EXPECT_EQ(out.size(), 5u + 10u);  // and the banner
  // No window size has arrived yet, so the view still waits for the terminal.
  EXPECT_NE(go::StripANSI(m->View()).find("Waiting for terminal..."), std::string::npos);
}

TEST_F(Dashboard, EnterRoutesCommandsTasksAndPendingAnswers) {
  ready();
  // Empty lines do nothing.
  EXPECT_FALSE(enter("   "));
  EXPECT_TRUE(output().empty());
  // A task while offline is refused.
  enter("build it");
  // Each entered line is echoed with "  > " and its output is followed by a blank line.
  EXPECT_EQ(output(), (std::vector<std::string>{"  > build it", "", "  Not connected. Select a project first (/projects, /select <id>).", ""}));
  // Commands in any case, with blanks after the slash.
  enter("/HELP");
  auto help = output();
  enter("/h");
  auto again = output();
  EXPECT_EQ(help.at(0), "  > /HELP");
  // "/HELP" and "/h" give the same help after their echoes, so commands ignore case and have short
  // aliases.
  EXPECT_EQ(std::vector<std::string>(again.begin() + 1, again.end()), std::vector<std::string>(help.begin() + 1, help.end()));
  EXPECT_EQ(help.at(2), "");  // the help's own first line
  EXPECT_EQ(help.at(3), " Tasks");
  // The help text never has two blank lines in a row.
  for (size_t i = 3; i < help.size(); ++i) EXPECT_FALSE(help[i].empty() && help[i - 1].empty()) << i;
  EXPECT_EQ(help[help.size() - 2], "  5. Build a login screen     Send your first task");
  EXPECT_EQ(help.back(), "");
  enter("/frobnicate now please");
  // Only the first word of an unknown command is named.
  EXPECT_EQ(output(), (std::vector<std::string>{"  > /frobnicate now please", "",
                                                "Unknown command: /frobnicate  Type /help for available commands.", ""}));
  enter("/");
  // A bare slash is an unknown command with an empty name.
  EXPECT_EQ(output()[2], "Unknown command: /  Type /help for available commands.");
  // A pending question takes the next line, even a command.
  m->projects = {models::Project{1, "P", "", "", "", ""}};
  m->selectedProj = 0;
  server.on("GET", "/agent-templates", json_reply(Json::parse(R"([{"id":3,"name":"Coder","role":"developer"}])")));
  enter("/add");
  auto asked = output();
  // The prompt is second to last because a blank line follows it.
  EXPECT_EQ(asked[asked.size() - 2], "Enter template number: ");
  EXPECT_EQ(m->pendingCmd, "add_select_template");
  // An empty answer does not close the question.
  enter("");  // an empty line keeps the question open
  EXPECT_EQ(m->pendingCmd, "add_select_template");
  enter("/help");
  // A pending question takes the next line even when it starts with a slash, so "/help" is read as
  // a template number and refused, which closes the question.
  EXPECT_EQ(output(), (std::vector<std::string>{"  > /help", "", "Invalid template number.", ""}));
  EXPECT_EQ(m->pendingCmd, "");
  // /clear empties the history; /quit closes nothing when no feed is open and quits.
  enter("/cls");
  // /cls empties the history outright, without even an echo.
  EXPECT_TRUE(m->lines.empty());
  Cmd quit = enter("/Q");
  ASSERT_TRUE(quit);
  // /Q quits case-insensitively, and its command gives the toolkit's QuitMsg.
  EXPECT_EQ(quit().type(), typeid(toolkit::QuitMsg));
}

TEST_F(Dashboard, OutputKeepsTheLast1000LinesAndShowsTheNewest) {
  ready(40, 10);
  // appendOutput takes a group of lines; each group here holds one.
  for (int i = 0; i < 1005; ++i) m->appendOutput({"line " + std::to_string(i)});
  ASSERT_EQ(m->lines.size(), 1000u);
  EXPECT_EQ(m->lines.front(), "line 5");
  EXPECT_TRUE(m->viewport.AtBottom());
  // The viewport follows the newest line while it is at the bottom.
  EXPECT_EQ(m->viewport.View().substr(m->viewport.View().rfind('\n') + 1), "line 1004");
  m->Update(KeyMsg{"pgup", "", false, false});
  EXPECT_FALSE(m->viewport.AtBottom());
  m->appendOutput({"newest"});
  // New output scrolls back to the bottom even after the user paged up.
  EXPECT_TRUE(m->viewport.AtBottom());
  // A window of fewer than 6 rows gets a viewport of one row.
  m->Update(toolkit::WindowSizeMsg{40, 4});
  // The viewport height never falls below one row.
  EXPECT_EQ(m->viewport.Height(), 1);
}

// ---- the screen -------------------------------------------------------------------------------------------------

TEST_F(Dashboard, ViewIsTheStatusBarOutputSpinnerAndInputBoxAtTwoSizes) {
  // Sized by hand instead of with ready, so that the viewport's content is reset too.
  m->Update(toolkit::WindowSizeMsg{60, 10});
  m->lines.clear();
  m->viewport.SetLines({});
  m->appendOutput({"  hello", "", "  world"});
  auto edge = [](int n) {
    std::string r;
    for (int k = 0; k < n; ++k) r += "─";
    return r;
  };
  // At 60 columns: the status bar, the output padded with blank rows, and a bordered input box.
  // The box is 2 columns of indent plus 2 corners plus 56 edges, the full width.
  const std::string narrow =
      " -- Offline                                   /help | /quit \n"
      "  hello\n"
      "\n"
      "  world\n"
      "\n"
      "\n"
      "  ╭" + edge(56) + "╮\n"
      "  │ > > Type a command or task...                          │\n"
      "  ╰" + edge(56) + "╯";
  EXPECT_EQ(go::StripANSI(m->View()), narrow);
  // Colours: the bar on its background, the placeholder dim, the border in its grey.
  std::string v = m->View();
  // The status bar starts in grey on a near-black background.
  EXPECT_EQ(v.rfind("\x1b[38;2;136;136;136;48;2;20;20;20m ", 0), 0u);
  EXPECT_NE(v.find("\x1b[38;2;255;68;68m-- Offline\x1b[0m"), std::string::npos);
  EXPECT_NE(v.find("\x1b[38;2;42;42;42m╭"), std::string::npos);

  // Wider, with a project, busy agents, a running task and typed text.
  m->Update(toolkit::WindowSizeMsg{80, 12});
  m->projects = {models::Project{3, "Bakery", "", "", "web", ""}};
  m->selectedProj = 0;
  m->connected = true;
  m->agents = {models::Agent{}, models::Agent{}, models::Agent{}};
  // Only the thinking agent counts as active in the status bar.
  m->agentStatuses = {{1, "idle"}, {2, "thinking"}, {3, "idle"}};
  m->startSpinner("Designer thinking...");
  // Started 65 seconds before the fixed clock, so the spinner shows 1m5s.
  m->spinStart = fixedNow() - std::chrono::seconds(65);
  m->Update(KeyMsg{"runes", "make it pink", false, false});
  // The spinner line sits directly above the input box, and the output gains the extra rows.
  const std::string wide =
      " >> Connected | Bakery | Agents: 1 active                         /help | /quit \n"
      "  hello\n"
      "\n"
      "  world\n"
      "\n"
      "\n"
      "\n"
      "\n"
      "  ⣾  Designer thinking... (1m5s)\n"
      "  ╭" + edge(76) + "╮\n"
      "  │ > > make it pink                                                           │\n"
      "  ╰" + edge(76) + "╯";
  EXPECT_EQ(go::StripANSI(m->View()), wide);
  // An active count is drawn in green.
  EXPECT_NE(m->View().find("\x1b[38;2;0;255;136mAgents: 1 active\x1b[0m"), std::string::npos);
  // Three idle agents: the count in the dim style.
  m->agentStatuses[2] = "idle";
  // With none active the bar counts all agents, here 3, in the dim style.
  EXPECT_NE(go::StripANSI(m->viewStatusBar()).find("| Agents: 3 "), std::string::npos);
  // A long typed line wraps inside the box, which grows.
  m->stopSpinner();
  m->Update(KeyMsg{"runes", std::string(100, 'x'), false, false});
  auto rows = go::StripANSI(m->View());
  // The 100 typed characters wrap inside the box, which grows until the view has 12 line breaks.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 12);
  // A window narrower than the bar's parts: the bar wraps at its set width, the help part still after a blank.
  m->Update(toolkit::WindowSizeMsg{30, 12});
  // At 30 columns the bar's parts no longer fit on one row, so it wraps but still ends with the
  // help part.
  std::string bar = go::StripANSI(m->viewStatusBar());
  EXPECT_NE(bar.find('\n'), std::string::npos) << bar;
  EXPECT_NE(bar.find("/help | /quit"), std::string::npos) << bar;
}

TEST(DashboardFormat, FieldAndUnixTime) {
  // Field labels are padded so that values start at column 15.
  EXPECT_EQ(go::StripANSI(formatField("Name", "Ada")), "  Name:        Ada");
  // Zero is shown as ten blanks rather than a clock time.
  EXPECT_EQ(formatUnixTime(0), "          ");
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char want[16];
  std::strftime(want, sizeof want, "%H:%M:%S", &tm);
  // The fraction of a second is dropped and the local clock time is shown as HH:MM:SS.
  EXPECT_EQ(formatUnixTime(static_cast<double>(t) + 0.9), want);
}

// ---- activity events --------------------------------------------------------------------------------------------

api::ActivityEvent event(std::string type, std::optional<int64_t> agent, std::string name, std::string message,
                         bool partial = false) {
  // A helper building an ActivityEvent; partial marks a streamed piece of a longer message.
  api::ActivityEvent e;
  e.Type = std::move(type);
  e.AgentID = agent;
  e.AgentName = std::move(name);
  e.Message = std::move(message);
  e.Partial = partial;
  return e;
}

TEST_F(Dashboard, EventsPrintStampedLinesAndMoveStatusesAndTheSpinner) {
  ready();
  m->agentStatuses = {{1, "idle"}, {2, "idle"}};
  m->startSpinner("Running task...");
  // Thinking sets the agent's status and renames a running spinner after the agent.
  m->handleWSEvent(event("agent_thinking", 1, "Ada", ""));
  EXPECT_EQ(m->agentStatuses[1], "thinking");
  EXPECT_EQ(m->spinMsg, "Ada thinking...");
  m->handleWSEvent(event("agent_tool", 1, "Ada", "Searching: cats"));
  EXPECT_EQ(m->spinMsg, "Ada using tool...");
  // An event without an agent prints only its message.
  m->handleWSEvent(event("agent_activity", std::nullopt, "", "wrote index.html"));
  // Partial pieces are only collected; nothing prints until the empty final event joins them into
  // "Hello there".
  for (const char* piece : {"Hel", "lo ", "there"}) m->handleWSEvent(event("agent_speaking", 2, "Bob", piece, true));
  EXPECT_EQ(m->agentStatuses[2], "speaking");
  m->handleWSEvent(event("agent_speaking", 2, "Bob", ""));
  // Pieces then a whole final text: the text alone.
  m->handleWSEvent(event("agent_speaking", 2, "Bob", "ignored", true));
  // After pieces, a non-empty final text replaces what was collected, so "ignored" never prints.
  m->handleWSEvent(event("agent_speaking", 2, "Bob", "Final words"));
  // Pieces without an agent share the key 0.
  m->handleWSEvent(event("agent_speaking", std::nullopt, "Sys", "a", true));
  m->handleWSEvent(event("agent_speaking", std::nullopt, "Sys", "b", true));
  m->handleWSEvent(event("agent_speaking", std::nullopt, "Sys", ""));
  m->handleWSEvent(event("clarification_needed", 1, "Ada", "which colour?"));
  // A request for clarification leaves the spinner running.
  EXPECT_TRUE(m->spinning);
  m->handleWSEvent(event("agent_idle", std::nullopt, "", ""));
  m->handleWSEvent(event("task_complete", std::nullopt, "", "5 of 5 agents finished."));
  // After agent_idle and task_complete the spinner is off and both agents are idle again.
  EXPECT_FALSE(m->spinning);
  EXPECT_EQ(m->agentStatuses[1], "idle");
  EXPECT_EQ(m->agentStatuses[2], "idle");
  EXPECT_EQ(output(), (std::vector<std::string>{
                          "  [14:05] >> Ada thinking...",
                          "  [14:05] ~~ Ada Searching: cats",
                          "  [14:05] wrote index.html",
                          "  [14:05] Bob >> Hello there",
                          "  [14:05] Bob >> Final words",
                          "  [14:05] Sys >> ab",
                          "",
                          "  [14:05] OK Task complete: 5 of 5 agents finished.",
                          "",
                      }));
  // The amber thinking line and the stamp's dim style.
  m->handleWSEvent(event("agent_thinking", 1, "Ada", ""));
  // The stamp uses the dim grey and the thinking line is amber.
  EXPECT_EQ(m->lines.back(), "\x1b[38;2;136;136;136m  [14:05]\x1b[0m \x1b[38;2;255;184;0m>> Ada thinking...\x1b[0m");
  m->lines.clear();
  // Design review and a host error both stop the spinner.
  m->startSpinner("x");
  m->handleWSEvent(event("design_approval_pending", std::nullopt, "", ""));
  // A pending design review sets the flag and stops the spinner, and prints a notice rather than a
  // stamped line.
  EXPECT_TRUE(m->designApprovalPending);
  EXPECT_FALSE(m->spinning);
  m->startSpinner("x");
  // A host error stops the spinner too and is printed with the stamp.
  m->handleWSEvent(event("error", std::nullopt, "", "No AI model is ready"));
  EXPECT_FALSE(m->spinning);
  EXPECT_EQ(output(), (std::vector<std::string>{"", "  ** DESIGN REVIEW -- Mockups ready for review.",
                                                "     Type /approve to approve or /reject <feedback> to request changes.", "",
                                                "  [14:05] !! Error: No AI model is ready"}));
}

TEST_F(Dashboard, AgentsAreListedByTheRankOfTheirRole) {
  auto agent = [](int64_t id, std::string role) {
    models::Agent a;
    a.id = id;
    a.name = "a" + std::to_string(id);
    a.role = std::move(role);
    return a;
  };
  // Given as astronaut, developer, manager; the unranked astronaut sorts last.
  m->agents = {agent(1, "astronaut"), agent(2, "developer"), agent(3, "manager")};
  auto sorted = m->sortedAgents();
  EXPECT_EQ(sorted[0].id, 3);
  EXPECT_EQ(sorted[1].id, 2);
  EXPECT_EQ(sorted[2].id, 1);
  // sortedAgents returns a sorted copy and leaves the model's list in its original order.
  EXPECT_EQ(m->agents[0].id, 1);  // the model's own list keeps its order
}

// ---- the feed and the error rule ----------------------------------------------------------------------------------

TEST_F(Dashboard, ALostFeedReconnectsOnceAndAReplacedFeedIsClosedQuietly) {
  ready();
  withProjects(Json::parse(R"([{"id":5,"name":"A"},{"id":6,"name":"B"}])"));
  server.on("GET", "/projects/5/agents", json_reply(Json::array()));
  server.on("GET", "/projects/6/agents", json_reply(Json::array()));
  // The first feed sends one event and then closes normally; the second is held open.
  server.on_ws("/ws/5", {.messages = {R"({"type":"agent_activity","message":"hi"})"}, .close_code = 1000});
  server.on_ws("/ws/6", {.messages = {}, .hold = true});
  m->selectedProj = 0;
  // The selection command loads the agents and dials /ws/5.
  for (auto& msg : runCmd(m->doSelectProject(0))) m->Update(msg);
  ASSERT_TRUE(m->connected);
  Feed first = m->ws;
  // The event, then the close: one reconnect line and a new dial.
  auto ev = runCmd(waitForWS(first));
  ASSERT_EQ(ev.size(), 1u);
  Cmd again = m->Update(ev[0]);
  auto closed = runCmd(again);
  ASSERT_EQ(closed.size(), 1u);
  Cmd redial = m->Update(closed[0]);
  ASSERT_TRUE(redial);
  // A lost feed counts one reconnect attempt out of 3 and dials again.
  EXPECT_EQ(m->reconnects, 1);
  auto out = output();
  EXPECT_EQ(out[out.size() - 2], "  [14:05] hi");
  EXPECT_EQ(out.back(), "  Connection lost -- reconnecting (1/3)...");
  for (auto& msg : runCmd(redial)) m->Update(msg);
  EXPECT_TRUE(m->connected);
  // A successful dial resets the reconnect count.
  EXPECT_EQ(m->reconnects, 0);
  output();
  // /select of another project closes this feed; its listener's last message is ignored.
  Feed old = m->ws;
  // Selecting another project closes the current feed before dialling the new one.
  Cmd sel = enter("/select 6");
  auto oldEnd = runCmd(waitForWS(old));
  ASSERT_EQ(oldEnd.size(), 1u);
  // The closed old feed's last message gives no command and prints no error, since that feed is no
  // longer the model's.
  EXPECT_FALSE(m->Update(oldEnd[0]));
  for (auto& msg : runCmd(sel)) m->Update(msg);
  EXPECT_TRUE(m->connected);
  auto shown = output();
  for (const auto& l : shown) EXPECT_EQ(l.find("Error"), std::string::npos) << l;
  // A feed the user replaced is not counted as lost.
  EXPECT_EQ(m->reconnects, 0);
  m->closeFeed();
}

TEST_F(Dashboard, EventsQueuedBehindTheFirstComeInOneMessageInTheirOrder) {
  ready();
  withProjects(Json::parse(R"([{"id":5,"name":"A"}])"));
  server.on("GET", "/projects/5/agents", json_reply(Json::array()));
  std::vector<std::string> sent;
  for (int i = 1; i <= 5; ++i) sent.push_back(R"({"type":"agent_activity","message":"step )" + std::to_string(i) + R"("})");
  sent.push_back(R"({"type":"task_complete","message":"all five"})");
  // Five activities and a task_complete, then a normal close.
  server.on_ws("/ws/5", {.messages = sent, .close_code = 1000});
  m->selectedProj = 0;
  for (auto& msg : runCmd(m->doSelectProject(0))) m->Update(msg);
  ASSERT_TRUE(m->connected);
  // Waits until the reader has finished, so every event is queued before listening.
  ASSERT_TRUE(m->ws->WaitDone(std::chrono::seconds(60)));  // every event is queued by now
  output();
  auto got = runCmd(waitForWS(m->ws));
  ASSERT_EQ(got.size(), 1u);
  // One message carries the first event, and the other five ride along in more, in the order they
  // were sent.
  const auto* ev = std::any_cast<wsEventMsg>(&got[0]);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->event.Message, "step 1");
  ASSERT_EQ(ev->more.size(), 5u);
  EXPECT_EQ(ev->more.back().Type, "task_complete");
  // The returned command listens again.
  Cmd next = m->Update(got[0]);
  auto out = output();
  const std::vector<std::string> expected = {"  [14:05] step 1", "  [14:05] step 2", "  [14:05] step 3",
                                             "  [14:05] step 4", "  [14:05] step 5"};
  ASSERT_GE(out.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + 5), expected);
  // Index 5 is the blank line printed before the completion line.
  EXPECT_EQ(out[6], "  [14:05] OK Task complete: all five");
  // The feed has ended with nothing left: the next listener reports the close.
  auto end = runCmd(next);
  ASSERT_EQ(end.size(), 1u);
  // With the queue empty and the feed closed, the listener gives an errMsg.
  EXPECT_NE(std::any_cast<errMsg>(&end[0]), nullptr);
  m->closeFeed();
}

TEST_F(Dashboard, AFailedDialIsShownAndNotRetried) {
  ready();
  withProjects(Json::parse(R"([{"id":5,"name":"A"}])"));
  m->selectedProj = 0;
  // Replaces the dialer with one that always fails, so no socket is opened.
  m->dial = [](const std::string&, int64_t) -> Result<Feed> { return qov::Error("websocket dial: refused"); };
  auto msgs = runCmd(connectWS(m->dial, m->cfg.WSURL(), 5));
  ASSERT_EQ(msgs.size(), 1u);
  // A failed dial returns no command, so nothing is retried.
  EXPECT_FALSE(m->Update(msgs[0]));
  EXPECT_EQ(output(), std::vector<std::string>{"  !! Error: websocket dial: refused"});
  enter("a task");
  // The model stays disconnected, so tasks are still refused.
  EXPECT_EQ(output()[2], "  Not connected. Select a project first (/projects, /select <id>).");
}

}  // namespace
}  // namespace qov::tui
