// The dashboard: one Model over one project of the local server, driven by the toolkit's message loop. It checks
// the server, loads the projects and selects the first, follows the selected project's activity feed, sends a
// typed line to the project's agents as a task, and runs the slash commands (commands.cpp and its neighbours).
//
// The model changes on the loop's thread only. Commands that reach the server off the loop capture what they need
// when they are made and give back one message each; slash commands call the server on the loop's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/api/client.h"
#include "internal/api/stream.h"
#include "internal/config/config.h"
#include "internal/models/models.h"
#include "internal/tui/toolkit/program.h"
#include "internal/tui/toolkit/widgets.h"
#include "lib/error.h"

namespace qov::tui {

using toolkit::Cmd;
using toolkit::Msg;
using Lines = std::vector<std::string>;
using Feed = std::shared_ptr<api::WSClient>;

// ---- the loop's own messages --------------------------------------------------------------------------------------
struct tickMsg {};
struct pingOKMsg {};
struct errMsg {
  qov::Error err;
  Feed from;  // the feed client whose listener gave it, when it came from one
};
struct projectsLoadedMsg {
  std::vector<models::Project> projects;
};
struct agentsLoadedMsg {
  std::vector<models::Agent> agents;
};
struct wsConnectedMsg {
  Feed client;
  int64_t project_id = 0;
};
struct wsEventMsg {
  api::ActivityEvent event;
  Feed from;
  // Events already waiting behind `event` when the listener took it, oldest first: handled with it, in order, so
  // that a flood of events costs one hand-over to the loop per batch rather than per event.
  std::vector<api::ActivityEvent> more;
};
struct quickStartTaskMsg {
  std::string prompt;
  int64_t project_id = 0;  // the project the quick start created: the prompt goes on its feed only
};

// What a slash command or a dialog step gives: the lines to print (none: print nothing) and a command.
struct Output {
  std::optional<Lines> lines;
  Cmd cmd;
  Output() = default;
  Output(Lines l) : lines(std::move(l)) {}  // NOLINT: a handler returns its lines
  Output(Lines l, Cmd c) : lines(std::move(l)), cmd(std::move(c)) {}
  static Output None() { return Output(); }
};

class Model : public toolkit::Model {
 public:
  // The clock of time stamps and the spinner's elapsed time; the feed dialer (tests replace both).
  using Now = std::function<std::chrono::system_clock::time_point()>;
  using Dialer = std::function<Result<Feed>(const std::string& wsBase, int64_t projectId)>;

  explicit Model(config::Config cfg);
  static Model New(config::Config cfg) { return Model(std::move(cfg)); }

  Cmd Init() override;
  Cmd Update(const Msg& msg) override;
  std::string View() const override;

  Cmd updateKeys(const toolkit::KeyMsg& key);
  void appendOutput(const Lines& lines);
  Cmd doSelectProject(int index);

  // The screen's parts (view.cpp).
  std::string viewStatusBar() const;

  // Activity events (events.cpp).
  void handleWSEvent(const api::ActivityEvent& e);
  std::vector<models::Agent> sortedAgents() const;

  // Dispatch (commands.cpp).
  Output executeCommand(const std::string& word, const std::vector<std::string>& args);
  Output handlePendingInput(const std::string& line);

  // Projects and agents (projects.cpp).
  Lines cmdProjects();
  Output cmdSelect(const std::vector<std::string>& args);
  Lines cmdNewProject(const std::vector<std::string>& args);
  Lines cmdDelete(const std::vector<std::string>& args);
  Lines handleDeleteProject(const std::string& marker, const std::string& line);
  Lines cmdAgents();
  Lines cmdAgentDetail(const std::vector<std::string>& args);
  Lines cmdAdd();
  Lines handleAddTemplate(const std::string& line);
  Lines handleDeleteAgent(const std::string& marker, const std::string& line);
  Lines cmdEdit(const std::vector<std::string>& args);
  Lines handleEditStep(const std::string& value);

  // Keys and status (status.cpp).
  Lines cmdKeys(const std::vector<std::string>& args);
  Lines cmdStatus();

  // Team templates (templates.cpp).
  Lines cmdTemplates();
  Lines cmdTemplate(const std::vector<std::string>& args);

  // Deploy (deploy.cpp).
  Lines cmdDeploy(const std::vector<std::string>& args);
  Lines cmdDeploySettings(const std::vector<std::string>& args);
  Lines cmdDeployCredentials(const std::vector<std::string>& args);
  Lines handleDeployPending(const std::string& step, const std::string& line);

