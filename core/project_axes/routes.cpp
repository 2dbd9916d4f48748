// The project model over HTTP: which projects a module can work on, each project's profile, its locks and hub, the
// taxonomy, importing a folder and setting one profile on many projects.
#include "core/db/models/models.h"
#include "core/project_axes/project_axes.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::project_axes {

namespace models = core::db::models;
using sdk::answering;
using sdk::object_body;
using sdk::refuse;
using sdk::text_field;

namespace {

// An empty answer means the project was not found. require_project is called only then, to raise
// the not-found error for that id.
Json found(const std::optional<Json>& answer, sdk::Database& db, int64_t id) {
  if (!answer) models::require_project(db, id);  // raises the 404
  return *answer;
}

sdk::Answer compatible_projects(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  const std::string module = c.query_param("module");
  // An empty or missing module parameter is refused with 422 before the database is touched.
  if (module.empty()) refuse(422, "invalid_input", "The query parameter module is required.");
  auto db = ctx.database();
  // The schema is ensured first, so the projects query below finds its table.
  models::ensure_schema(*db);
  Json out = Json::array();
  for (const auto& row : db->query("SELECT * FROM projects ORDER BY id")) {
    // Each row is read through stored_profile, so rows whose profile was never set are judged by
    // their old type.
    auto verdict = compat(module, stored_profile(row));
    if (verdict.level == NONE) continue;  // unknown stays listed: nothing is locked for it
    Json item = Json::object();
    // value() with a null default keeps the item's shape even when a column is missing.
    item["id"] = row.value("id", Json(nullptr));
    item["name"] = row.value("name", Json(nullptr));
    item["verdict"] = verdict.public_();
    out.push_back(std::move(item));
  }
  return sdk::Answer(200, Json{{"module", module}, {"projects", out}});
}

// The project's identity and the records of each of its tabs: agents, teams and settings.
Json hub(sdk::Database& db, int64_t id) {
  // This check runs before project_profile, so an unknown id raises here rather than reaching the
  // dereference of an empty answer below.
  const models::Project p = models::require_project(db, id);
  Json identity = models::project_json(p);
  const Json profile = *project_profile(db, id);
  identity["profile"] = profile["profile"];
  identity["home_module"] = profile["home_module"];
  Json agents = Json::array(), teams = Json::array();
  // The tabs read tables that may be absent. A missing table leaves that tab as an empty array
  // instead of failing the query.
  if (models::table_exists(db, "agents")) {
    agents = db.query("SELECT id, name, role, llm_provider, llm_model FROM agents WHERE project_id = ? ORDER BY id",
                      {id});
  }
  if (models::table_exists(db, "teams")) {
    teams = db.query("SELECT id, name FROM teams WHERE project_id = ? ORDER BY id", {id});
  }
  Json settings = Json::array();
  // The config is looked up by the id as text, and each pair becomes a {"key", "value"} object.
  for (const auto& pair : models::public_project_config(db, std::to_string(id))) {
    settings.push_back(Json{{"key", pair[0]}, {"value", pair[1]}});
  }
  return Json{{"project_id", id},
              {"identity", identity},
              {"tabs", Json{{"agents", agents}, {"teams", teams}, {"settings", settings}}},
              {"fits", profile["fits"]}};
}

// The profile keys of an import or bulk body that are present.
Json profile_keys(const Json& body, std::initializer_list<const char*> keys) {
  // Only keys present in the body are copied, so an absent key leaves that axis as it is, while an
  // explicit null is passed on.
  Json change = Json::object();
  for (const char* k : keys) {
    if (auto it = body.find(k); it != body.end()) change[k] = *it;
  }
  return change;
}

sdk::Answer bulk(const sdk::ModuleContext& ctx, const sdk::RequestContext& c) {
  const Json& body = object_body(c);
  auto ids = body.find("seq_ids");
  // seq_ids must be a list, and a single non-integer item refuses the whole request with 422
  // before anything is written.
  if (ids == body.end() || !ids->is_array()) refuse(422, "invalid_input", "seq_ids must be a list of project ids.");
  std::vector<int64_t> seq_ids;
  for (const auto& v : *ids) {
    if (!v.is_number_integer()) refuse(422, "invalid_input", "seq_ids must be a list of project ids.");
    seq_ids.push_back(v.get<int64_t>());
  }
  Json change = profile_keys(body, {"kind", "platforms", "status"});
  // engine is forwarded the same way as the other keys, only when the body names it.
  if (body.contains("engine")) change["engine"] = body["engine"];
  return sdk::Answer(200, answering([&] { return bulk_profile(*ctx.database(), seq_ids, change); }));
}

sdk::Answer import(const sdk::ModuleContext& ctx, const sdk::RequestContext& c) {
  const Json& body = object_body(c);
  // path, name and description are read with text_field before the profile keys are copied.
  const std::string path = text_field(body, "path");
  const std::string name = text_field(body, "name");
  const std::string description = text_field(body, "description");
  // status is not taken from an import body; only kind, platforms and engine are.
  Json change = profile_keys(body, {"kind", "platforms", "engine"});
  return sdk::Answer(201, answering([&] {
                       // import_folder checks and resolves the path first, so a rejected folder
                       // raises before import_project writes anything; success answers 201.
                       return import_project(*ctx.database(), import_folder(path, ctx.runtime_home), name, change,
                                             description);
                     }));
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // Every per-project route declares the same required integer path parameter.
  const std::vector<sdk::RouteParam> id{sdk::RouteParam("id", "path", "integer", true, "The project's number")};
  // Turns the {id} path parameter into the project number shared by the per-project handlers.
  auto project = [](const sdk::RequestContext& c) { return models::path_id(c.path_params, "id"); };
  return {
      sdk::Route("GET", "/projects/compatible", "list_compatible_projects", "projects", "read",
                 "The projects a module can work on, with the verdict for each",
                 [ctx](sdk::RequestContext& c) { return compatible_projects(ctx, c); })
          .with_params({sdk::RouteParam("module", "query", "string", true, "The module id")}),
      sdk::Route("GET", "/projects/taxonomy", "project_taxonomy", "projects", "read",
                 "The valid kinds, platforms, engines and statuses",
                 [](sdk::RequestContext&) { return sdk::Answer(200, tables()); }),
      sdk::Route("GET", "/projects/{id}/profile", "get_project_profile", "projects", "read",
                 "A project's profile and the modules that fit it",
                 [ctx, project](sdk::RequestContext& c) {
                   // Each handler takes its own database handle from the captured context.
                   auto db = ctx.database();
                   const int64_t n = project(c);
                   return sdk::Answer(200, found(project_profile(*db, n), *db, n));
                 })
          .with_params(id),
      sdk::Route("PUT", "/projects/{id}/profile", "set_project_profile", "projects", "write",
                 "Change a project's kind, platforms, engine or status",
                 [ctx, project](sdk::RequestContext& c) {
                   auto db = ctx.database();
                   const int64_t n = project(c);
                   // The body must be an object; its keys are the change that set_project_profile
                   // checks against the tables.
                   const Json& change = object_body(c);
                   // The update runs inside answering, and an empty answer is turned into the
                   // not-found error by found.
                   return sdk::Answer(200, found(answering([&] { return set_project_profile(*db, n, change); }), *db, n));
                 })
          .with_params(id)
          .with_body(Json{{"type", "object"}}),
      sdk::Route("GET", "/projects/{id}/lock", "get_project_lock", "projects", "read",
                 "Which modules the project's profile allows, and why the others are locked",
                 [ctx, project](sdk::RequestContext& c) {
                   auto db = ctx.database();
                   const int64_t n = project(c);
                   return sdk::Answer(200, found(project_lock(*db, n), *db, n));
                 })
          .with_params(id),
      sdk::Route("GET", "/projects/{id}/hub", "get_project_hub", "projects", "read",
                 "The product hub: the project's identity and each tab's records",
                 [ctx, project](sdk::RequestContext& c) { return sdk::Answer(200, hub(*ctx.database(), project(c))); })
          .with_params(id),
      sdk::Route("POST", "/projects/import/detect", "detect_import", "projects", "read",
                 "Suggest the profile of an existing folder; registers nothing",
                 [ctx](sdk::RequestContext& c) {
                   // The path goes through the same import_folder checks as a real import, and
                   // detect_profile only reads the folder.
                   const std::string path = text_field(object_body(c), "path");
                   return sdk::Answer(200, answering([&] { return detect_profile(import_folder(path, ctx.runtime_home)); }));
                 })
          .with_body(Json{{"type", "object"}, {"required", {"path"}}}),
      sdk::Route("POST", "/projects/import", "import_project", "projects", "write",
                 "Register an existing folder as a project",
                 [ctx](sdk::RequestContext& c) { return import(ctx, c); })
          .with_body(Json{{"type", "object"}, {"required", {"path", "name"}}}),
      sdk::Route("POST", "/projects/bulk-profile", "bulk_profile", "projects", "write",
                 "Set one kind, platform list or status on many projects",
                 [ctx](sdk::RequestContext& c) { return bulk(ctx, c); })
          .with_body(Json{{"type", "object"}, {"required", {"seq_ids"}}}),
  };
}

}  // namespace core::project_axes
