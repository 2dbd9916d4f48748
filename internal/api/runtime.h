// Server operations on the agent runtime (audit log, shared memory, project notes, message bus, approval gates,
// lessons, delegation plans) and the architect layer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "internal/models/models.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::api {

// The limit is sent unchanged as "?limit=" on the path; each entry is read with
// models::kAuditEntry.
Result<std::vector<models::AuditEntry>> GetAuditEntries(const Client& c, int64_t project_id, int64_t limit);
Result<models::AuditSummary> GetAuditSummary(const Client& c, int64_t project_id);
// Like GetAuditEntries, with "/timeline" added to the path.
Result<std::vector<models::AuditEntry>> GetAuditTimeline(const Client& c, int64_t project_id, int64_t limit);

// Decoded by models::DecodeMemorySnapshot rather than a Record table.
Result<models::MemorySnapshot> GetMemorySnapshot(const Client& c, int64_t project_id);
Result<models::MemoryEntry> GetMemoryKey(const Client& c, int64_t project_id, std::string_view namespace_,
                                         std::string_view key);
// The value goes under a "value" member; the answer is not decoded.
Status WriteMemory(const Client& c, int64_t project_id, std::string_view namespace_, std::string_view key,
                   const Json& value);
Result<models::ProjectNotes> GetProjectNotes(const Client& c, int64_t project_id);
// The limit is sent unchanged as a query.
Result<std::vector<models::RuntimeMessage>> GetMessages(const Client& c, int64_t project_id, int64_t limit);

Result<models::GateStatus> GetGateStatus(const Client& c, int64_t project_id);
// `auto_approve_after` (seconds) is sent only when given.
Status ConfigureGate(const Client& c, int64_t project_id, std::string_view gate_type, bool enabled,
                     std::optional<int64_t> auto_approve_after);
// The decision is recorded as made by "cli".
Status ResolveGate(const Client& c, std::string_view request_id, bool approved, std::string_view feedback);

// Each lesson is read with models::kLesson; the list comes as the server orders it.
Result<std::vector<models::Lesson>> GetLessons(const Client& c, int64_t project_id);
// Only success or the failure from Send; no answer is decoded.
Status DeleteLesson(const Client& c, std::string_view lesson_id);
Result<models::PlanProgress> GetPlan(const Client& c, std::string_view plan_id);

// Takes no project; it is a GET of "/runtime/architect/status".
Result<models::ArchitectStatus> ArchitectStatus(const Client& c);
Result<models::ArchitectSuggestionsResponse> ArchitectSuggest(const Client& c, int64_t project_id);
// All three texts are sent in the body, even when empty.
Result<models::ArchitectOptimizeResponse> ArchitectOptimizePrompt(const Client& c, std::string_view agent_role,
                                                                  std::string_view current_prompt,
                                                                  std::string_view feedback);

}  // namespace qov::api
