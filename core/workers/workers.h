// core.workers — the orchestrator's view of its distributed workers: a registry of the machines that joined (empty
// until one does: the worker process and its connection live outside this server), which agent runs on which
// worker, and which role goes to workers of which tag. Everything is kept in the server's database (tables
// worker_nodes, worker_assignments, worker_routing).
//
// A worker record is the object the worker sent when it joined, keyed by `worker_id` (hostname, platform,
// available_models, llm_providers, max_concurrent, tags, active_tasks, load, is_alive, ...). Distributed work is
// enabled only while the server runs with a pre-shared key in QOV_WORKER_PSK.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
class Database;
struct Module;
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::workers {

using qov::Json;

// Creates the tables when they are missing.
void ensure_schema(sdk::Database& db);

// True while the server has a pre-shared key for workers (QOV_WORKER_PSK not empty).
bool distributed_enabled();

// Adds or replaces a worker in the registry and returns its record. A record without a text `worker_id` that is
// not blank raises py::ValueError.
Json register_worker(const sdk::ModuleContext& ctx, const Json& info);

// {"workers": [records, by worker id], "distributed_enabled": bool}.
Json list_workers(const sdk::ModuleContext& ctx);

// One worker's record; an unknown id raises py::KeyError.
Json get_worker(const sdk::ModuleContext& ctx, const std::string& worker_id);

// The cluster's sums: distributed_enabled, total_workers, alive_workers, total_active_tasks, total_capacity (of the
// alive workers), available_models and available_providers (of the alive workers, sorted, once each),
// assignments (agent id as text -> worker id), role_routing (role -> tag) and, while disabled, a message.
Json cluster_status(const sdk::ModuleContext& ctx);

// Runs agent `agent_id` on worker `worker_id` from now on. An agent id below 1 raises py::ValueError; a worker that
// is not in the registry raises py::KeyError.
Json assign_agent(const sdk::ModuleContext& ctx, int64_t agent_id, const std::string& worker_id);

// Lets the agent run wherever it is routed again; false when it had no assignment.
bool unassign_agent(const sdk::ModuleContext& ctx, int64_t agent_id);

// Agents of `role` go to workers tagged `tag`. A blank role or tag raises py::ValueError.
Json set_routing(const sdk::ModuleContext& ctx, const std::string& role, const std::string& tag);

// Drops a worker and the agents assigned to it; false when the registry did not have it.
bool remove_worker(const sdk::ModuleContext& ctx, const std::string& worker_id);

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::workers
