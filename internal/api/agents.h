// Server operations on agents and their templates, skills, teams and team templates, and the quick start.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "internal/models/models.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::api {

Result<std::vector<models::AgentTemplate>> ListTemplates(const Client& c);
Result<std::vector<models::Agent>> ListAgents(const Client& c, int64_t project_id);
// The name is sent only when not empty (the server then names the agent after its template).
Result<models::Agent> CreateAgent(const Client& c, int64_t project_id, int64_t template_id, std::string_view name);
Result<models::Agent> UpdateAgent(const Client& c, int64_t agent_id, const Json& fields);
Status DeleteAgent(const Client& c, int64_t agent_id);

// All skills, or those of one role.
Result<std::vector<models::Skill>> ListSkills(const Client& c, std::string_view role);
// A global skill; the role is sent only when not empty.
Result<models::Skill> CreateSkill(const Client& c, std::string_view name, std::string_view description,
                                  std::string_view icon, std::string_view color, std::string_view role);
Result<models::Skill> GetSkill(const Client& c, int64_t id);
Result<models::Skill> UpdateSkill(const Client& c, int64_t id, const Json& fields);
Status DeleteSkill(const Client& c, int64_t id);

Result<std::vector<models::Team>> ListTeams(const Client& c, int64_t project_id);
Result<models::Team> CreateTeam(const Client& c, int64_t project_id, std::string_view name);
Status AddTeamMember(const Client& c, int64_t team_id, int64_t agent_id);
Result<std::vector<models::TeamTemplate>> ListTeamTemplates(const Client& c);
Result<models::TeamTemplate> GetTeamTemplate(const Client& c, int64_t id);
Result<models::ApplyTeamTemplateResponse> ApplyTeamTemplate(const Client& c, int64_t template_id, int64_t project_id);
// Puts the project's team back to its template: the route takes the project's id.
Result<models::ResetTeamResponse> ResetTeam(const Client& c, int64_t project_id);

// A project, its team and its agents from one prompt; the target's settings are left out when empty.
Result<models::QuickStartResponse> QuickStart(const Client& c, std::string_view prompt, std::string_view target,
                                              const std::map<std::string, std::string>& target_config);

}  // namespace qov::api
