// core.agents — a project's agents and teams, the skill depot, and the agent and team templates they are made from.
//
// Agents, teams, their members and skills are rows of the server's database (tables `agents`, `teams`,
// `team_members`, `skills`); the templates are constant tables of data/agent_catalog.json, whose skills also seed
// the depot the first time it is opened. Every change to the depot replaces core.store's skill registry, so the
// prompt builders see the skills as they are. Each change is one transaction.
//
// Refusals: py::ValueError for a bad value, py::KeyError for an unknown id (the routes answer 422 and 404).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::agents {

using qov::Json;

// Creates the tables, seeding the skill depot on first use; refreshes the skill registry.
void ensure_schema(sdk::Database& db);

// ---- Templates (constant) -------------------------------------------------------------------------------------

// [{id, name, role, description, system_prompt, llm_provider, llm_model, color, skill_ids}], by id.
const Json& agent_templates();
// [{id, name, description, icon, category, size, members: [{role, template_id, depends_on, provides}]}], by id.
const Json& team_templates();
// The team template of that id, or nullopt.
std::optional<Json> team_template(int64_t template_id);
// The id of the team template that suits a project: by its framework, then its type (both lower-cased), else the
// general one.
int64_t default_team_template(const std::string& project_type, const std::string& framework);

// ---- Skills ---------------------------------------------------------------------------------------------------

// Skill records {id, name, description, icon, color, role, is_global}, by id. With a role: the skills of that role
// and those of no role.
Json list_skills(sdk::Database& db, const std::string& role = {});
std::optional<Json> get_skill(sdk::Database& db, int64_t skill_id);
// A new skill. An empty name raises ValueError.
Json create_skill(sdk::Database& db, const std::string& name, const std::string& description,
                  const std::string& icon, const std::string& color, const std::string& role, bool is_global = true);
// Changes the fields `fields` names (name, description, icon, color, role: texts, role also null; is_global:
// yes/no); nullopt for an unknown skill.
std::optional<Json> update_skill(sdk::Database& db, int64_t skill_id, const Json& fields);
// Removes the skill, and its id from every agent's skills; false for an unknown skill.
bool delete_skill(sdk::Database& db, int64_t skill_id);
// Replaces core.store's registry with the depot: {"<id>": record}.
void refresh_skill_registry(sdk::Database& db);

// ---- Agents ---------------------------------------------------------------------------------------------------

// Agent records {id, project_id, name, role, description, system_prompt, llm_provider, llm_model, color,
// template_id, skill_ids}, by id.
Json list_agents(sdk::Database& db, int64_t project_id);
std::optional<Json> get_agent(sdk::Database& db, int64_t agent_id);
// A new agent of the project from an agent template; `name` empty takes the template's. KeyError for an unknown
// project or template.
Json create_agent(sdk::Database& db, int64_t project_id, int64_t template_id, const std::string& name = {});
// Changes the fields `fields` names (name, role, description, system_prompt, llm_provider, llm_model, color:
// texts; skill_ids: a list of skill ids of the depot, or null for none); nullopt for an unknown agent.
std::optional<Json> update_agent(sdk::Database& db, int64_t agent_id, const Json& fields);
// Removes the agent and its team memberships; false for an unknown agent.
bool delete_agent(sdk::Database& db, int64_t agent_id);

// ---- Teams ----------------------------------------------------------------------------------------------------

// Team records {id, name, project_id, template_id, agent_ids} (members in their order), by id.
Json list_teams(sdk::Database& db, int64_t project_id);
// A new, empty team of the project. KeyError for an unknown project, ValueError for an empty name.
Json create_team(sdk::Database& db, int64_t project_id, const std::string& name);
// Adds the agent at the end of the team. KeyError for an unknown team or agent; ValueError for an agent of another
// project; py::FileExistsError when it is a member already.
Json add_team_member(sdk::Database& db, int64_t team_id, int64_t agent_instance_id);
// Makes the template's team in the project: one agent per member, in member order. {team_id, agents}.
Json apply_team_template(sdk::Database& db, int64_t template_id, int64_t project_id);
// Deletes the project's agents and teams and makes its default template's team again (default_team_template of
// its type and framework): {team_template_id, team_template_name, team_id, agents}. KeyError for an unknown project.
Json reset_team(sdk::Database& db, int64_t project_id);

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);
sdk::Module module();

}  // namespace core::agents
