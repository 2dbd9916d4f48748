// `qov team`: the teams of a project: list, create, add a member, and reset to the project's template team.
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/thin.h"
#include "internal/api/agents.h"
#include "internal/models/models.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

namespace {

constexpr const char* kTeamLong =
    "A team groups agents so that they can work together on tasks. When a task is sent, all agents of the active\n"
    "team work on it in their defined execution order.\n"
    "\n"
    "Subcommands:\n"
    "  list        List the teams of a project\n"
    "  create      Create a team in a project\n"
    "  add-member  Add an agent to a team\n"
    "\n"
    "Examples:\n"
    "  qov team list --project 1\n"
    "  qov team create \"Frontend Squad\" --project 1\n"
    "  qov team add-member --team 2 --agent 5";

constexpr const char* kResetLong =
    "Delete all agents of the project and create them again from the default team template that matches the\n"
    "project's type and framework.\n"
    "\n"
    "Examples:\n"
    "  qov team reset --project 1\n"
    "  qov team reset -p 1";

// Reads the inherited --project; 0, whether unset or given, is refused through in.refuse, so no
// request is made and the sentence is not wrapped with the row's fails text.
Result<int64_t> requireTeamProject(thin::Input& in) {
  const int64_t project = in.number64("project");
  if (project == 0) return in.refuse("--project is required");
  return project;
}

}  // namespace

void addTeamCommands(Command& root) {
  // The group itself has no run step; its work is done by the thin rows added below.
  Command& team = root.add({.use = "team", .short_help = "Manage teams within a project", .long_help = kTeamLong});
  // A persistent flag, so every subcommand accepts --project or -p, including add-member, which
  // does not read it.
  team.add_persistent_flag(flags::Int64("project", "Project ID").Short("p"));
  // The rows are added in this order: list, create, add-member, reset.
  thin::add(team,
            {
                thin::Row<std::vector<models::Team>>{
                    .use = "list",
                    .short_help = "List teams in a project",
                    .long_help = "List all teams in a project with their IDs and names.\n\nExample:\n"
                                 "  qov team list --project 1",
                    .call = [](thin::Input& in) -> Result<std::vector<models::Team>> {
                      // A refused project is returned as it is; in.call assembles the
                      // configuration and client, and wraps only a failed request with the row's
                      // sentence.
                      auto project = requireTeamProject(in);
                      if (!project) return project.error();
                      return in.call(api::ListTeams, *project);
                    },
                    .fails = "failed to list teams: %w",
                    .print =
                        [](thin::Input&, const std::vector<models::Team>& teams) {
                          // An empty list prints a message instead of an empty table.
                          if (teams.empty()) {
                            go::Printf("No teams found.\n");
                            return;
                          }
                          // The ID column is left-aligned at six characters, matching the dashes
                          // on the next line.
                          go::Printf("%-6s  %s\n", "ID", "NAME");
                          go::Printf("------  ----\n");
                          for (const auto& t : teams) go::Printf("%-6d  %s\n", t.id, t.name);
                        },
                },
                thin::Row<models::Team>{
                    .use = "create <name>",
                    .short_help = "Create a new team in a project",
                    .long_help = "Create a new team in a project. Add agents to it afterwards with qov team add-member.\n"
                                 "\nExamples:\n  qov team create \"Frontend Squad\" --project 1\n"
                                 "  qov team create Reviewers -p 2",
                    .args = ExactArgs(1),
                    .call = [](thin::Input& in) -> Result<models::Team> {
                      auto project = requireTeamProject(in);
                      if (!project) return project.error();
                      // ExactArgs(1) ensures argument 0 exists; a name with spaces must be quoted
                      // to stay one argument.
                      return in.call(api::CreateTeam, *project, in.arg(0));
                    },
                    .fails = "failed to create team: %w",
                    .print = [](thin::Input&, const models::Team& t) { go::Printf("Team created: [%d] %s\n", t.id, t.name); },
                },
                thin::Row<void>{
                    .use = "add-member",
                    .short_help = "Add an agent to a team",
                    .long_help = "Add an existing agent to a team.\nFind agent ids with qov agents list and team ids "
                                 "with qov team list.\n\nExamples:\n  qov team add-member --team 2 --agent 5\n"
                                 "  qov team add-member --team 2 --agent 6",
                    .flags = {flags::Int64("team", "Team ID"), flags::Int64("agent", "Agent instance ID")},
                    .call = [](thin::Input& in) -> Status {
                      // Both ids are required and 0 counts as missing; the check runs before any
                      // client is built.
                      if (in.number64("team") == 0 || in.number64("agent") == 0) {
                        return in.refuse("--team and --agent are required");
                      }
                      // Team comes before agent in the call.
                      return in.call(api::AddTeamMember, in.number64("team"), in.number64("agent"));
                    },
                    .fails = "failed to add member: %w",
                    .print =
                        [](thin::Input& in) {
                          // A void row gives the printer no result, so the ids are read again from
                          // the flags.
                          go::Printf("Agent %d added to team %d.\n", in.number64("agent"), in.number64("team"));
                        },
                },
                thin::Row<models::ResetTeamResponse>{
                    .use = "reset",
                    .short_help = "Reset team to default template based on project type",
                    .long_help = kResetLong,
                    .call = [](thin::Input& in) -> Result<models::ResetTeamResponse> {
                      auto project = requireTeamProject(in);
                      if (!project) return project.error();
                      // The server deletes and recreates the agents; the answer names the template
                      // used and lists the new agents.
                      return in.call(api::ResetTeam, *project);
                    },
                    .fails = "failed to reset team: %w",
                    .print =
                        [](thin::Input&, const models::ResetTeamResponse& r) {
                          go::Printf("Team reset to template: %s (id=%d)\n", r.team_template_name, r.team_template_id);
                          // The size is cast to int64_t to fit the %d conversion.
                          go::Printf("Created %d agents:\n", static_cast<int64_t>(r.agents.size()));
                          for (const auto& a : r.agents) go::Printf("  [%d] %s (%s)\n", a.id, a.name, a.role);
                        },
                },
            });
}

}  // namespace qov::cmd
