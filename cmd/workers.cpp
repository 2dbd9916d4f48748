// `qov worker`: the distributed worker nodes of the local server (the orchestrator): the cluster's workers and
// sums, agents placed on workers by id or by role and tag, and a worker force-disconnected.
#include <string>
#include <vector>

#include "cmd/command.h"
#include "cmd/groups.h"
#include "cmd/thin.h"
#include "internal/api/workers.h"
#include "internal/models/models.h"
#include "lib/go/fmt.h"
#include "lib/py/str.h"

namespace qov::cmd {

namespace {

constexpr const char* kWorkerLong =
    "Run agents on several machines. Each worker brings its own GPU, models and model providers; the local\n"
    "server (the orchestrator) sends it the agents placed there.\n"
    "\n"
    "Workers are opt-in: with no worker configured, every agent runs locally on the orchestrator machine.\n"
    "\n"
    "Setup:\n"
    "  1. On the orchestrator, start the server with a pre-shared key:\n"
    "       QOV_WORKER_PSK=<secret>\n"
    "  2. On each other machine, start a worker:\n"
    "       qov worker start --orchestrator ws://192.168.1.10:47800/ws/worker --psk <secret>\n"
    "  3. Place agents on workers:\n"
    "       qov worker assign --agent 5 --worker worker-abc123\n"
    "       qov worker route --role developer --tag gpu";

constexpr const char* kRouteLong =
    "Dispatch every agent of a role to the workers that carry a tag.\n"
    "\n"
    "Examples:\n"
    "  qov worker route --role developer --tag gpu\n"
    "  qov worker route --role ml_engineer --tag high-mem";

std::string dot(bool alive) { return alive ? "\033[32m●\033[0m" : "\033[31m●\033[0m"; }

void printWorkers(thin::Input&, const std::vector<models::WorkerInfo>& workers) {
  if (workers.empty()) {
    go::Printf("  No workers connected.\n\n");
    go::Printf("  To enable distributed workers:\n");
    go::Printf("    1. Set QOV_WORKER_PSK=<secret> on the server\n");
    go::Printf(
        "    2. Start a worker: qov worker start --orchestrator ws://<host>:<port>/ws/worker --psk <secret>\n");
    return;
  }
  go::Printf("  Connected Workers (%d)\n\n", static_cast<int64_t>(workers.size()));
  for (const auto& w : workers) {
    go::Printf("  %s %-20s %-15s load=%.0f%%  tasks=%d/%d  models=%d\n", dot(w.is_alive), w.worker_id, w.hostname,
               w.load * 100, w.active_tasks, w.max_concurrent, static_cast<int64_t>(w.available_models.size()));
    if (!w.tags.empty()) go::Printf("    tags: %s\n", py::join(", ", w.tags));
    if (!w.available_models.empty()) go::Printf("    models: %s\n", py::join(", ", w.available_models));
  }
}

void printCluster(thin::Input&, const models::ClusterStatus& s) {
  if (!s.distributed_enabled) {
    go::Printf("  Distributed workers: disabled\n");
    if (!s.message.empty()) go::Printf("  %s\n", s.message);
    return;
  }
  go::Printf("  Cluster Status\n");
  go::Printf("    Workers:    %d alive / %d total\n", s.alive_workers, s.total_workers);
  go::Printf("    Tasks:      %d active / %d capacity\n", s.total_active_tasks, s.total_capacity);
  if (!s.available_models.empty()) go::Printf("    Models:     %s\n", py::join(", ", s.available_models));
  if (!s.available_providers.empty()) go::Printf("    Providers:  %s\n", py::join(", ", s.available_providers));
  if (!s.role_routing.empty()) {
    go::Printf("    Routing:\n");
    for (const auto& [role, tag] : s.role_routing) go::Printf("      %s → workers tagged '%s'\n", role, tag);
  }
}

}  // namespace

void addWorkerCommands(Command& root) {
  Command& worker = root.add({
      .use = "worker",
      .short_help = "Manage distributed worker nodes",
      .long_help = kWorkerLong,
  });
  thin::add(worker, {
      thin::Row<std::vector<models::WorkerInfo>>{
          .use = "list",
          .short_help = "List connected workers",
          .call = [](thin::Input& in) { return in.call(api::ListWorkers); },
          .fails = "failed to list workers: %w",
          .print = printWorkers,
      },
      thin::Row<models::ClusterStatus>{
          .use = "status",
          .short_help = "Show cluster status summary",
          .call = [](thin::Input& in) { return in.call(api::ClusterStatus); },
          .fails = "failed to get cluster status: %w",
          .print = printCluster,
      },
      thin::Row<void>{
          .use = "assign",
          .short_help = "Assign an agent to a specific worker",
          .flags = {flags::Int64("agent", "Agent ID to assign"), flags::String("worker", "Worker ID to assign to")},
          .call =
              [](thin::Input& in) -> Status {
                if (in.number64("agent") == 0 || in.text("worker").empty()) {
                  return in.refuse("--agent and --worker are required");
                }
                return in.call(api::AssignAgentToWorker, in.number64("agent"), in.text("worker"));
              },
          .fails = "failed to assign: %w",
          .print =
              [](thin::Input& in) {
                go::Printf("  ✓ Agent %d assigned to worker %s\n", in.number64("agent"), in.text("worker"));
              },
      },
      thin::Row<void>{
          .use = "route",
          .short_help = "Route agents by role to workers by tag",
          .long_help = kRouteLong,
          .flags = {flags::String("role", "Agent role (e.g. developer)"),
                    flags::String("tag", "Worker tag to route to (e.g. gpu)")},
          .call =
              [](thin::Input& in) -> Status {
                if (in.text("role").empty() || in.text("tag").empty()) {
                  return in.refuse("--role and --tag are required");
                }
                return in.call(api::SetRouting, in.text("role"), in.text("tag"));
              },
          .fails = "failed to set routing: %w",
          .print =
              [](thin::Input& in) {
                go::Printf("  ✓ Role '%s' → workers tagged '%s'\n", in.text("role"), in.text("tag"));
              },
      },
      thin::Row<void>{
          .use = "remove [worker-id]",
          .short_help = "Force-disconnect a worker",
          .args = ExactArgs(1),
          .call = [](thin::Input& in) -> Status { return in.call(api::RemoveWorker, in.arg(0)); },
          .fails = "failed to remove worker: %w",
          .print = [](thin::Input& in) { go::Printf("  ✓ Worker %s removed\n", in.arg(0)); },
      },
  });
}

}  // namespace qov::cmd
