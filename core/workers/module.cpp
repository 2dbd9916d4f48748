/*
 * Registers the worker registry's functions under core.workers, with their argument names for
 * callers. It also hands over routes, so the HTTP endpoints come with the module.
 * distributed_enabled reads only the environment; the other functions work on the module's
 * database.
 */
#include "core/workers/workers.h"
#include "sdk/module.h"

namespace core::workers {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.workers",
          {
              def("distributed_enabled", &distributed_enabled),
              def("register_worker", &register_worker, arg("info")),
              def("list_workers", &list_workers),
              def("get_worker", &get_worker, arg("worker_id")),
              def("cluster_status", &cluster_status),
              def("assign_agent", &assign_agent, arg("agent_id"), arg("worker_id")),
              def("unassign_agent", &unassign_agent, arg("agent_id")),
              def("set_routing", &set_routing, arg("role"), arg("tag")),
              def("remove_worker", &remove_worker, arg("worker_id")),
          },
          routes,
          nullptr};
}

}  // namespace core::workers