  // Quick start and design approval (quickstart.cpp).
  Output cmdQuickStart(const std::vector<std::string>& args);
  Output handleQuickStartPending(const std::string& step, const std::string& line);
  // Takes its texts by value: the dialog's answers it is given are emptied on the way.
  Output executeQuickStart(std::string prompt, std::string target,
                           std::optional<std::map<std::string, std::string>> targetConfig);
  Lines cmdApproveDesigns();
  Lines cmdRejectDesigns(const std::vector<std::string>& args);

  // Runtime views (runtime.cpp).
  Lines cmdRuntime(const std::vector<std::string>& args);
  Lines cmdRuntimeDashboard();
  Lines cmdAudit();
  Lines cmdMemory();
  Lines cmdProjectNotes();
  Lines cmdLessons();
  Lines cmdMessages();
  Lines cmdGate(const std::vector<std::string>& args);
  Lines cmdGateStatus();

  // Intelligence, documents and notifications (intelligence.cpp).
  Lines cmdIntelligence(const std::string& arg);
  Lines cmdDocs(const std::string& arg);
  Lines cmdNotifications(const std::vector<std::string>& args);
  Lines cmdNotificationsShow();

  // ---- state (the fields of the dashboard; public for the views and the tests) -------------------------------
  config::Config cfg;
  api::Client client;
  int width = 0, height = 0;
  toolkit::Viewport viewport;
  Lines lines;
  toolkit::TextInput input;
  toolkit::Spinner spinner;
  bool spinning = false;
  std::string spinMsg;
  std::chrono::system_clock::time_point spinStart{};
  std::vector<models::Project> projects;
  int selectedProj = -1;
  std::vector<models::Agent> agents;
  std::map<int64_t, std::string> agentStatuses;
  std::vector<models::AgentTemplate> templates;
  Feed ws;
  bool connected = false;
  std::map<int64_t, std::string> streamingBuf;
  bool loading = true;
  int reconnects = 0;
  std::string pendingCmd;
  std::optional<models::Agent> editAgent;
  std::string editStep;
  std::map<std::string, std::string> editValues;
  std::map<std::string, std::string> deployValues;
  bool designApprovalPending = false;
  bool ready = false;

  Now now;
  Dialer dial;

  // The selected project, or nothing when the index is outside the list.
  const models::Project* selected() const;
  // "HH:MM" of now.
  std::string clock() const;
  Cmd startSpinner(const std::string& text);
  void stopSpinner();
  void updateSpinnerMsg(const std::string& text);
  // Closes and forgets the open feed.
  void closeFeed();
  // Hides what is typed while a secret is being entered.
  void updateEcho();

 private:
  Cmd onError(const errMsg& e);
  Cmd routeEnter();
};

// Commands of the loop, each capturing its arguments.
Cmd checkServer(const api::Client& c);
Cmd loadProjects(const api::Client& c);
Cmd loadAgents(const api::Client& c, int64_t projectId);
Cmd connectWS(const Model::Dialer& dial, const std::string& wsBase, int64_t projectId);
// The listener: the next event of the feed with those already queued behind it (at most kEventsPerMsg in all), or
// "WebSocket closed" once the feed has ended and nothing is left.
inline constexpr size_t kEventsPerMsg = 256;
Cmd waitForWS(const Feed& client);
Cmd tick();

// Splits a slash line (without its "/") into the lower-cased command word and the arguments.
std::pair<std::string, std::vector<std::string>> parseCommand(const std::string& text);

// Fixed texts (commands.cpp).
Lines formatHelp();
Lines formatBanner();
Lines formatNoProject();

// Formatters shared by several commands.
Lines formatProjectList(const std::vector<models::Project>& projects);
Lines formatAgentList(const std::vector<models::Agent>& agents, const std::map<int64_t, std::string>& statuses);

// The line's echo: the line itself, or with its secret masked (a /keys set line, a secret dialog step).
std::string echoText(const std::string& line, const std::string& pendingCmd);
// Whether the dialog step takes a secret.
bool isSecretStep(const std::string& step);
// The mask shown in place of a secret.
inline constexpr const char* kMask = "********";

// Runs the dashboard until the user quits.
Status Run(const config::Config& cfg);

}  // namespace qov::tui
