/*
 * Maps slash-command words and their aliases to the Model's handlers, routes an answer of a
 * running dialog to its handler by the prefix of the pending marker, and builds the fixed help,
 * banner and no-project texts. Handlers that return only Lines become an Output through its
 * implicit constructor; those that return Output can also give a command for the loop. routeEnter
 * calls these two dispatchers and then appends the resulting lines with a trailing empty line.
 */
#include <string>
#include <vector>

#include "internal/tui/app.h"
#include "internal/tui/styles.h"
#include "internal/tui/toolkit/text.h"

namespace qov::tui {

namespace {

// Joins with single spaces: {"add", "a.md"} gives "add a.md", and no arguments give "".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

// rfind from position 0 can only match at the start, so this is a prefix test.
bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

}  // namespace

// word arrives lower-cased from parseCommand; the first matching word wins, and each alias maps to
// the same handler as its full form.
Output Model::executeCommand(const std::string& word, const std::vector<std::string>& args) {
  const std::string& w = word;
  if (w == "help" || w == "h" || w == "?") return formatHelp();
  if (w == "projects" || w == "p") return cmdProjects();
  if (w == "select" || w == "s") return cmdSelect(args);
  if (w == "new") return cmdNewProject(args);
  if (w == "delete" || w == "del" || w == "rm") return cmdDelete(args);
  if (w == "agents" || w == "team") return cmdAgents();
  if (w == "agent") return cmdAgentDetail(args);
  if (w == "add") return cmdAdd();
  if (w == "edit") return cmdEdit(args);
  if (w == "templates") return cmdTemplates();
  if (w == "template") return cmdTemplate(args);
  if (w == "keys") return cmdKeys(args);
  if (w == "status") return cmdStatus();
  if (w == "deploy") return cmdDeploy(args);
  if (w == "deploy-settings") return cmdDeploySettings(args);
  if (w == "deploy-credentials") return cmdDeployCredentials(args);
  if (w == "quickstart" || w == "qs") return cmdQuickStart(args);
  if (w == "approve") return cmdApproveDesigns();
  if (w == "reject") return cmdRejectDesigns(args);
  if (w == "runtime" || w == "rt") return cmdRuntime(args);
  if (w == "audit") return cmdAudit();
  if (w == "memory") return cmdMemory();
  if (w == "project-notes" || w == "pmemory") return cmdProjectNotes();
  if (w == "lessons") return cmdLessons();
  if (w == "messages" || w == "msgs") return cmdMessages();
  if (w == "gate") return cmdGate(args);
  // These two handlers take their arguments as one space-joined string rather than a list.
  if (w == "intelligence" || w == "intel") return cmdIntelligence(joined(args));
  if (w == "docs") return cmdDocs(joined(args));
  if (w == "notifications" || w == "notify" || w == "notif") return cmdNotifications(args);
  // Empties both the buffer and, once it exists, the viewport; Output::None means no trailing
  // empty line is printed afterwards.
  if (w == "clear" || w == "cls") {
    lines.clear();
    if (ready) viewport.SetLines({});
    return Output::None();
  }
  if (w == "quit" || w == "exit" || w == "q") {
    // The feed is closed before the quit command is handed to the loop.
    if (ws) ws->Close();
    Output o;
    o.cmd = toolkit::Quit();
    return o;
  }
  // The word is echoed back as typed after lower-casing, followed by the hint.
  return Lines{S().error.Render("Unknown command: /" + w) + S().dim.Render("  Type /help for available commands.")};
}

Output Model::handlePendingInput(const std::string& line) {
  // The marker is copied and cleared first, so a handler that sets pendingCmd again starts the
  // next step, and one that does not ends the dialog; an unknown marker just ends it.
  const std::string marker = pendingCmd;
  pendingCmd.clear();
  if (marker == "add_select_template") return handleAddTemplate(line);
  if (startsWith(marker, "delete_agent_")) return handleDeleteAgent(marker, line);
  if (startsWith(marker, "delete_project_")) return handleDeleteProject(marker, line);
  if (startsWith(marker, "edit_")) return handleEditStep(line);
  if (startsWith(marker, "qs_")) return handleQuickStartPending(marker, line);
  // Deploy settings and credential steps share one handler, which receives the full marker.
  if (startsWith(marker, "deploy_") || startsWith(marker, "cred_")) return handleDeployPending(marker, line);
  return Output::None();
}

namespace {

void group(Lines& out, const std::string& title) { out.push_back(S().section.Render(title)); }
// Pads the command to 30 columns so that the descriptions line up.
void row(Lines& out, const std::string& cmd, const std::string& desc) {
  out.push_back("  " + S().accent.Render(toolkit::PadRight(cmd, 30)) + " " + S().dim.Render(desc));
}
void text(Lines& out, const std::string& t) { out.push_back("  " + S().dim.Render(t)); }

}  // namespace

Lines formatHelp() {
  // Starts with an empty line that separates the help from what was printed before it.
  Lines o{""};
  group(o, "Tasks");
  text(o, "Just type naturally to send a task to your team");
  text(o, "\"Build a todo app with dark theme\"");
  o.push_back("");
  group(o, "Navigation");
  row(o, "/projects", "List all projects");
  row(o, "/select <id>", "Select a project");
  row(o, "/new <name> [type] [fw] [path]", "Create a project");
  row(o, "/delete project <id>", "Delete a project");
  o.push_back("");
  group(o, "Agents & Teams");
  row(o, "/agents", "List agents in current project");
  row(o, "/agent <id>", "Show agent details");
  row(o, "/add", "Add agent from template");
  row(o, "/edit <id>", "Edit agent settings");
  row(o, "/delete <id>", "Delete an agent");
  o.push_back("");
  group(o, "Team Templates");
  row(o, "/templates", "List team templates by category");
  row(o, "/template <id>", "Show template details & workflow");
  row(o, "/template use <id>", "Apply template to current project");
  o.push_back("");
  group(o, "API Keys & Ollama");
  row(o, "/keys", "Show API key status");
  row(o, "/keys set openai <key>", "Set OpenAI key");
  row(o, "/keys set claude <key>", "Set Claude key");
  row(o, "/status", "System status + Ollama models");
  o.push_back("");
  group(o, "Deploy & Distribution");
  text(o, "Channels: GitHub Pages, Email, TestFlight, Vercel");
  o.push_back("");
  row(o, "/deploy", "Show deploy channel status");
  row(o, "/deploy <channel>", "Deploy now (github/email/testflight/vercel)");
  row(o, "/deploy-settings <channel>", "Configure project deploy settings");
  row(o, "/deploy-credentials", "Manage user credentials");
  o.push_back("");
  group(o, "Quickstart");
  row(o, "/quickstart", "Zero-config project (interactive)");
  row(o, "/quickstart <prompt>", "Create project from prompt directly");
  o.push_back("");
  group(o, "Runtime & Gates");
  row(o, "/runtime", "Runtime dashboard overview");
  row(o, "/audit", "Show audit trail entries");
  row(o, "/memory", "Show shared memory snapshot");
  row(o, "/lessons", "Show learned lessons from past runs");
  row(o, "/messages", "Show agent-to-agent messages");
  row(o, "/gate approve <id>", "Approve a pending gate request");
  row(o, "/gate reject <id> <reason>", "Reject a pending gate request");
  o.push_back("");
  group(o, "Intelligence");
  row(o, "/intelligence", "Intelligence layer status");
  row(o, "/intelligence training", "Training pipeline stats");
  row(o, "/intelligence models", "Fine-tuned models list");
  row(o, "/docs", "List project documents (RAG)");
  row(o, "/docs add <file> <text>", "Upload a reference document");
  o.push_back("");
  group(o, "Design Review");
  row(o, "/approve", "Approve design mockups");
  row(o, "/reject <feedback>", "Reject designs with feedback");
  o.push_back("");
  group(o, "Notifications");
  row(o, "/notify", "Show notification settings");
  row(o, "/notify level <all|errors|silent>", "Set notification level");
  row(o, "/notify sound <on|off>", "Toggle sound");
  row(o, "/notify push <topic>", "Enable phone push (ntfy.sh)");
  row(o, "/notify push off", "Disable phone push");
  row(o, "/notify test", "Send test notification");
  o.push_back("");
  group(o, "General");
  row(o, "/help", "Show this help");
  row(o, "/clear", "Clear output");
  row(o, "/quit", "Exit");
  o.push_back("");
  group(o, "Quick Start Guide");
  text(o, "1. /select 1               Select a project");
  text(o, "2. /templates               Browse team templates");
  text(o, "3. /template use 5          Apply a template");
  text(o, "4. /keys set openai sk-...  Set your API key");
  text(o, "5. Build a login screen     Send your first task");
  // The one empty line after the guide is the one every command's output ends with.
  return o;
}

Lines formatBanner() {
  Lines o{""};
  const auto& l = BannerLetters();
  for (size_t i = 0; i < l.size(); ++i) {
    std::string line = "  " + Colored("#00FF88", l[i]);
    // Extra text is added only to the second row of the banner letters.
    if (i == 1) line += "   " + Colored("#888888", "v1.0.0");
    o.push_back(line);
  }
  o.push_back("");
  o.push_back("  " + S().dim.Render("Build anything with AI agents.") + "  " + S().dim.Render("Type /help for commands."));
  o.push_back("");
  return o;
}

Lines formatNoProject() {
  Lines o{""};
  o.push_back("  " + Colored("#888888", "No project selected.", true) + " " + S().dim.Render("Available commands:"));
  o.push_back("");
  auto r = [&](const std::string& c, const std::string& d) {
    // Pads commands to 16 columns, narrower than the help's 30, to fit the shorter list.
    o.push_back("  " + S().accent.Render(toolkit::PadRight(c, 16)) + "  " + S().dim.Render(d));
  };
  r("/projects", "List all projects");
  r("/new <name>", "Create new project");
  r("/quickstart", "Zero-config project creation");
  r("/help", "Show all commands");
  o.push_back("");
  return o;
}

}  // namespace qov::tui
