// GET /projects/compatible?module=<id>: the projects a module can work on, with each verdict.
#include "core/project_axes/project_axes.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"
#include "sdk/problems.h"

namespace core::project_axes {

namespace {

sdk::Answer compatible_projects(const sdk::ModuleContext& ctx, sdk::RequestContext& c) {
  const std::string module = c.query_param("module");
  if (module.empty()) {
    throw sdk::HTTPException(422, "The query parameter module is required.",
                             sdk::problem("invalid_input", "The query parameter module is required."));
  }
  auto db = ctx.database();
  if (db->query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'projects'").is_null()) {
    return sdk::Answer(501,
                       sdk::not_ready_body("Listing projects needs the project store, which this Qov does not have yet."));
  }
  Json out = Json::array();
  for (const auto& row : db->query("SELECT * FROM projects ORDER BY id")) {
    auto verdict = compat(module, from_row(row));
    if (verdict.level == NONE) continue;  // unknown stays listed: nothing is locked for it
    Json item = Json::object();
    item["id"] = row.value("id", Json(nullptr));
    item["name"] = row.value("name", Json(nullptr));
    item["verdict"] = verdict.public_();
    out.push_back(std::move(item));
  }
  return sdk::Answer(200, Json{{"module", module}, {"projects", out}});
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  return {sdk::Route("GET", "/projects/compatible", "list_compatible_projects", "projects", "read",
                     "The projects a module can work on, with the verdict for each",
                     [ctx](sdk::RequestContext& c) { return compatible_projects(ctx, c); })
              .with_params({sdk::RouteParam("module", "query", "string", true, "The module id")})};
}

}  // namespace core::project_axes
