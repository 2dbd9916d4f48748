/*
 * Thin wrappers over the server's agent, skill, team and quick-start routes. Each function builds
 * one Request for the given client and hands it to Send together with the model record the answer
 * is decoded into: Into for a single object, ListOf for an array. It then passes Send's Result or
 * Status straight back. Functions given no record, such as the deletes and AddTeamMember, only
 * report success or failure. No state is kept between calls, so they may be called in any order.
 */
#include "internal/api/agents.h"

#include "internal/api/operation.h"

namespace qov::api {

using models::kAgent;

Result<std::vector<models::AgentTemplate>> ListTemplates(const Client& c) {
  // Takes no filter, so every template the server lists comes back.
  return Send(c, Request::Get("/agent-templates"), ListOf(models::kAgentTemplate));
}

Result<std::vector<models::Agent>> ListAgents(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/projects/{}/agents", project_id)), ListOf(kAgent));
}

Result<models::Agent> CreateAgent(const Client& c, int64_t project_id, int64_t template_id, std::string_view name) {
  Body b;
  // put returns the body, so the calls chain; template_id is always in the body, whatever its
  // value.
  b.put("template_id", template_id).put_nonempty("name", name);
  return Send(c, Request::Post(PathOf("/projects/{}/agents", project_id), b), Into(kAgent));
}

Result<models::Agent> UpdateAgent(const Client& c, int64_t agent_id, const Json& fields) {
  // The fields object is sent unchanged as the whole PUT body, so the caller decides which keys
  // change; nothing here checks them.
  return Send(c, Request::Put(PathOf("/agents/{}", agent_id), fields), Into(kAgent));
}

Status DeleteAgent(const Client& c, int64_t agent_id) { return Send(c, Request::Delete(PathOf("/agents/{}", agent_id))); }

Result<std::vector<models::Skill>> ListSkills(const Client& c, std::string_view role) {
  std::string path = "/skills";
  // An empty role sends the bare path with no query at all; otherwise the role is query-escaped,
  // so a role such as "a&b" cannot add a second parameter.
  if (!role.empty()) path += "?role=" + QueryEscape(role);
  return Send(c, Request::Get(path), ListOf(models::kSkill));
}

Result<models::Skill> CreateSkill(const Client& c, std::string_view name, std::string_view description,
                                  std::string_view icon, std::string_view color, std::string_view role) {
  Body b;
  // Name, description, icon and color are always sent, as empty strings when empty, and is_global
  // is always true; only the role may be left out.
  b.put("name", std::string(name))
      .put("description", std::string(description))
      .put("icon", std::string(icon))
      .put("color", std::string(color))
      .put("is_global", true)
      .put_nonempty("role", role);
  return Send(c, Request::Post("/skills", b), Into(models::kSkill));
}

Result<models::Skill> GetSkill(const Client& c, int64_t id) {
  return Send(c, Request::Get(PathOf("/skills/{}", id)), Into(models::kSkill));
}

Result<models::Skill> UpdateSkill(const Client& c, int64_t id, const Json& fields) {
  return Send(c, Request::Put(PathOf("/skills/{}", id), fields), Into(models::kSkill));
}

Status DeleteSkill(const Client& c, int64_t id) { return Send(c, Request::Delete(PathOf("/skills/{}", id))); }

Result<std::vector<models::Team>> ListTeams(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/projects/{}/teams", project_id)), ListOf(models::kTeam));
}

Result<models::Team> CreateTeam(const Client& c, int64_t project_id, std::string_view name) {
  return Send(c, Request::Post(PathOf("/projects/{}/teams", project_id), Body().put("name", std::string(name))),
              Into(models::kTeam));
}

Status AddTeamMember(const Client& c, int64_t team_id, int64_t agent_id) {
  // The agent's id goes under the key agent_instance_id, and no answer body is decoded.
  return Send(c, Request::Post(PathOf("/teams/{}/members", team_id), Body().put("agent_instance_id", agent_id)));
}

Result<std::vector<models::TeamTemplate>> ListTeamTemplates(const Client& c) {
  return Send(c, Request::Get("/team-templates"), ListOf(models::kTeamTemplate));
}

Result<models::TeamTemplate> GetTeamTemplate(const Client& c, int64_t id) {
  return Send(c, Request::Get(PathOf("/team-templates/{}", id)), Into(models::kTeamTemplate));
}

Result<models::ApplyTeamTemplateResponse> ApplyTeamTemplate(const Client& c, int64_t template_id, int64_t project_id) {
  // The template's id goes in the path and the project's id in the body.
  return Send(c, Request::Post(PathOf("/team-templates/{}/apply", template_id), Body().put("project_id", project_id)),
              Into(models::kApplyTeamTemplateResponse));
}

Result<models::ResetTeamResponse> ResetTeam(const Client& c, int64_t project_id) {
  return Send(c, Request::Post(PathOf("/teams/{}/reset", project_id)), Into(models::kResetTeamResponse));
}

Result<models::QuickStartResponse> QuickStart(const Client& c, std::string_view prompt, std::string_view target,
                                              const std::map<std::string, std::string>& target_config) {
  models::QuickStartRequest req{std::string(prompt), std::string(target), target_config};
  // The three arguments are copied into a QuickStartRequest whose ToJSON gives the body, so the
  // body's shape comes from that model rather than being built here.
  return Send(c, Request::Post("/quickstart", req.ToJSON()), Into(models::kQuickStartResponse));
}

}  // namespace qov::api
