/*
 * Registers core.runtime.orchestrator with the host. At the server's start, on_start brings the
 * shared runtime up on the server's database. The module's functions expose the runtime and its
 * records to the registry. Functions that read records reach the runtime through get_runtime(), so
 * they raise until a runtime exists. HTTP routes come from routes(), and the start hook is
 * on_start.
 */
#include "core/runtime/orchestrator/orchestrator.h"
#include "core/runtime/orchestrator/records.h"
#include "lib/log.h"
#include "sdk/module.h"

namespace core::runtime::orchestrator {

void on_start(const sdk::ModuleContext& ctx) {
  // The agent runtime keeps its stores in the server's database under the runtime home (data/qov.db).
  try {
    // Any exception from building or starting the runtime is caught here and only logged, so it
    // does not propagate out of on_start.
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
                    // With a path, the context opens that database; without one, the runtime keeps
                    // its state in memory.
                    if (session_factory) db = ctx.database(*session_factory);
                    return init_runtime(std::move(db))->summary();
                  },
                  sdk::kw_only(), arg("session_factory") = nullptr),
              def("get_runtime", [] { return get_runtime()->summary(); }),
              // Any number, a fraction dropped (3.7 is project 3).
              def("cleanup_project", [](sdk::TruncatedInt project_id) { get_runtime()->cleanup_project(project_id); },
                  arg("project_id")),
              def("GATE_TYPES", [] { return GATE_TYPES(); }),
              def("unix_of", &unix_of, arg("iso")),
              def("agent_id_of", &agent_id_of, arg("actor")),
              def("audit_entries", [](int64_t project_id, int64_t limit) {
                    // limit defaults to 20 here, as it does on the audit route.
                    return audit_entries(*get_runtime(), project_id, limit);
                  }, arg("project_id"), arg("limit") = 20),
              def("audit_summary", [](int64_t project_id) { return audit_summary(*get_runtime(), project_id); },
                  arg("project_id")),
              def("memory_snapshot", [](int64_t project_id) { return memory_snapshot(*get_runtime(), project_id); },
                  arg("project_id")),
              def("lessons_of", [](int64_t project_id) { return lessons_of(*get_runtime(), project_id); },
                  arg("project_id")),
              def("messages_of", [](int64_t project_id, int64_t limit) {
                    // limit defaults to 30 here, as it does on the messages route.
                    return messages_of(*get_runtime(), project_id, limit);
                  }, arg("project_id"), arg("limit") = 30),
              def("gate_status", [](int64_t project_id) { return gate_status(*get_runtime(), project_id); },
                  arg("project_id")),
              def("configure_gate", [](int64_t project_id, const std::string& gate_type, bool enabled) {
                    configure_gate(*get_runtime(), project_id, gate_type, enabled);
                  }, arg("project_id"), arg("gate_type"), arg("enabled")),
              def("resolve_gate", [](const std::string& request_id, bool approved, const std::string& feedback,
                                     const std::string& decided_by) {
                    // feedback defaults to empty text and decided_by to "user". The result is
                    // false when the request id is not a whole number or when the gate does not
                    // resolve the request.
                    return resolve_gate(*get_runtime(), request_id, approved, feedback, decided_by);
                  }, arg("request_id"), arg("approved"), arg("feedback") = "", arg("decided_by") = "user"),
              def("project_notes_of", &project_notes_of, arg("project_id")),
          },
          routes,
          on_start};
}

}  // namespace core::runtime::orchestrator
