// Agents, teams, skills and templates over HTTP.
#include "core/agents/agents.h"
#include "core/db/models/models.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::agents {

namespace models = core::db::models;
using sdk::answering;
using sdk::integer_field;
using sdk::object_body;
using sdk::refuse;
using sdk::text_field;

namespace {

// Unwraps a lookup or refuses with 404 naming what was sought, e.g. a missing skill 7 gives "No
// such skill: 7".
Json found(const std::optional<Json>& v, const std::string& what, int64_t id) {
  if (!v) refuse(404, "not_found", "No such " + what + ": " + std::to_string(id));
  return *v;
}

// Every route here calls its path number "id", whether it stands for a project, agent, skill, team
// or template.
int64_t id_of(const sdk::RequestContext& c) { return models::path_id(c.path_params, "id"); }

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  using sdk::Answer;
  using sdk::RequestContext;
  using sdk::Route;
  // Asks the captured context for the database on each request rather than once when the routes
  // are built.
  auto db = [ctx] { return ctx.database(); };
  // Both parameter lists describe the same "id" path parameter; they differ only in text, so the
  // docs tell a record's number from a project's.
  const std::vector<sdk::RouteParam> id{sdk::RouteParam("id", "path", "integer", true, "The record's number")};
  const std::vector<sdk::RouteParam> project{sdk::RouteParam("id", "path", "integer", true, "The project's number")};
  return {
      // Agents of a project.
      Route("GET", "/projects/{id}/agents", "list_agents", "agents", "read", "The project's agents",
            [db](RequestContext& c) {
              const int64_t p = id_of(c);
              // The project is checked here; list_agents itself takes any project number.
              models::require_project(*db(), p);
              return Answer(200, list_agents(*db(), p));
            })
          .with_params(project),
      Route("POST", "/projects/{id}/agents", "create_agent", "agents", "write",
            "Add an agent to the project from an agent template",
            [db](RequestContext& c) {
              const int64_t p = id_of(c);
              const Json& body = object_body(c);
              // template_id is the one field the body schema requires.
              const int64_t t = integer_field(body, "template_id");
              const std::string name = text_field(body, "name");
              // Errors raised by create_agent go through answering; success answers 201.
              return Answer(201, answering([&] { return create_agent(*db(), p, t, name); }));
            })
          .with_params(project)
          .with_body(Json{{"type", "object"}, {"required", {"template_id"}}}),
      Route("PUT", "/agents/{id}", "update_agent", "agents", "write", "Change an agent",
            [db](RequestContext& c) {
              const int64_t a = id_of(c);
              const Json& body = object_body(c);
              // A nullopt is turned into null inside answering so the 404 can be decided outside
              // it.
              Json out = answering([&] { return update_agent(*db(), a, body).value_or(Json()); });
              if (out.is_null()) refuse(404, "not_found", "No such agent: " + std::to_string(a));
              return Answer(200, out);
            })
          .with_params(id)
          .with_body(Json{{"type", "object"}}),
      Route("DELETE", "/agents/{id}", "delete_agent", "agents", "destructive", "Delete an agent",
            [db](RequestContext& c) {
              const int64_t a = id_of(c);
              // A successful delete echoes the id back.
              if (!delete_agent(*db(), a)) refuse(404, "not_found", "No such agent: " + std::to_string(a));
              return Answer(200, Json{{"deleted", true}, {"id", a}});
            })
          .with_params(id),
      Route("GET", "/agent-templates", "list_agent_templates", "agents", "read", "The agent templates",
            [](RequestContext&) { return Answer(200, agent_templates()); }),

      // The skill depot.
      Route("GET", "/skills", "list_skills", "skills", "read", "The skills, optionally those of one role",
            [db](RequestContext& c) { return Answer(200, list_skills(*db(), c.query_param("role"))); })
          .with_params({sdk::RouteParam("role", "query", "string", false, "Only this role's skills and global ones")}),
      Route("GET", "/skills/{id}", "get_skill", "skills", "read", "One skill",
            [db](RequestContext& c) {
              const int64_t s = id_of(c);
              // The skill is looked up by the path number and wrapped by found.
              return Answer(200, found(get_skill(*db(), s), "skill", s));
            })
          .with_params(id),
      Route("POST", "/skills", "create_skill", "skills", "write", "Add a skill to the depot",
            [db](RequestContext& c) {
              const Json& body = object_body(c);
              bool is_global = true;
              // An absent or null is_global keeps the default true; only a real boolean is taken,
              // so "yes" or 1 is refused with 422.
              if (auto it = body.find("is_global"); it != body.end() && !it->is_null()) {
                if (!it->is_boolean()) refuse(422, "invalid_input", "The field 'is_global' must be true or false.");
                is_global = it->get<bool>();
              }
              return Answer(201, answering([&] {
                              // The text fields are read inside answering; an empty name makes
                              // create_skill raise ValueError.
                              return create_skill(*db(), text_field(body, "name"), text_field(body, "description"),
                                                  text_field(body, "icon"), text_field(body, "color"),
                                                  text_field(body, "role"), is_global);
                            }));
            })
          .with_body(Json{{"type", "object"}, {"required", {"name"}}}),
      Route("PUT", "/skills/{id}", "update_skill", "skills", "write", "Change a skill",
            [db](RequestContext& c) {
              const int64_t s = id_of(c);
              const Json& body = object_body(c);
              // Same pattern as update_agent: nullopt becomes null, then 404 below.
              Json out = answering([&] { return update_skill(*db(), s, body).value_or(Json()); });
              if (out.is_null()) refuse(404, "not_found", "No such skill: " + std::to_string(s));
              return Answer(200, out);
            })
          .with_params(id)
          .with_body(Json{{"type", "object"}}),
      Route("DELETE", "/skills/{id}", "delete_skill", "skills", "destructive", "Delete a skill from the depot",
            [db](RequestContext& c) {
              const int64_t s = id_of(c);
              // An unknown skill gives 404; otherwise the deleted id is echoed.
              if (!delete_skill(*db(), s)) refuse(404, "not_found", "No such skill: " + std::to_string(s));
              return Answer(200, Json{{"deleted", true}, {"id", s}});
            })
          .with_params(id),

      // Teams.
      Route("GET", "/projects/{id}/teams", "list_teams", "teams", "read", "The project's teams",
            [db](RequestContext& c) {
              const int64_t p = id_of(c);
              // As for agents, the project is checked before listing.
              models::require_project(*db(), p);
              return Answer(200, list_teams(*db(), p));
            })
          .with_params(project),
      Route("POST", "/projects/{id}/teams", "create_team", "teams", "write", "Create a team in the project",
            [db](RequestContext& c) {
              const int64_t p = id_of(c);
              // The name comes from the body; an empty name is refused by create_team with
              // ValueError.
              const std::string name = text_field(object_body(c), "name");
              return Answer(201, answering([&] { return create_team(*db(), p, name); }));
            })
          .with_params(project)
          .with_body(Json{{"type", "object"}, {"required", {"name"}}}),
      Route("POST", "/teams/{id}/members", "add_team_member", "teams", "write", "Add an agent to a team",
            [db](RequestContext& c) {
              const int64_t t = id_of(c);
              // Membership checks (same project, not yet a member) are done by add_team_member;
              // success answers 200, not 201.
              const int64_t a = integer_field(object_body(c), "agent_instance_id");
              return Answer(200, answering([&] { return add_team_member(*db(), t, a); }));
            })
          .with_params(id)
          .with_body(Json{{"type", "object"}, {"required", {"agent_instance_id"}}}),
      // The number in the path is the project's: its agents and teams are made again from its default template.
      Route("POST", "/teams/{id}/reset", "reset_team", "teams", "destructive",
            "Make the project's team again from the template that suits its type",
            [db](RequestContext& c) {
              // The path number is read as a project id, not a team id.
              const int64_t p = id_of(c);
              return Answer(200, answering([&] { return reset_team(*db(), p); }));
            })
          .with_params(project),

      // Team templates.
      Route("GET", "/team-templates", "list_team_templates", "teams", "read", "The team templates",
            [](RequestContext&) { return Answer(200, team_templates()); }),
      Route("GET", "/team-templates/{id}", "get_team_template", "teams", "read", "One team template",
            [](RequestContext& c) {
              const int64_t t = id_of(c);
              // Team templates are constant, so no database is needed.
              return Answer(200, found(team_template(t), "team template", t));
            })
          .with_params(id),
      Route("POST", "/team-templates/{id}/apply", "apply_team_template", "teams", "write",
            "Make the template's team, with its agents, in a project",
            [db](RequestContext& c) {
              const int64_t t = id_of(c);
              // The template comes from the path and the project from the body.
              const int64_t p = integer_field(object_body(c), "project_id");
              return Answer(201, answering([&] { return apply_team_template(*db(), t, p); }));
            })
          .with_params(id)
          .with_body(Json{{"type", "object"}, {"required", {"project_id"}}}),
  };
}

}  // namespace core::agents
