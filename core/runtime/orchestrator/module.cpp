#include "core/runtime/orchestrator/orchestrator.h"
#include "lib/log.h"
#include "sdk/module.h"

namespace core::runtime::orchestrator {

void on_start(const sdk::ModuleContext& ctx) {
  // The agent runtime keeps its stores in the server's database under the runtime home (data/qov.db).
  try {
    init_runtime(ctx.database());
  } catch (const std::exception& e) {
    qov::log::get("qov.runtime").error("agent runtime failed to start: " + sdk::describe_error(e));
  }
}

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.runtime.orchestrator",
          {
              // `session_factory` crosses the registry as the path of the database file, or null for none; the host
              // keeps that file open like its own.
              def(
                  "init_runtime",
                  [](const sdk::ModuleContext& ctx, const std::optional<std::string>& session_factory) {
                    SessionFactory db;
                    if (session_factory) db = ctx.database(*session_factory);
                    return init_runtime(std::move(db))->summary();
                  },
                  sdk::kw_only(), arg("session_factory") = nullptr),
              def("get_runtime", [] { return get_runtime()->summary(); }),
              // Any number, a fraction dropped (3.7 is project 3).
              def("cleanup_project", [](sdk::TruncatedInt project_id) { get_runtime()->cleanup_project(project_id); },
                  arg("project_id")),
          },
          {},
          on_start};
}

}  // namespace core::runtime::orchestrator
