// Server operations on distributed workers: the list, the cluster's status, agent assignments and role routing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "internal/models/models.h"
#include "lib/error.h"

namespace qov::api {

// The workers of the answer's `workers` (none when the answer has no such member).
Result<std::vector<models::WorkerInfo>> ListWorkers(const Client& c);
Result<models::ClusterStatus> ClusterStatus(const Client& c);
Result<models::WorkerInfo> GetWorker(const Client& c, std::string_view worker_id);
Status AssignAgentToWorker(const Client& c, int64_t agent_id, std::string_view worker_id);
Status UnassignAgent(const Client& c, int64_t agent_id);
// Agents of `role` go to workers tagged `tag`.
Status SetRouting(const Client& c, std::string_view role, std::string_view tag);
Status RemoveWorker(const Client& c, std::string_view worker_id);

}  // namespace qov::api
