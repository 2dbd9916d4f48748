// `qov skills`: the skill depot of the server: list, show, add, edit and delete skills.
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

constexpr const char* kSkillsLong =
    "Skills are reusable capabilities that can be assigned to agents, such as Code Review, Unit Testing or\n"
    "UI Design.\n"
    "\n"
    "Subcommands:\n"
    "  list    List all skills (optionally of one role)\n"
    "  show    Show a skill's details\n"
    "  add     Create a new skill\n"
    "  edit    Change a skill\n"
    "  delete  Delete a skill\n"
    "\n"
    "Examples:\n"
    "  qov skills list\n"
    "  qov skills list --role developer\n"
    "  qov skills show 3\n"
    "  qov skills add --name \"API Design\" --desc \"Designs clean REST APIs\"\n"
    "  qov skills edit 3 --name \"Code Review\"\n"
    "  qov skills delete 3";

// Prints each field of one skill on its own line. The Role line shows (global) whenever role is
// empty, independently of the is_global flag printed below it.
void printSkill(thin::Input&, const models::Skill& s) {
  go::Printf("ID:          %d\n", s.id);
  go::Printf("Name:        %s\n", s.name);
  go::Printf("Description: %s\n", s.description);
  go::Printf("Icon:        %s\n", s.icon);
  go::Printf("Color:       %s\n", s.color);
  go::Printf("Role:        %s\n", s.role.empty() ? std::string("(global)") : s.role);
  go::Printf("IsGlobal:    %v\n", s.is_global);
}

}  // namespace

void addSkillsCommands(Command& root) {
  // The parent command has no run step of its own. thin::add builds each subcommand from a Row,
  // whose call result is passed to print, and whose fails text wraps any error.
  Command& skills = root.add({.use = "skills", .short_help = "Manage the skill depot", .long_help = kSkillsLong});
  thin::add(skills,
            {
                thin::Row<std::vector<models::Skill>>{
                    .use = "list",
                    .short_help = "List all skills (optionally filter by role)",
                    .flags = {flags::String("role", "Filter by role")},
                    .call = [](thin::Input& in) { return in.call(api::ListSkills, in.text("role")); },
                    .fails = "failed to list skills: %w",
                    .print =
                        [](thin::Input&, const std::vector<models::Skill>& list) {
                          // An empty list prints one line instead of the header and rule.
                          if (list.empty()) {
                            go::Printf("No skills found.\n");
                            return;
                          }
                          // Column widths are fixed, and names longer than 24 characters are not
                          // clipped, so they push the rest of their row to the right.
                          go::Printf("%-6s  %-24s  %-10s  %s\n", "ID", "NAME", "ROLE", "DESCRIPTION");
                          go::Printf("------  ------------------------  ----------  "
                                     "------------------------------------------------------------\n");
                          for (const auto& s : list) {
                            // An empty role shows as global here, but as (global) in the show
                            // output.
                            go::Printf("%-6d  %-24s  %-10s  %s\n", s.id, s.name,
                                       s.role.empty() ? std::string("global") : s.role, s.description);
                          }
                        },
                },
                thin::Row<models::Skill>{
                    .use = "show <id>",
                    .short_help = "Show full details of a skill",
                    .args = ExactArgs(1),
                    .call = [](thin::Input& in) -> Result<models::Skill> {
                      // The first argument must parse as an id. Otherwise the call fails with the
                      // given message, filled with the text given, before any request.
                      auto id = in.leading_id(0, "invalid skill ID: %s");
                      if (!id) return id.error();
                      return in.call(api::GetSkill, *id);
                    },
                    .fails = "failed to get skill: %w",
                    .print = printSkill,
                },
                thin::Row<models::Skill>{
                    .use = "add",
                    .short_help = "Create a new skill",
                    .flags = {flags::String("name", "Skill name"), flags::String("desc", "Skill description"),
                              flags::String("icon", "SF Symbol icon name"),
                              flags::String("color", "Hex color (e.g. #3B82F6)"),
                              flags::String("role", "Role association (optional)")},
                    .call = [](thin::Input& in) -> Result<models::Skill> {
                      // Both --name and --desc are checked before any request, and in.refuse ends
                      // the call when either is empty.
                      if (in.text("name").empty() || in.text("desc").empty()) {
                        return in.refuse("--name and --desc are required");
                      }
                      // An empty --icon or --color falls back to sparkles or #3B82F6, so a created
                      // skill always carries both.
                      const std::string icon = in.text("icon").empty() ? "sparkles" : in.text("icon");
                      const std::string color = in.text("color").empty() ? "#3B82F6" : in.text("color");
                      return in.call(api::CreateSkill, in.text("name"), in.text("desc"), icon, color, in.text("role"));
                    },
                    .fails = "failed to create skill: %w",
                    .print = [](thin::Input&, const models::Skill& s) { go::Printf("Skill created: [%d] %s\n", s.id, s.name); },
                },
                thin::Row<models::Skill>{
                    .use = "edit <id>",
                    .short_help = "Edit a skill's properties",
                    .args = ExactArgs(1),
                    .flags = {flags::String("name", "New skill name"), flags::String("desc", "New description"),
                              flags::String("icon", "New icon name"), flags::String("color", "New hex color"),
                              flags::String("role", "New role association")},
                    .call = [](thin::Input& in) -> Result<models::Skill> {
                      auto id = in.leading_id(0, "invalid skill ID: %s");
                      if (!id) return id.error();
                      // Unlike the other rows, this one gets the client itself because
                      // api::UpdateSkill takes a JSON body, not single values. A client error
                      // returns before the body is built.
                      auto c = in.client();
                      if (!c) return c.error();
                      // Maps each flag to the server's field name, so desc is sent as description.
                      // An empty body is refused before any request.
                      Json body = in.nonempty_fields({{"name", "name"},
                                                      {"desc", "description"},
                                                      {"icon", "icon"},
                                                      {"color", "color"},
                                                      {"role", "role"}});
                      if (body.empty()) return in.refuse("no changes specified (use --name, --desc, --icon, --color, --role)");
                      auto s = api::UpdateSkill(*c, *id, body);
                      // The update's error is handed to in.failed instead of being returned
                      // directly.
                      if (!s) return in.failed(s.error());
                      return s;
                    },
                    .fails = "failed to update skill: %w",
                    .print = [](thin::Input&, const models::Skill& s) { go::Printf("Skill updated: [%d] %s\n", s.id, s.name); },
                },
                thin::Row<void>{
                    .use = "delete <id>",
                    .short_help = "Delete a skill from the depot",
                    .args = ExactArgs(1),
                    .call = [](thin::Input& in) -> Status {
                      // A delete yields only a status, so the print step reads the parsed id back
                      // with in.id() to name the deleted skill.
                      auto id = in.leading_id(0, "invalid skill ID: %s");
                      if (!id) return id.error();
                      return in.call(api::DeleteSkill, *id);
                    },
                    .fails = "failed to delete skill: %w",
                    .print = [](thin::Input& in) { go::Printf("Skill %d deleted.\n", in.id()); },
                },
            });
}

}  // namespace qov::cmd
