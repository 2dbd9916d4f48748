// core.runtime.orchestrator — the agent runtime's wiring: one object that builds every runtime component around
// one event bus and one database, loads what the stores kept, and is shared by every caller of the server process.
//
// The module's on_start calls init_runtime() once with the server's database; code that needs a component calls
// get_runtime(). A second init_runtime() replaces the shared object (the old one is not stopped; holders keep
// using it).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "sdk/runtime/approval_gate.h"
#include "sdk/runtime/artifact_store.h"
#include "sdk/runtime/audit_log.h"
#include "sdk/runtime/checkpoint_store.h"
#include "sdk/runtime/event_bus.h"
#include "sdk/runtime/fallback_chain.h"
#include "sdk/runtime/learning_store.h"
#include "sdk/runtime/message_bus.h"
#include "sdk/runtime/shared_memory.h"
#include "sdk/runtime/task_delegator.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::runtime::orchestrator {

using sdk::runtime::SessionFactory;
using qov::Json;

class RuntimeOrchestrator {
 public:
  // Builds every component; nothing is loaded or started. `session_factory` (the server's database) may be null:
  // the components then keep their state in memory only.
  explicit RuntimeOrchestrator(SessionFactory session_factory = nullptr);
  RuntimeOrchestrator(const RuntimeOrchestrator&) = delete;
  RuntimeOrchestrator& operator=(const RuntimeOrchestrator&) = delete;

  // Starts the audit log, then loads memory, checkpoints, lessons and artifacts, one after another, and logs
  // their counts on "qov.runtime". A failure stops the remaining steps and passes out.
  void start();

  // Removes one project's runtime state: its memory, then its messages, artifacts and lessons. The audit trail,
  // checkpoints, gates and delegations keep the project's entries. A failing clear stops the ones after it.
  void cleanup_project(int64_t project_id);

  struct Counts {
    int64_t memory = 0;
    int64_t checkpoints = 0;
    int64_t lessons = 0;
    int64_t artifacts = 0;
  };
  // The counts loaded by the last start() that finished; nullopt before.
  std::optional<Counts> loaded() const;

  // {"database", "started", "counts"} for the registry.
  Json summary() const;

  // Built in this order; `events` is the one bus every component shares.
  SessionFactory _session_factory;
  sdk::runtime::EventBus events;
  sdk::runtime::AuditLog audit;
  sdk::runtime::SharedMemory memory;
  sdk::runtime::MessageBus bus;
  sdk::runtime::ArtifactStore artifacts;
  sdk::runtime::ApprovalGate gates;
  sdk::runtime::CheckpointStore checkpoints;
  sdk::runtime::TaskDelegator delegator;
  sdk::runtime::LearningStore learning;
  sdk::runtime::FallbackChain fallback;

 private:
  mutable std::mutex mu_;
  std::optional<Counts> loaded_;
};

// Builds a new runtime, makes it the shared one, then starts it (so get_runtime() returns it while it loads).
std::shared_ptr<RuntimeOrchestrator> init_runtime(SessionFactory session_factory = nullptr);

// The shared runtime; raises py::RuntimeError "Agent runtime not initialized. Call init_runtime() during
// application startup." before init_runtime().
std::shared_ptr<RuntimeOrchestrator> get_runtime();

// Drops the shared runtime (tests).
void reset_runtime_for_testing();

// At the server's start: init_runtime() on the server's database. A failure is logged on "qov.runtime", never
// raised; the runtime then stays uninitialised.
void on_start(const sdk::ModuleContext& ctx);

sdk::Module module();

}  // namespace core::runtime::orchestrator
