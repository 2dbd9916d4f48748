// `qov projects`: list, create, change and delete the server's projects. The profile subcommands of the same group
// live in cmd/project_axes.cpp.
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/thin.h"
#include "internal/api/projects.h"
#include "internal/models/models.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

// Adds the profile subcommands. addProjectsCommands calls it once, after its own four rows, with
// the same projects command, so both sets of subcommands share one parent.
void addProjectAxesCommands(Command& projects);  // cmd/project_axes.cpp

namespace {

// Long help of the group. Its list of subcommands is typed by hand, so adding or removing a row in
// addProjectsCommands also means changing this text.
constexpr const char* kProjectsLong =
    "Projects are the top-level containers for agents, teams and tasks. Each project has its own agent team and\n"
    "deploy settings.\n"
    "\n"
    "Subcommands:\n"
    "  list      List all projects\n"
    "  create    Create a new project\n"
    "  update    Change a project's name, location, type or framework\n"
    "  delete    Delete a project with its agents, teams and settings\n"
    "\n"
    "Examples:\n"
    "  qov projects list\n"
    "  qov projects create \"My App\" --type ios\n"
    "  qov projects create \"Shop\" --type web --framework react -l ~/code/shop\n"
    "  qov projects update 3 --location ~/code/my-app\n"
    "  qov projects delete 3";

// The type and framework lists are help text only: create passes --type and --framework to
// api::CreateProject as typed, and nothing here checks them against these names.
constexpr const char* kCreateLong =
    "Create a new Qov project with optional type, framework, and location.\n"
    "\n"
    "Project types: ios, macos, web, backend, android, ml, document\n"
    "Web frameworks: react, nextjs, vue, svelte, angular, html\n"
    "Backend frameworks: fastapi, express, django, go\n"
    "\n"
    "Examples:\n"
    "  qov projects create \"My App\"\n"
    "  qov projects create \"My App\" --type ios\n"
    "  qov projects create \"Shop\" --type web --framework nextjs\n"
    "  qov projects create \"API\" -t backend -f fastapi -l ~/code/api -d \"The shop's API\"";

constexpr const char* kProjectsUpdateLong =
    "Update project properties. Only specified flags are changed.\n"
    "\n"
    "Examples:\n"
    "  qov projects update 3 --name \"New Name\"\n"
    "  qov projects update 3 --location ~/code/my-app\n"
    "  qov projects update 3 --type web --framework vue";

// The warning is the only guard, since the delete row asks for no confirmation before it sends the
// request.
constexpr const char* kDeleteLong =
    "Delete a project and all its associated agents, teams, and configurations.\n"
    "This action is irreversible.\n"
    "\n"
    "Example:\n"
    "  qov projects delete 3";

// Returns "-" for an empty string, so an unset type, framework or location still fills its column;
// any other value comes back unchanged.
std::string orDashProject(const std::string& s) { return s.empty() ? "-" : s; }

// Prints a header, a dashed rule and one row per project, or one line when the server returned
// none. The widths pad but never cut, so a 20-character name pushes the rest of its row four
// places right of the header.
void printProjects(thin::Input&, const std::vector<models::Project>& projects) {
  if (projects.empty()) {
    go::Printf("No projects found.\n");
    return;
  }
  go::Printf("%-4s  %-16s  %-8s  %-10s  %s\n", "ID", "NAME", "TYPE", "FRAMEWORK", "LOCATION");
  go::Printf("----  ----------------  --------  ----------  --------\n");
  for (const auto& p : projects) {
    go::Printf("%-4d  %-16s  %-8s  %-10s  %s\n", p.id, p.name, orDashProject(p.project_type), orDashProject(p.framework),
               orDashProject(p.location));
  }
}

// Prints a type line only when a type is set, adding the framework when there is one. Type web
// with framework nextjs prints "Type: web / nextjs". A framework with no type prints no type line
// at all.
void printCreated(thin::Input&, const models::Project& p) {
  go::Printf("  Project created: [%d] %s\n", p.id, p.name);
  if (!p.project_type.empty()) {
    go::Printf("  Type: %s\n", p.framework.empty() ? p.project_type : p.project_type + " / " + p.framework);
  }
  if (!p.location.empty()) go::Printf("  Location: %s\n", p.location);
}

// Echoes only the id, name and location, whatever the update changed, so changes to type or
// framework are not shown.
void printUpdated(thin::Input&, const models::Project& p) {
  go::Printf("  Project [%d] updated: %s\n", p.id, p.name);
  if (!p.location.empty()) go::Printf("  Location: %s\n", p.location);
}

}  // namespace

