// The command groups of the root, listed once: each row names the function that adds a group's commands to the root
// and the help group of every root command that function adds. NewRootCommand (cmd/root.cpp) calls the functions
// in the table's order; groupCommands gives each root command its help group from the same table.
//
// To add a command group: declare its function below and add one row to kRootCommands in cmd/groups.cpp, e.g.
//
//     {addProjectsCommands, {{"projects", "make"}}},
//     {registerUpdates, {{"updates", "start"}}},
//     {addAuthCommands, {{"auth", kHidden}}},
//
// A command that stands in no help group (the parser lists it under "Additional Commands") says so with kOther.
// tests/cmd/groups_test.cpp checks that the table and the built tree agree and that every root command has a short
// help.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace qov::cmd {

class Command;

void addVersionCommand(Command& root);     // cmd/version.cpp
void addTuiCommand(Command& root);         // cmd/tui.cpp
void addCompletionCommand(Command& root);  // cmd/completion.cpp
void addServerCommands(Command& root);     // cmd/server.cpp
void addUpdateCommands(Command& root);     // cmd/update.cpp
void addChatCommand(Command& root);        // cmd/chat.cpp
void addReadyCommand(Command& root);       // cmd/ready.cpp
void addReadinessCommand(Command& root);   // cmd/assistant.cpp
void addSetupCommand(Command& root);       // cmd/setup.cpp
void addWebCommand(Command& root);         // cmd/web.cpp
void addAskCommand(Command& root);         // cmd/ask.cpp
void addAssistantCommands(Command& root);  // cmd/assistant.cpp
void addApprovalsCommands(Command& root);  // cmd/assistant.cpp
void addCorvelCommand(Command& root);      // cmd/corvel.cpp
void addPipelineCommands(Command& root);   // cmd/pipeline.cpp
void addKeysCommands(Command& root);       // cmd/pipeline.cpp
void addUICommand(Command& root);          // cmd/pipeline.cpp
void addRuntimeCommands(Command& root);    // cmd/runtime.cpp
void addProjectsCommands(Command& root);   // cmd/projects.cpp (+ cmd/project_axes.cpp)
void addAgentsCommands(Command& root);     // cmd/agents.cpp
void addTeamCommands(Command& root);       // cmd/team.cpp
void addTaskCommands(Command& root);       // cmd/task.cpp
void addSkillsCommands(Command& root);     // cmd/skills.cpp
void addConfigCommands(Command& root);     // cmd/config.cpp
void addAuthCommands(Command& root);       // cmd/auth.cpp
void addConsentCommands(Command& root);    // cmd/consent.cpp
void registerFeedback(Command& root);      // cmd/feedback.cpp
void addGalleryCommands(Command& root);    // cmd/gallery.cpp
void registerCampaigns(Command& root);     // cmd/updates.cpp
void registerCost(Command& root);          // cmd/updates.cpp
void registerMarketing(Command& root);     // cmd/updates.cpp
void registerWorkflow(Command& root);      // cmd/updates.cpp
void registerAnalytics(Command& root);     // cmd/analytics.cpp
void addTodosCommands(Command& root);      // cmd/todos.cpp
void addWorkspaceToolCommands(Command& root);  // cmd/workspace_tools.cpp
void addCheckCommands(Command& root);      // cmd/checks.cpp
void addKanbanCommands(Command& root);     // cmd/kanban.cpp
void addWorkerCommands(Command& root);     // cmd/workers.cpp
void addDeployCommands(Command& root);     // cmd/deploy.cpp
void addPlatformsCommands(Command& root);  // cmd/platforms.cpp
void addOllamaCommands(Command& root);     // cmd/ollama.cpp
void registerGame(Command& root);          // cmd/game.cpp

// A help group of the root, in the order the root's help shows them.
struct HelpGroup {
  std::string_view id;
  std::string_view title;
};
std::span<const HelpGroup> helpGroups();

// Group ids with a meaning of their own: kOther leaves the command out of every group; kHidden hides it from help.
inline constexpr std::string_view kOther = "-";
inline constexpr std::string_view kHidden = "hidden";

// One root command and the help group it stands in (a HelpGroup id, kOther or kHidden).
struct RootCommand {
  std::string_view name;
  std::string_view group;
};

// One row: the function that adds commands to the root, and the root commands it adds.
struct CommandGroup {
  void (*add)(Command& root);
  std::vector<RootCommand> commands;
};
const std::vector<CommandGroup>& commandGroups();

}  // namespace qov::cmd
