/*
 * Registers the core.agents module: its name, a set of callable functions, the HTTP routes and a
 * start-up hook. Each function that needs storage takes the ModuleContext and hands its database
 * to the matching operation of agents.h. Lookups that may find nothing are turned into a null Json
 * by the shared opt helper. The start-up hook and refresh_skill_registry both create the schema
 * before they build the skill registry, so the registry is only read from tables that exist.
 */
#include "core/agents/agents.h"
#include "sdk/database.h"
#include "sdk/module.h"

namespace core::agents {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::ModuleContext;
  // Turns a missing record into a null Json instead of an error, e.g. get_skill for an id with no
  // row yields null.
  auto opt = [](const std::optional<Json>& v) { return v ? *v : Json(); };
  // Fields in order: module name, function list, the route builder, and the hook run with the
  // module's context.
  return {"core.agents",
          {
              def("agent_templates", [] { return agent_templates(); }),
              def("team_templates", [] { return team_templates(); }),
              def("team_template", [opt](int64_t template_id) { return opt(team_template(template_id)); },
                  arg("template_id")),
              def("default_team_template", &default_team_template, arg("project_type"), arg("framework") = ""),
              def("list_skills", [](const ModuleContext& ctx, const std::string& role) {
                    // The default empty role is passed straight on, the same default list_skills
                    // has in the header.
                    return list_skills(*ctx.database(), role);
                  }, arg("role") = ""),
              def("get_skill", [opt](const ModuleContext& ctx, int64_t skill_id) {
                    return opt(get_skill(*ctx.database(), skill_id));
                  }, arg("skill_id")),
              def("create_skill",
                  [](const ModuleContext& ctx, const std::string& name, const std::string& description,
                     const std::string& icon, const std::string& color, const std::string& role, bool is_global) {
                    // The defaults leave only name required; create_skill raises ValueError if it
                    // is empty.
                    return create_skill(*ctx.database(), name, description, icon, color, role, is_global);
                  },
                  arg("name"), arg("description") = "", arg("icon") = "", arg("color") = "", arg("role") = "",
                  arg("is_global") = true),
              def("update_skill", [opt](const ModuleContext& ctx, int64_t skill_id, const Json& fields) {
                    // The fields object is passed whole; update_skill picks the names it knows and
                    // gives nullopt, here null, for an unknown skill.
                    return opt(update_skill(*ctx.database(), skill_id, fields));
                  }, arg("skill_id"), arg("fields")),
              def("delete_skill", [](const ModuleContext& ctx, int64_t skill_id) {
                    // Returns false for an unknown skill rather than raising.
                    return delete_skill(*ctx.database(), skill_id);
                  }, arg("skill_id")),
              def("refresh_skill_registry", [](const ModuleContext& ctx) {
                    // Schema first, so the refresh also works on a database whose tables, and
                    // seeded depot, do not exist yet.
                    ensure_schema(*ctx.database());
                    refresh_skill_registry(*ctx.database());
                  }),
              def("list_agents", [](const ModuleContext& ctx, int64_t project_id) {
                    return list_agents(*ctx.database(), project_id);
                  }, arg("project_id")),
              def("get_agent", [opt](const ModuleContext& ctx, int64_t agent_id) {
                    return opt(get_agent(*ctx.database(), agent_id));
                  }, arg("agent_id")),
              def("create_agent",
                  [](const ModuleContext& ctx, int64_t project_id, int64_t template_id, const std::string& name) {
                    // An empty name makes create_agent take the template's name.
                    return create_agent(*ctx.database(), project_id, template_id, name);
                  },
                  arg("project_id"), arg("template_id"), arg("name") = ""),
              def("update_agent", [opt](const ModuleContext& ctx, int64_t agent_id, const Json& fields) {
                    // In fields, skill_ids set to null clears the agent's skills.
                    return opt(update_agent(*ctx.database(), agent_id, fields));
                  }, arg("agent_id"), arg("fields")),
              def("delete_agent", [](const ModuleContext& ctx, int64_t agent_id) {
                    return delete_agent(*ctx.database(), agent_id);
                  }, arg("agent_id")),
              def("list_teams", [](const ModuleContext& ctx, int64_t project_id) {
                    return list_teams(*ctx.database(), project_id);
                  }, arg("project_id")),
              def("create_team", [](const ModuleContext& ctx, int64_t project_id, const std::string& name) {
                    return create_team(*ctx.database(), project_id, name);
                  }, arg("project_id"), arg("name")),
              def("add_team_member", [](const ModuleContext& ctx, int64_t team_id, int64_t agent_instance_id) {
                    // Raises py::FileExistsError when the agent is already a member of the team.
                    return add_team_member(*ctx.database(), team_id, agent_instance_id);
                  }, arg("team_id"), arg("agent_instance_id")),
              def("apply_team_template", [](const ModuleContext& ctx, int64_t template_id, int64_t project_id) {
                    // Template id first, project id second, matching apply_team_template's own
                    // order.
                    return apply_team_template(*ctx.database(), template_id, project_id);
                  }, arg("template_id"), arg("project_id")),
              def("reset_team", [](const ModuleContext& ctx, int64_t project_id) {
                    return reset_team(*ctx.database(), project_id);
                  }, arg("project_id")),
          },
          routes,
          // The prompt builders read the depot from the first request on.
          [](const ModuleContext& ctx) {
            // Same order as the refresh_skill_registry function: tables and seed, then the
            // registry.
            ensure_schema(*ctx.database());
            refresh_skill_registry(*ctx.database());
          }};
}

}  // namespace core::agents
