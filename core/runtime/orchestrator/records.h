// The agent runtime's records as the shell reads them: audit entries and their per-agent sums, the shared memory by
// namespace, lessons, agent messages and the approval gates, each built from the runtime's own components, and
// the routes that serve them under /runtime.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/orchestrator/orchestrator.h"
#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::runtime::orchestrator {

// The gate types every project knows, as the shell names them.
const std::vector<std::string>& GATE_TYPES();

// Unix seconds of the runtime's local ISO time ("2026-12-16T05:01:02"); 0 for a text that is no time.
double unix_of(const std::string& iso);
// The agent id an actor or a sender names ("7", "agent#7", "agent:7", "agent-7"); nothing for anyone else.
std::optional<int64_t> agent_id_of(const std::string& actor);

// {"entry_id", "timestamp", "agent_id" (when the actor is an agent), "actor", "action", "detail", "cost_credits",
// "duration_ms", "status", "error", "correlation_id"}, the last six from the entry's details when it has them.
Json audit_entry_json(const sdk::runtime::AuditEntry& e);
// The project's latest entries, newest first.
Json audit_entries(RuntimeOrchestrator& rt, int64_t project_id, int64_t limit);
// {"total_credits", "agents": {actor: {"actions", "credits"}}} over the project's whole trail.
Json audit_summary(RuntimeOrchestrator& rt, int64_t project_id);
// {namespace: {key: value}}: a key "ns/rest" is `rest` in namespace `ns`, any other key is in "shared".
Json memory_snapshot(RuntimeOrchestrator& rt, int64_t project_id);
// {"lesson_id", "category", "summary" (the first line), "detail" (the rest, left out when empty), "severity"
// ("info"), "source" (the agent, else "runtime"), "confidence" (1), "occurrences" (1), "is_active" (true),
// "created_at", "updated_at"}.
Json lessons_of(RuntimeOrchestrator& rt, int64_t project_id);
// {"message_id", "kind", "from_agent_id", "to_agent_id" (each when an agent), "subject", "body", "timestamp"},
// newest first.
Json messages_of(RuntimeOrchestrator& rt, int64_t project_id, int64_t limit);
// {"configs": {gate type: enabled}, "pending": [{"request_id", "gate_type", "context", "timestamp"}]}.
Json gate_status(RuntimeOrchestrator& rt, int64_t project_id);
// Switches a gate type; the types switched through here are listed by gate_status beside GATE_TYPES.
void configure_gate(RuntimeOrchestrator& rt, int64_t project_id, const std::string& gate_type, bool enabled);
// Approves or rejects a pending request; false when there is no such pending request.
bool resolve_gate(RuntimeOrchestrator& rt, const std::string& request_id, bool approved, const std::string& feedback,
                  const std::string& decided_by);
// {"project_id", "memory", "has_memory"}: the project's memory file (core.project_notes) in its folder.
Json project_notes_of(const sdk::ModuleContext& ctx, int64_t project_id);

// GET /runtime/audit/{project_id}[/summary], /runtime/memory/{project_id}, /runtime/project-notes/{project_id},
// /runtime/lessons/{project_id}, /runtime/messages/{project_id}, /runtime/gates/{project_id};
// PUT /runtime/gates/{project_id}/{gate_type}; POST /runtime/gates/resolve/{request_id}.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::runtime::orchestrator
