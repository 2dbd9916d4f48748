// The Team screen's routes: ready teams and the role catalogue in the reader's language (X-Qov-Lang), the check
// of a team and its card, and the saved teams (<runtime home>/teams/saved_teams.json).
//
// A card needs the snapshot of what can run right now (the Claude and Codex catalogs, the Codex quota, the OpenAI
// key, the connected providers), which the caller gathers: the card route takes it in its body as `env`.
#include "core/assistant/crew_plan/crew_plan.h"
#include "core/assistant/request_lang/request_lang.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "sdk/route.h"

namespace core::assistant::crew_plan {

namespace {

// Every saved-teams route finds its store through this, so all of them read and write the one file
// under the module's runtime home.
std::filesystem::path store_of(const sdk::ModuleContext& ctx) {
  return saved_teams_path(ctx.runtime_home);
}

// The header wins: the `lang` query value is read only when the header is missing or empty, and a
// request without an HTTP object counts as having no header, so with neither given the result is
// "".
std::string lang_header(const sdk::RequestContext& c) {
  std::string lang = c.http ? c.http->header("x-qov-lang") : "";
  if (lang.empty()) lang = c.query_param("lang");
  return lang;
}

// A non-object body or a missing key gives a reference to one shared static null, so callers test
// is_null() without telling "absent" from an explicit null; a found value is a reference into
// c.body and lives only as long as the body.
const Json& body_field(const sdk::RequestContext& c, const char* key) {
  static const Json null_value = nullptr;
  if (!c.body.is_object()) return null_value;
  auto it = c.body.find(key);
  return it == c.body.end() ? null_value : *it;
}

// A missing or null field gives the fallback; any other non-string value, such as a number or a
// list, is refused with 422 rather than converted.
std::string body_text(const sdk::RequestContext& c, const char* key, const std::string& fallback = "") {
  const Json& v = body_field(c, key);
  if (v.is_null()) return fallback;
  if (!v.is_string()) throw sdk::HTTPException(422, std::string(key) + " must be text");
  return v.get<std::string>();
}

// A refused team or a body of the wrong shape answers 422 with the one sentence that says what is wrong.
template <class F>
sdk::Answer refusing(F&& work) {
  // Only TeamSpecError and py::TypeError are caught; whatever else the work throws is not caught
  // here.
  try {
    return work();
  } catch (const TeamSpecError& e) {
    throw sdk::HTTPException(422, std::string(e.what()));
  } catch (const py::TypeError& e) {
    throw sdk::HTTPException(422, std::string(e.what()));
  }
}

// A null skills field gives an empty SkillsFor. Otherwise the lambda holds its own copy of the
// object, so it outlives the request body; for a role key it returns that key's array, or an empty
// list when the key is missing or not an array, e.g. {"writer": "x"} gives no skills for "writer".
SkillsFor skills_of(const Json& v) {
  if (v.is_null()) return {};
  if (!v.is_object()) throw sdk::HTTPException(422, "skills must be an object from role key to skills");
  return [table = v](const std::string& key) {
    std::vector<Json> out;
    if (auto it = table.find(key); it != table.end() && it->is_array()) out.assign(it->begin(), it->end());
    return out;
  };
}

// Shared schema for the roles field, used by the check, card and save bodies.
const Json kRolesBody = Json{{"type", "array"}, {"items", {{"type", "object"}}}};

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // Declared once and attached to both catalogue GET routes.
  const sdk::RouteParam lang("lang", "query", "string", false,
                             "The reader's language when the X-Qov-Lang header names none");
  const sdk::RouteParam team_id("team_id", "path", "string", true, "The saved team's id");
  return {
      sdk::Route("GET", "/assistant/team-builder/templates", "get_team_templates", "assistant", "read",
                 "The ready teams to start from, with their first hand-off links",
                 [](sdk::RequestContext& c) {
                   // Held for the rest of the handler, so templates() runs inside the reader's
                   // language scope.
                   request_lang::Scope scope(lang_header(c));
                   return sdk::Answer(200, Json{{"templates", templates()}});
                 })
          .with_params({lang}),
      sdk::Route("GET", "/assistant/team-builder/roles", "get_team_roles", "assistant", "read",
                 "The roles a team can have and the models that can staff them",
                 [](sdk::RequestContext& c) {
                   request_lang::Scope scope(lang_header(c));
                   Json models = Json::array();
                   // Only the fixed MODELS table is listed; "<provider>/<model>" keys that
                   // Models::get resolves on demand are not in values() and never appear here.
                   for (const auto& m : MODELS().values()) models.push_back(Json(m));
                   return sdk::Answer(200, Json{{"roles", role_options()}, {"models", models}});
                 })
          .with_params({lang}),
      sdk::Route("POST", "/assistant/team-builder/check", "check_team", "assistant", "read",
                 "Checks a team put together on the Team screen",
                 [](sdk::RequestContext& c) {
                   return refusing([&] {
                     // The raw roles field goes straight to check_spec, null when absent; its
                     // refusals become 422 through refusing.
                     check_spec(body_field(c, "roles"));
                     return sdk::Answer(200, Json{{"ok", true}});
                   });
                 })
          .with_body(Json{{"type", "object"}, {"properties", {{"roles", kRolesBody}}}, {"required", {"roles"}}}),
      sdk::Route("POST", "/assistant/team-builder/card", "make_team_card", "assistant", "read",
                 "The team card of a Team-screen team, each role checked against what can run now",
                 [](sdk::RequestContext& c) {
                   return refusing([&] {
                     // env is checked before anything else, so a missing or non-object env is
                     // refused before any role is read.
                     const Json& env = body_field(c, "env");
                     if (!env.is_object()) {
                       throw sdk::HTTPException(422, "env is required: what can run right now (claude_models, "
                                                     "codex_models, and the rest of the snapshot)");
                     }
                     std::optional<int64_t> seq;
                     // project_seq is optional: absent or null leaves seq empty, and only an
                     // integer JSON number is accepted, so 3.0 or "3" is refused.
                     if (const Json& s = body_field(c, "project_seq"); !s.is_null()) {
                       if (!s.is_number_integer()) throw sdk::HTTPException(422, "project_seq must be an integer");
                       seq = s.get<int64_t>();
                     }
                     // Besides prompt (which becomes "" when missing) every field is passed as raw
                     // Json, null when absent, and its checking is left to from_roles and the
                     // helpers it is handed to.
                     CrewPlan plan = from_roles(body_text(c, "prompt"), body_field(c, "roles"),
                                                environment_from_json(env), skills_of(body_field(c, "skills")), seq,
                                                body_field(c, "links"), body_field(c, "source"));
                     // The card and the blocking list come from the same plan, so they always
                     // describe the same team.
                     return sdk::Answer(200, Json{{"card", plan.public_()}, {"blocking", blocking(plan)}});
                   });
                 })
          .with_body(Json{{"type", "object"},
                          {"properties",
                           {{"prompt", {{"type", "string"}}},
                            {"roles", kRolesBody},
                            {"env", {{"type", "object"}}},
                            {"links", {{"type", "array"}}},
                            {"project_seq", {{"type", "integer"}}},
                            {"source", {{"type", "object"}}},
                            {"skills", {{"type", "object"}}}}},
                          {"required", {"roles", "env"}}}),
      sdk::Route("GET", "/assistant/saved-teams", "list_saved_teams", "assistant", "read", "The saved teams, newest first",
                 [ctx](sdk::RequestContext&) { return sdk::Answer(200, Json{{"teams", load_saved(store_of(ctx))}}); }),
      sdk::Route("POST", "/assistant/saved-teams", "save_team", "assistant", "write",
                 "Saves a team under a name (a known id replaces that team)",
                 [ctx](sdk::RequestContext& c) {
                   return refusing([&] {
                     // A team_id that is not a string is ignored, so the save makes a new team;
                     // save_team also swaps a string id that does not look like a saved id for a
                     // fresh one.
                     const Json& id = body_field(c, "team_id");
                     std::optional<std::string> tid;
                     if (id.is_string()) tid = id.get<std::string>();
                     // The schema requires name, yet body_text still falls back to ""; save_team
                     // then refuses the empty name with TeamSpecError, which refusing answers as
                     // 422.
                     Json saved = save_team(store_of(ctx), body_text(c, "name"), body_field(c, "roles"),
                                            body_text(c, "task"), tid, body_field(c, "links"), body_field(c, "layout"));
                     return sdk::Answer(200, Json{{"team", saved}});
                   });
                 })
          .with_body(Json{{"type", "object"},
                          {"properties",
                           {{"name", {{"type", "string"}}},
                            {"roles", kRolesBody},
                            {"task", {{"type", "string"}}},
                            {"team_id", {{"type", "string"}}},
                            {"links", {{"type", "array"}}},
                            {"layout", {{"type", "array"}}}}},
                          {"required", {"name", "roles"}}}),
      sdk::Route("GET", "/assistant/saved-teams/{team_id}", "get_saved_team", "assistant", "read",
                 "One saved team as role rows with whom each hands work to and reports to",
                 [ctx](sdk::RequestContext& c) {
                   // find_team gives null for an empty id as well as for an unknown one, and both
                   // are answered 404.
                   Json team = find_team(load_saved(store_of(ctx)), c.path_param("team_id"));
                   if (team.is_null()) throw sdk::HTTPException(404, "No such saved team: " + c.path_param("team_id"));
                   return sdk::Answer(200, Json{{"team", team_model(team)}});
                 })
          .with_params({team_id}),
      sdk::Route("DELETE", "/assistant/saved-teams/{team_id}", "delete_saved_team", "assistant", "destructive",
                 "Deletes a saved team",
                 [ctx](sdk::RequestContext& c) {
                   // delete_saved gives false for a missing store, a damaged store or an unknown
                   // id alike, so all three answer the same 404.
                   if (!delete_saved(store_of(ctx), c.path_param("team_id"))) {
                     throw sdk::HTTPException(404, "No such saved team: " + c.path_param("team_id"));
                   }
                   return sdk::Answer(200, Json{{"deleted", true}});
                 })
          .with_params({team_id}),
  };
}

}  // namespace core::assistant::crew_plan
