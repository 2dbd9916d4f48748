// core.runtime.orchestrator — the agent runtime's wiring: one object that builds every runtime component around
// one event bus and one database, loads what the stores kept, and is shared by every caller of the server process.
//
// The host calls init_runtime() once at start; code that needs a component calls get_runtime(). A second
// init_runtime() replaces the shared object (the old one is not stopped; holders keep using it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/registry.h"
#include "host/runtime/approval_gate.h"
#include "host/runtime/artifact_store.h"
#include "host/runtime/audit_log.h"
#include "host/runtime/checkpoint_store.h"
#include "host/runtime/event_bus.h"
#include "host/runtime/fallback_chain.h"
#include "host/runtime/learning_store.h"
#include "host/runtime/message_bus.h"
#include "host/runtime/shared_memory.h"
#include "host/runtime/task_delegator.h"
#include "lib/json.h"

namespace core::runtime::orchestrator {

using host::runtime::SessionFactory;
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
  host::runtime::EventBus events;
  host::runtime::AuditLog audit;
  host::runtime::SharedMemory memory;
  host::runtime::MessageBus bus;
  host::runtime::ArtifactStore artifacts;
  host::runtime::ApprovalGate gates;
  host::runtime::CheckpointStore checkpoints;
  host::runtime::TaskDelegator delegator;
  host::runtime::LearningStore learning;
  host::runtime::FallbackChain fallback;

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

void register_functions(core::Registry& registry);

}  // namespace core::runtime::orchestrator
