// GET /workers, /workers/status, /workers/{worker_id}; POST /workers/assign, /workers/routing; DELETE
// /workers/assign/{agent_id}, /workers/{worker_id}. The pairing routes answer 501: pairing hands out the key of
// the worker connection, which this server does not serve. Every route stays closed (501) while the feature
// registry has distributed workers coming soon (opened with QOV_UNGATE=distributed_workers).
#include <charconv>

#include "core/feature_status/feature_status.h"
#include "core/workers/workers.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::workers {

namespace {

// Answer text for the three pairing routes, which sdk::not_ready_route sends without running
// anything.
constexpr const char* kPairingNeeds =
    "Pairing a worker needs the worker connection service, which this server does not run; start the worker with "
    "--psk and the server's QOV_WORKER_PSK instead.";

// The whole path text must parse as a base-10 int64. "12a", "", " 7", "+7" and values past the
// int64 range are all refused with 422 through sdk::refuse.
int64_t agent_in_path(const sdk::RequestContext& c) {
  const std::string text = c.path_param("agent_id");
  int64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size()) {
    sdk::refuse(422, "invalid_input", "The agent id must be a whole number.");
  }
  return id;
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // One parameter description shared by the GET and DELETE routes on /workers/{worker_id}.
  const sdk::RouteParam worker_id("worker_id", "path", "string", true, "The worker's id");
  std::vector<sdk::Route> out = {
      sdk::Route("GET", "/workers", "list_workers", "workers", "read", "The workers in the registry",
                 [ctx](sdk::RequestContext&) { return sdk::Answer(200, list_workers(ctx)); }),
      sdk::Route("GET", "/workers/status", "cluster_status", "workers", "read", "The cluster's sums",
                 [ctx](sdk::RequestContext&) { return sdk::Answer(200, cluster_status(ctx)); }),
      sdk::Route("POST", "/workers/assign", "assign_agent_to_worker", "workers", "write",
                 "Run an agent on one worker",
                 [ctx](sdk::RequestContext& c) {
                   // The body and its fields are read and checked before sdk::answering runs
                   // assign_agent. assign_agent still raises for an agent id below 1 or a worker
                   // not in the registry.
                   const Json& body = sdk::object_body(c);
                   const int64_t agent = sdk::integer_field(body, "agent_id");
                   const std::string worker = sdk::text_field(body, "worker_id");
                   return sdk::answering([&] { return sdk::Answer(200, assign_agent(ctx, agent, worker)); });
                 })
          .with_body({{"type", "object"},
                      {"properties", {{"agent_id", {{"type", "integer"}}}, {"worker_id", {{"type", "string"}}}}},
                      {"required", {"agent_id", "worker_id"}}}),
      sdk::Route("DELETE", "/workers/assign/{agent_id}", "unassign_agent", "workers", "write",
                 "Drop an agent's worker assignment",
                 [ctx](sdk::RequestContext& c) {
                   // A malformed id is refused in agent_in_path before the database is touched.
                   const int64_t agent = agent_in_path(c);
                   // unassign_agent reports whether a row was deleted, so an agent with no
                   // assignment answers 404 here rather than through sdk::answering.
                   if (!unassign_agent(ctx, agent)) {
                     sdk::refuse(404, "not_found", "Agent " + std::to_string(agent) + " has no worker assignment.");
                   }
                   return sdk::Answer(200, Json{{"agent_id", agent}, {"unassigned", true}});
                 })
          .with_params({sdk::RouteParam("agent_id", "path", "integer", true, "The agent's id")}),
      sdk::Route("POST", "/workers/routing", "set_worker_routing", "workers", "write",
                 "Send the agents of a role to workers of a tag",
                 [ctx](sdk::RequestContext& c) {
                   const Json& body = sdk::object_body(c);
                   // Blank or whitespace-only values pass here; set_routing's own check refuses
                   // them.
                   const std::string role = sdk::text_field(body, "role"), tag = sdk::text_field(body, "tag");
                   return sdk::answering([&] { return sdk::Answer(200, set_routing(ctx, role, tag)); });
                 })
          .with_body({{"type", "object"},
                      {"properties", {{"role", {{"type", "string"}}}, {"tag", {{"type", "string"}}}}},
                      {"required", {"role", "tag"}}}),
      sdk::not_ready_route("POST", "/workers/pair/browser", "pair_worker_browser", "workers", "write",
                           "Start a browser pairing", kPairingNeeds),
      sdk::not_ready_route("GET", "/workers/pair/browser/{session_id}/status", "pair_worker_browser_status",
                           "workers", "write", "A browser pairing's state", kPairingNeeds),
      sdk::not_ready_route("POST", "/workers/pair/exchange", "pair_worker_exchange", "workers", "write",
                           "Exchange a pairing code for the key", kPairingNeeds),
      sdk::Route("GET", "/workers/{worker_id}", "get_worker", "workers", "read", "One worker",
                 [ctx](sdk::RequestContext& c) {
                   // The id goes to get_worker as given; its KeyError for an unknown worker is
                   // left to sdk::answering.
                   return sdk::answering([&] { return sdk::Answer(200, get_worker(ctx, c.path_param("worker_id"))); });
                 })
          .with_params({worker_id}),
      sdk::Route("DELETE", "/workers/{worker_id}", "remove_worker", "workers", "destructive", "Force-disconnect a worker",
                 [ctx](sdk::RequestContext& c) {
                   const std::string id = c.path_param("worker_id");
                   // remove_worker also drops the assignments to that id; false means no worker
                   // record existed.
                   if (!remove_worker(ctx, id)) sdk::refuse(404, "not_found", "Worker '" + id + "' not found.");
                   return sdk::Answer(200, Json{{"worker_id", id}, {"removed", true}});
                 })
          .with_params({worker_id}),
  };
  // The guard is added to every route once the list is built, the pairing routes included, so any
  // entry added to the list is gated too.
  const auto guard = core::feature_status::route_guard("distributed_workers");
  for (sdk::Route& r : out) r.with_guard(guard);
  return out;
}

}  // namespace core::workers
