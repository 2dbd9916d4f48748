/*
 * Supplies the two tables that cmd/groups.h declares, each held in a function-local static. Each
 * table is built once, on the first call, and shared by every later call. The help groups are a
 * fixed array seen through a span, and the command rows are a vector returned by const reference.
 * Callers get read-only access, and later calls neither copy nor rebuild anything.
 */
#include "cmd/groups.h"

namespace qov::cmd {

std::span<const HelpGroup> helpGroups() {
  // A constexpr array of string_view pairs lives in static storage, so the span returned below and
  // every id and title in it stay valid for the whole run.
  static constexpr HelpGroup kHelpGroups[] = {
      {"start", "Start here:"},
      {"make", "Make and build:"},
      {"share", "Share and grow:"},
      {"system", "Qov itself:"},
  };
  return kHelpGroups;
}

const std::vector<CommandGroup>& commandGroups() {
  // Each id in a row must be one of the helpGroups ids (start, make, share, system), kOther or
  // kHidden. A row lists every root command its function adds: for example,
  // addWorkspaceToolCommands adds git and preview under make and safe-edit under system.
  static const std::vector<CommandGroup> kRootCommands = {
      {addChatCommand, {{"chat", "start"}}},
      {addVersionCommand, {{"version", "start"}}},
      {addTuiCommand, {{"tui", "system"}}},
      {addCompletionCommand, {{"completion", "system"}, {"__complete", kHidden}}},
      {addServerCommands, {{"server", "system"}}},
      {addUpdateCommands, {{"update", kOther}, {"updates", "start"}}},
      {addReadyCommand, {{"ready", "start"}}},
      {addSetupCommand, {{"setup", "start"}}},
      {addWebCommand, {{"web", "start"}}},
      {addAskCommand, {{"ask", "make"}}},
      {addAssistantCommands, {{"assistant", "system"}}},
      {addApprovalsCommands, {{"approvals", "system"}}},
      {addReadinessCommand, {{"readiness", "system"}}},
      {addCorvelCommand, {{"corvel", "system"}}},
      {addPipelineCommands, {{"pipeline", "make"}}},
      {addKeysCommands, {{"keys", "start"}}},
      {addUICommand, {{"ui", "system"}}},
      {addRuntimeCommands, {{"runtime", "system"}}},
      {addProjectsCommands, {{"projects", "make"}}},
      {addAgentsCommands, {{"agents", "make"}}},
      {addTeamCommands, {{"team", "make"}}},
      {addTaskCommands, {{"task", "make"}, {"quickstart", "make"}}},
      {addSkillsCommands, {{"skills", "system"}}},
      {addConfigCommands, {{"config", "system"}}},
      {addAuthCommands, {{"auth", kHidden}}},
      {addConsentCommands, {{"consent", "system"}}},
      {registerFeedback, {{"feedback", "share"}}},
      {addGalleryCommands, {{"gallery", "share"}}},
      {registerCampaigns, {{"campaigns", "share"}}},
      {registerCost, {{"cost", "system"}}},
      {registerMarketing, {{"marketing", "share"}}},
      {registerWorkflow, {{"workflow", "system"}}},
      {registerAnalytics, {{"analytics", "share"}}},
      {addTodosCommands, {{"todos", "make"}}},
      {addKanbanCommands, {{"kanban", "make"}}},
      {addWorkspaceToolCommands, {{"git", "make"}, {"preview", "make"}, {"safe-edit", "system"}}},
      {addCheckCommands, {{"test", "make"}, {"submit-check", "share"}}},
      {addWorkerCommands, {{"worker", "system"}}},
      {addDeployCommands, {{"deploy", "make"}}},
      {addPlatformsCommands, {{"platforms", "share"}}},
      {addOllamaCommands, {{"ollama", "start"}}},
      {registerGame, {{"game", "make"}}},
  };
  return kRootCommands;
}

}  // namespace qov::cmd
