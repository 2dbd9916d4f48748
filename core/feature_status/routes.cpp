// Routes of the feature registry:
//   GET /config/features   the registry's public view (badges of the app)
//   /workers...            the distributed workers' routes, closed while that surface is coming soon
#include "core/auth/auth.h"
#include "core/feature_status/feature_status.h"
#include "sdk/module.h"
#include "sdk/problems.h"

namespace core::feature_status {

namespace {

// The accounts behind a request. The host has no accounts of its own yet: nobody is signed in, so only the
// developer switch or a super-admin role makes the owner.
const core::auth::Session& session_of(const sdk::RequestContext&) {
  static const core::auth::AnonymousSession anonymous;
  return anonymous;
}

sdk::Answer list_features(sdk::RequestContext& c) {
  bool owner = is_owner_user(session_of(c));
  return sdk::Answer(200, public_registry(owner));
}

// The distributed workers' routes: closed while the surface is coming soon; once opened through QOV_UNGATE they
// still answer that the host has no paired worker machines.
void add_worker_routes(std::vector<sdk::Route>& routes) {
  auto guard = route_guard("distributed_workers");
  auto needs = [](sdk::RequestContext&) {
    return sdk::Answer(501, sdk::not_ready_body("Distributed workers need worker machines paired with "
                                                "QOV_WORKER_PSK; this Qov runs every agent on this computer."));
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
    routes.push_back(sdk::Route(r.method, r.path, r.id, "workers", r.permission, r.summary, needs).with_guard(guard));
  }
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext&) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/config/features", "get_features", "config", "read",
                           "Which surfaces are live: status, label and note of each", list_features));
  add_worker_routes(out);
  return out;
}

}  // namespace core::feature_status
