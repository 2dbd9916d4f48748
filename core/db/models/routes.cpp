// GET/POST /projects, PUT/DELETE /projects/{id}: the project store over HTTP.
#include "core/db/models/models.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::db::models {

using sdk::object_body;
using sdk::text_field;

namespace {

// Every input error leaves through here as a 422 whose problem code is invalid_input and whose
// detail repeats the message; the [[noreturn]] mark lets the catch blocks in create and update end
// without a return.
[[noreturn]] void invalid(const std::string& detail) {
  throw sdk::HTTPException(422, detail, sdk::problem("invalid_input", detail));
}

// Reads five text fields from the object body and answers 201 with the stored project as
// project_json renders it; a py::ValueError from create_project becomes the 422.
sdk::Answer create(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  const qov::Json& body = object_body(c);
  try {
    return sdk::Answer(201, project_json(create_project(*ctx.database(), text_field(body, "name"),
                                                       text_field(body, "description"), text_field(body, "location"),
                                                       text_field(body, "project_type"),
                                                       text_field(body, "framework"))));
  } catch (const py::ValueError& e) {
    invalid(e.what());
  }
}

sdk::Answer update(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  const int64_t id = path_id(c.path_params, "id");
  const qov::Json& body = object_body(c);
  // The project is held in an optional declared outside the try so the missing-project check and
  // the answer below can still see it.
  std::optional<Project> p;
  try {
    p = update_project(*ctx.database(), id, body);
  } catch (const py::ValueError& e) {
    invalid(e.what());
  }
  if (!p) require_project(*ctx.database(), id);  // raises the 404
  qov::Json out = project_json(*p);
  // safe_edit_mode is added to the answer only when the store returns a value for this id.
  if (auto mode = safe_edit_mode(*ctx.database(), id)) out["safe_edit_mode"] = *mode;
  return sdk::Answer(200, std::move(out));
}

sdk::Answer remove(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  const int64_t id = path_id(c.path_params, "id");
  // A false result from delete_project is passed on to require_project so that an unknown id
  // answers 404 rather than the success body.
  if (!delete_project(*ctx.database(), id)) require_project(*ctx.database(), id);
  return sdk::Answer(200, qov::Json{{"deleted", true}, {"id", id}});
}

// Built once on first use and shared by POST and PUT; no field is required, and safe_edit_mode is
// the only field that is not a string.
const qov::Json& project_body_schema() {
  static const qov::Json schema = {
      {"type", "object"},
      {"properties",
       {{"name", {{"type", "string"}}},
        {"description", {{"type", "string"}}},
        {"location", {{"type", "string"}}},
        {"project_type", {{"type", "string"}}},
        {"framework", {{"type", "string"}}},
        {"safe_edit_mode", {{"type", "boolean"}}}}}};
  return schema;
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // One parameter list shared by PUT and DELETE; each handler captures ctx by value.
  const std::vector<sdk::RouteParam> id{sdk::RouteParam("id", "path", "integer", true, "The project's number")};
  return {
      sdk::Route("GET", "/projects", "list_projects", "projects", "read", "Every project",
                 [ctx](sdk::RequestContext&) {
                   qov::Json out = qov::Json::array();
                   // Projects appear in the order list_projects returns them; with none the answer
                   // is an empty array.
                   for (const auto& p : list_projects(*ctx.database())) out.push_back(project_json(p));
                   return sdk::Answer(200, std::move(out));
                 }),
      sdk::Route("POST", "/projects", "create_project", "projects", "write", "Create a project",
                 [ctx](sdk::RequestContext& c) { return create(ctx, c); })
          .with_body(project_body_schema()),
      sdk::Route("PUT", "/projects/{id}", "update_project", "projects", "write", "Change a project's fields",
                 [ctx](sdk::RequestContext& c) { return update(ctx, c); })
          .with_params(id)
          .with_body(project_body_schema()),
      sdk::Route("DELETE", "/projects/{id}", "delete_project", "projects", "destructive",
                 "Delete a project with its agents, teams and settings",
                 [ctx](sdk::RequestContext& c) { return remove(ctx, c); })
          .with_params(id),
  };
}

}  // namespace core::db::models
