/*
 * Keeps a worker registry in the module database. Whole worker records are stored as JSON text in
 * worker_nodes, keyed by worker_id. Agent-to-worker assignments live in worker_assignments and
 * role-to-tag routing in worker_routing. Every database function goes through open, which runs
 * ensure_schema first. cluster_status parses every stored record to sum tasks and capacity and to
 * gather models and providers, then adds the assignment and routing maps.
 */
#include "core/workers/workers.h"

#include <cstdlib>
#include <set>

#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/database.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace core::workers {

namespace {

// Every database function comes through here, so the schema migration runs before any query and
// callers need no setup step.
std::shared_ptr<sdk::Database> open(const sdk::ModuleContext& ctx) {
  auto db = ctx.database();
  ensure_schema(*db);
  return db;
}

// Records come back as the JSON text register_worker stored, parsed whole.
Json record_of(const Json& row) { return Json::parse(row["info"].get<std::string>()); }

// A record with no is_alive key counts as alive.
bool alive(const Json& w) { return w.value("is_alive", true) == true; }

// A missing or non-number field counts as 0 in the sums.
int64_t whole(const Json& w, const char* key) {
  auto it = w.find(key);
  return it != w.end() && it->is_number() ? it->get<int64_t>() : 0;
}

// The set drops duplicates across workers and keeps names sorted; a non-array field or a non-text
// entry adds nothing.
void gather(std::set<std::string>& into, const Json& w, const char* key) {
  auto it = w.find(key);
  if (it == w.end() || !it->is_array()) return;
  for (const Json& v : *it) {
    if (v.is_string()) into.insert(v.get<std::string>());
  }
}

// Whitespace-only text is refused, but the value is returned unstripped, so " x " is used as is.
std::string required(const std::string& value, const char* what) {
  if (py::strip(value).empty()) throw py::ValueError(std::string("A ") + what + " is required.");
  return value;
}

}  // namespace

void ensure_schema(sdk::Database& db) {
  // The primary keys make each INSERT OR REPLACE an upsert: one record per worker, one worker per
  // agent and one tag per role.
  db.migrate("core.workers",
             {{1,
               "CREATE TABLE IF NOT EXISTS worker_nodes (worker_id TEXT PRIMARY KEY, info TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS worker_assignments (agent_id INTEGER PRIMARY KEY, worker_id TEXT NOT NULL);"
               "CREATE TABLE IF NOT EXISTS worker_routing (role TEXT PRIMARY KEY, tag TEXT NOT NULL);"}});
}

bool distributed_enabled() {
  const char* psk = std::getenv("QOV_WORKER_PSK");
  return psk != nullptr && *psk != '\0';
}

Json register_worker(const sdk::ModuleContext& ctx, const Json& info) {
  if (!info.is_object()) throw py::ValueError("A worker record must be an object.");
  auto id = info.find("worker_id");
  if (id == info.end() || !id->is_string()) throw py::ValueError("A worker record needs a text worker_id.");
  required(id->get<std::string>(), "worker id");
  // A later record with the same worker_id replaces the earlier one whole.
  open(ctx)->exec("INSERT OR REPLACE INTO worker_nodes (worker_id, info) VALUES (?, ?)", {*id, info.dump()});
  return info;
}

Json list_workers(const sdk::ModuleContext& ctx) {
  Json workers = Json::array();
  for (const Json& row : open(ctx)->query("SELECT info FROM worker_nodes ORDER BY worker_id")) {
    workers.push_back(record_of(row));
  }
  return {{"workers", workers}, {"distributed_enabled", distributed_enabled()}};
}

Json get_worker(const sdk::ModuleContext& ctx, const std::string& worker_id) {
  Json row = open(ctx)->query_one("SELECT info FROM worker_nodes WHERE worker_id = ?", {worker_id});
  if (row.is_null()) throw py::KeyError("Worker '" + worker_id + "' not found.");
  return record_of(row);
}

Json cluster_status(const sdk::ModuleContext& ctx) {
  auto db = open(ctx);
  int64_t total = 0, alive_count = 0, tasks = 0, capacity = 0;
  std::set<std::string> models, providers;
  for (const Json& row : db->query("SELECT info FROM worker_nodes")) {
    const Json w = record_of(row);
    ++total;
    // Active tasks are summed over every worker, alive or not; capacity, models and providers come
    // only from live ones. Take a dead worker with 2 tasks and capacity 4 and a live one with 1
    // task and capacity 8: totals are 2 workers, 1 alive, 3 tasks, capacity 8.
    tasks += whole(w, "active_tasks");
    if (!alive(w)) continue;
    ++alive_count;
    capacity += whole(w, "max_concurrent");
    gather(models, w, "available_models");
    gather(providers, w, "llm_providers");
  }
  Json assignments = Json::object(), routing = Json::object();
  for (const Json& row : db->query("SELECT agent_id, worker_id FROM worker_assignments ORDER BY agent_id")) {
    // JSON object keys are text, so agent 7 appears as "7".
    assignments[std::to_string(row["agent_id"].get<int64_t>())] = row["worker_id"];
  }
  for (const Json& row : db->query("SELECT role, tag FROM worker_routing ORDER BY role")) {
    routing[row["role"].get<std::string>()] = row["tag"];
  }
  const bool enabled = distributed_enabled();
  Json out = {{"distributed_enabled", enabled},
              {"total_workers", total},
              {"alive_workers", alive_count},
              {"total_active_tasks", tasks},
              {"total_capacity", capacity},
              {"available_models", Json(std::vector<std::string>(models.begin(), models.end()))},
              {"available_providers", Json(std::vector<std::string>(providers.begin(), providers.end()))},
              {"assignments", assignments},
              {"role_routing", routing}};
  if (!enabled) out["message"] = "Set QOV_WORKER_PSK on the server to accept workers; every agent runs here.";
  return out;
}

Json assign_agent(const sdk::ModuleContext& ctx, int64_t agent_id, const std::string& worker_id) {
  if (agent_id < 1) throw py::ValueError("The agent id must be a whole number above 0.");
  // Called only for its KeyError when the worker is not registered; the returned record is not
  // used.
  get_worker(ctx, worker_id);
  // Assigning an agent again replaces its previous worker.
  open(ctx)->exec("INSERT OR REPLACE INTO worker_assignments (agent_id, worker_id) VALUES (?, ?)",
                  {agent_id, worker_id});
  return {{"agent_id", agent_id}, {"worker_id", worker_id}};
}

bool unassign_agent(const sdk::ModuleContext& ctx, int64_t agent_id) {
  return open(ctx)->exec("DELETE FROM worker_assignments WHERE agent_id = ?", {agent_id}) > 0;
}

Json set_routing(const sdk::ModuleContext& ctx, const std::string& role, const std::string& tag) {
  required(role, "role");
  required(tag, "tag");
  open(ctx)->exec("INSERT OR REPLACE INTO worker_routing (role, tag) VALUES (?, ?)", {role, tag});
  return {{"role", role}, {"tag", tag}};
}

bool remove_worker(const sdk::ModuleContext& ctx, const std::string& worker_id) {
  auto db = open(ctx);
  // Both deletes run in one transaction, so assignments to the id are removed even when no worker
  // record exists; routing, which is keyed by tag, is untouched.
  return db->transaction([&] {
    db->exec("DELETE FROM worker_assignments WHERE worker_id = ?", {worker_id});
    return db->exec("DELETE FROM worker_nodes WHERE worker_id = ?", {worker_id}) > 0;
  });
}

}  // namespace core::workers
