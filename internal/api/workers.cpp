/*
 * Wraps the server's worker routes: each function builds one request and sends it through Send.
 * Answers are decoded with the model records, and paths are built from ids by PathOf. ListWorkers
 * decodes into a private answer shape and hands back only its worker list.
 */
#include "internal/api/workers.h"

#include <string>

#include "internal/api/operation.h"

namespace qov::api {

namespace {

// The shape of the /workers answer, of which ListWorkers returns just the workers.
struct WorkersAnswer {
  std::vector<models::WorkerInfo> workers;
  bool distributed_enabled = false;
};
const go::json::Record<WorkersAnswer> kWorkersAnswer("api.workersResponse", {
    go::json::Field("workers", &WorkersAnswer::workers, models::kWorkerInfo),
    go::json::Field("distributed_enabled", &WorkersAnswer::distributed_enabled),
});

}  // namespace

Result<std::vector<models::WorkerInfo>> ListWorkers(const Client& c) {
  // Only the workers member is moved out to the caller; an error from Send is passed on unchanged.
  auto r = Send(c, Request::Get("/workers"), Into(kWorkersAnswer));
  if (!r) return r.error();
  return std::move(r->workers);
}

Result<models::ClusterStatus> ClusterStatus(const Client& c) {
  return Send(c, Request::Get("/workers/status"), Into(models::kClusterStatus));
}

Result<models::WorkerInfo> GetWorker(const Client& c, std::string_view worker_id) {
  return Send(c, Request::Get(PathOf("/workers/{}", worker_id)), Into(models::kWorkerInfo));
}

Status AssignAgentToWorker(const Client& c, int64_t agent_id, std::string_view worker_id) {
  Body b;
  // Sent as a JSON body {"agent_id": …, "worker_id": …} to the assign route.
  b.put("agent_id", agent_id).put("worker_id", std::string(worker_id));
  return Send(c, Request::Post("/workers/assign", b));
}

Status UnassignAgent(const Client& c, int64_t agent_id) {
  // The agent id goes in the path, and the DELETE has no body.
  return Send(c, Request::Delete(PathOf("/workers/assign/{}", agent_id)));
}

Status SetRouting(const Client& c, std::string_view role, std::string_view tag) {
  Body b;
  b.put("role", std::string(role)).put("tag", std::string(tag));
  // The role and tag go in the body of a POST.
  return Send(c, Request::Post("/workers/routing", b));
}

Status RemoveWorker(const Client& c, std::string_view worker_id) {
  return Send(c, Request::Delete(PathOf("/workers/{}", worker_id)));
}

}  // namespace qov::api