void addProjectsCommands(Command& root) {
  Command& projects = root.add({.use = "projects", .short_help = "Manage projects", .long_help = kProjectsLong});
  thin::add(projects,
            {
                thin::Row<std::vector<models::Project>>{
                    .use = "list",
                    .short_help = "List all projects",
                    .call = [](thin::Input& in) { return in.call(api::ListProjects); },
                    .fails = "failed to list projects: %w",
                    .print = printProjects,
                },
                thin::Row<models::Project>{
                    .use = "create <name>",
                    .short_help = "Create a new project",
                    .long_help = kCreateLong,
                    .args = ExactArgs(1),
                    .flags = {flags::String("description", "Project description").Short("d"),
                              flags::String("location", "Directory for project files").Short("l"),
                              flags::String("type", "Project type (ios, macos, web, backend, android, ml, document)")
                                  .Short("t"),
                              flags::String("framework", "Framework (react, nextjs, vue, fastapi, express, etc.)")
                                  .Short("f")},
                    .call =
                        [](thin::Input& in) {
                          // The arguments follow CreateProject's order: the name from the single
                          // positional argument, then the description, location, type and
                          // framework flags.
                          return in.call(api::CreateProject, in.arg(0), in.text("description"), in.text("location"),
                                         in.text("type"), in.text("framework"));
                        },
                    .fails = "failed to create project: %w",
                    .print = printCreated,
                },
                thin::Row<models::Project>{
                    .use = "update <project-id>",
                    .short_help = "Update a project (name, location, type, etc.)",
                    .long_help = kProjectsUpdateLong,
                    .args = ExactArgs(1),
                    .flags = {flags::String("name", "New project name"),
                              flags::String("description", "New description").Short("d"),
                              flags::String("location", "New location").Short("l"),
                              flags::String("type", "New project type").Short("t"),
                              flags::String("framework", "New framework").Short("f")},
                    .call = [](thin::Input& in) -> Result<models::Project> {
                      // The client and the id are checked before any field. A bad id therefore
                      // fails even when no flag was given, and nothing reaches the server until
                      // both have passed.
                      auto c = in.client();
                      if (!c) return c.error();
                      auto id = in.leading_id(0, "invalid project ID: %s");
                      if (!id) return id.error();
                      // Pairs each flag with the field name sent to the server. Only type is
                      // renamed, going out as project_type, so this table must match the server's
                      // field names.
                      Json fields = in.changed_fields({{"name", "name"},
                                                       {"description", "description"},
                                                       {"location", "location"},
                                                       {"type", "project_type"},
                                                       {"framework", "framework"}});
                      // An update with no fields is refused here instead of being sent, so the
                      // server never sees an empty change.
                      if (fields.empty()) {
                        return in.refuse("no fields to update — use --name, --location, --type, or --framework");
                      }
                      auto p = api::UpdateProject(*c, *id, fields);
                      if (!p) return in.failed(p.error());
                      return p;
                    },
                    .fails = "failed to update project: %w",
                    .print = printUpdated,
                },
                thin::Row<void>{
                    .use = "delete <project-id>",
                    .short_help = "Delete a project",
                    .long_help = kDeleteLong,
                    .args = ExactArgs(1),
                    .call = [](thin::Input& in) -> Status {
                      auto c = in.client();
                      if (!c) return c.error();
                      // The id comes from the first argument and is checked as in update, with the
                      // same error format.
                      auto id = in.leading_id(0, "invalid project ID: %s");
                      if (!id) return id.error();
                      if (Status s = api::DeleteProject(*c, *id); !s) return in.failed(s.error());
                      return {};
                    },
                    .fails = "failed to delete project: %w",
                    .print = [](thin::Input& in) { go::Printf("Project %d deleted.\n", in.id()); },
                },
            });
  addProjectAxesCommands(projects);
}

}  // namespace qov::cmd
