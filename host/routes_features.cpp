// Routes of the feature registry and the project model:
//   GET /config/features                  the registry's public view (badges of the app)
//   GET /projects/compatible?module=<id>  the projects a module can work on, with each verdict
// and the guard that closes a gated surface's routes (501 while coming soon, 403 while owner-only).
#include "host/routes_features.h"

#include "core/auth.h"
#include "core/feature_status.h"
#include "core/http_error.h"
#include "core/project_axes.h"
#include "host/app.h"
#include "host/problems.h"
#include "host/storage.h"

namespace host {

namespace {

// The accounts behind a request. The host has no accounts of its own yet: nobody is signed in, so only the
// developer switch or a super-admin role makes the owner.
const core::auth::Session& session_of(const RequestContext&) {
  static const core::auth::AnonymousSession anonymous;
  return anonymous;
}

Answer list_features(RequestContext& c) {
  bool owner = core::feature_status::is_owner_user(session_of(c));
  return Answer(200, core::feature_status::public_registry(owner));
}

Answer compatible_projects(RequestContext& c) {
  const std::string module = c.query_param("module");
  if (module.empty()) {
    throw core::HTTPException(422, "The query parameter module is required.",
                              problem("invalid_input", "The query parameter module is required."));
  }
  auto db = Database::shared("qov");
  if (db->query_one("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'projects'").is_null()) {
    return Answer(501, not_ready_body("Listing projects needs the project store, which this Qov does not have yet."));
  }
  qov::Json out = qov::Json::array();
  for (const auto& row : db->query("SELECT * FROM projects ORDER BY id")) {
    auto verdict = core::project_axes::compat(module, core::project_axes::from_row(row));
    if (verdict.level == core::project_axes::NONE) continue;  // unknown stays listed: nothing is locked for it
    qov::Json item = qov::Json::object();
    item["id"] = row.value("id", qov::Json(nullptr));
    item["name"] = row.value("name", qov::Json(nullptr));
    item["verdict"] = verdict.public_();
    out.push_back(std::move(item));
  }
  return Answer(200, qov::Json{{"module", module}, {"projects", out}});
}

// A FeatureUnavailable that a handler lets escape answers like the gate would.
std::optional<Answer> translate_refusal(const std::exception& e) {
  const auto* refusal = dynamic_cast<const core::feature_status::FeatureUnavailable*>(&e);
  if (!refusal) return std::nullopt;
  return Answer(refusal->status_code,
                qov::Json{{"detail", refusal->detail},
                          {"problem", core::feature_status::problem_for(refusal->status_code, refusal->detail)}});
}

// The distributed workers' routes: closed while the surface is coming soon; once opened through QOV_UNGATE they
// still answer that the host has no paired worker machines.
void add_worker_routes(Routes& routes) {
  auto guard = feature_guard("distributed_workers");
  auto needs = [](RequestContext&) {
    return Answer(501, not_ready_body("Distributed workers need worker machines paired with QOV_WORKER_PSK; this "
                                      "Qov runs every agent on this computer."));
  };
  struct Row {
    const char* method;
    const char* path;
    const char* id;
    const char* permission;
    const char* summary;
  };
  const Row rows[] = {
      {"GET", "/workers", "list_workers", "read", "The paired worker machines"},
      {"GET", "/workers/status", "cluster_status", "read", "The state of the worker cluster"},
      {"GET", "/workers/{worker_id}", "get_worker", "read", "One worker machine"},
      {"POST", "/workers/assign", "assign_agent_to_worker", "write", "Run an agent on a worker machine"},
      {"DELETE", "/workers/assign/{agent_id}", "unassign_agent", "write", "Run an agent on this computer again"},
      {"POST", "/workers/routing", "set_worker_routing", "write", "Route a role to workers with a tag"},
      {"DELETE", "/workers/{worker_id}", "remove_worker", "destructive", "Forget a worker machine"},
  };
  for (const auto& r : rows) {
    routes.add(Route(r.method, r.path, r.id, "workers", r.permission, r.summary, needs).with_guard(guard));
  }
}

}  // namespace

RouteGuard feature_guard(const std::string& key) {
  auto dependency = core::feature_status::gate(key);
  return [dependency](RequestContext&) { dependency(); };
}

void register_feature_routes(Routes& routes) {
  static const bool translator_added = [] {
    add_error_translator(translate_refusal);
    return true;
  }();
  (void)translator_added;

  routes.add(Route("GET", "/config/features", "get_features", "config", "read",
                   "Which surfaces are live: status, label and note of each", list_features));
  routes.add(Route("GET", "/projects/compatible", "list_compatible_projects", "projects", "read",
                   "The projects a module can work on, with the verdict for each", compatible_projects)
                 .with_params({RouteParam("module", "query", "string", true, "The module id")}));
  add_worker_routes(routes);
}

}  // namespace host
