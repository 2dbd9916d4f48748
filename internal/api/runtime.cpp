/*
 * Maps the runtime and architect operations to paths under /runtime, each as one Send call. Single
 * objects are read with Into, arrays with ListOf, and the memory snapshot with SnapshotReader,
 * since it is decoded by models::DecodeMemorySnapshot instead of a Record table. The three list
 * operations share limited for their query. Operations returning only Status do not decode the
 * answer, and the ones that send data build a Body or a model's ToJSON.
 */
#include "internal/api/runtime.h"

#include <string>

#include "internal/api/operation.h"

namespace qov::api {

namespace {

// A memory snapshot reader for Send.
struct SnapshotReader {
  // Passed to Send in place of Into; it hands the whole answer to models::DecodeMemorySnapshot and
  // returns that result, its error included.
  Result<models::MemorySnapshot> read(const Json& answer) const { return models::DecodeMemorySnapshot(answer); }
};

// For example, limited("/runtime/audit/3", 50) gives "/runtime/audit/3?limit=50"; the limit is not
// checked.
std::string limited(std::string path, int64_t limit) { return path + "?limit=" + std::to_string(limit); }

}  // namespace

// Same decoding as GetAuditTimeline; only the path differs.
Result<std::vector<models::AuditEntry>> GetAuditEntries(const Client& c, int64_t project_id, int64_t limit) {
  return Send(c, Request::Get(limited(PathOf("/runtime/audit/{}", project_id), limit)), ListOf(models::kAuditEntry));
}

Result<models::AuditSummary> GetAuditSummary(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/runtime/audit/{}/summary", project_id)), Into(models::kAuditSummary));
}

Result<std::vector<models::AuditEntry>> GetAuditTimeline(const Client& c, int64_t project_id, int64_t limit) {
  return Send(c, Request::Get(limited(PathOf("/runtime/audit/{}/timeline", project_id), limit)),
              ListOf(models::kAuditEntry));
}

Result<models::MemorySnapshot> GetMemorySnapshot(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/runtime/memory/{}", project_id)), SnapshotReader());
}

// namespace_ and key become the last two path segments, after the project id.
Result<models::MemoryEntry> GetMemoryKey(const Client& c, int64_t project_id, std::string_view namespace_,
                                         std::string_view key) {
  return Send(c, Request::Get(PathOf("/runtime/memory/{}/{}/{}", project_id, namespace_, key)),
              Into(models::kMemoryEntry));
}

// The value is wrapped as {"value": value}, so any JSON, including null or an array, can be
// stored.
Status WriteMemory(const Client& c, int64_t project_id, std::string_view namespace_, std::string_view key,
                   const Json& value) {
  return Send(c, Request::Put(PathOf("/runtime/memory/{}/{}/{}", project_id, namespace_, key),
                              Body().put("value", value)));
}

Result<models::ProjectNotes> GetProjectNotes(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/runtime/project-notes/{}", project_id)), Into(models::kProjectNotes));
}

Result<std::vector<models::RuntimeMessage>> GetMessages(const Client& c, int64_t project_id, int64_t limit) {
  return Send(c, Request::Get(limited(PathOf("/runtime/messages/{}", project_id), limit)),
              ListOf(models::kRuntimeMessage));
}

Result<models::GateStatus> GetGateStatus(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/runtime/gates/{}", project_id)), Into(models::kGateStatus));
}

// For example, enabled true with no auto_approve_after sends {"enabled": true}; with 300 the body
// also carries "auto_approve_after": 300.
Status ConfigureGate(const Client& c, int64_t project_id, std::string_view gate_type, bool enabled,
                     std::optional<int64_t> auto_approve_after) {
  Body b;
  b.put("enabled", enabled);
  if (auto_approve_after) b.put("auto_approve_after", *auto_approve_after);
  return Send(c, Request::Put(PathOf("/runtime/gates/{}/{}", project_id, gate_type), b));
}

Status ResolveGate(const Client& c, std::string_view request_id, bool approved, std::string_view feedback) {
  // The three values fill GateResolveRequest's members in declaration order; the last one is
  // always the fixed text "cli".
  models::GateResolveRequest req{approved, std::string(feedback), "cli"};
  return Send(c, Request::Post(PathOf("/runtime/gates/resolve/{}", request_id), req.ToJSON()));
}

Result<std::vector<models::Lesson>> GetLessons(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/runtime/lessons/{}", project_id)), ListOf(models::kLesson));
}

Status DeleteLesson(const Client& c, std::string_view lesson_id) {
  return Send(c, Request::Delete(PathOf("/runtime/lessons/{}", lesson_id)));
}

Result<models::PlanProgress> GetPlan(const Client& c, std::string_view plan_id) {
  return Send(c, Request::Get(PathOf("/runtime/plans/{}", plan_id)), Into(models::kPlanProgress));
}

Result<models::ArchitectStatus> ArchitectStatus(const Client& c) {
  return Send(c, Request::Get("/runtime/architect/status"), Into(models::kArchitectStatus));
}

// POST without a body; only the project id in the path tells the server what to suggest for.
Result<models::ArchitectSuggestionsResponse> ArchitectSuggest(const Client& c, int64_t project_id) {
  return Send(c, Request::Post(PathOf("/runtime/architect/suggest/{}", project_id)),
              Into(models::kArchitectSuggestionsResponse));
}

Result<models::ArchitectOptimizeResponse> ArchitectOptimizePrompt(const Client& c, std::string_view agent_role,
                                                                  std::string_view current_prompt,
                                                                  std::string_view feedback) {
  // All three texts are sent, even when empty.
  Body b;
  b.put("agent_role", std::string(agent_role))
      .put("current_prompt", std::string(current_prompt))
      .put("feedback", std::string(feedback));
  return Send(c, Request::Post("/runtime/architect/optimize-prompt", b), Into(models::kArchitectOptimizeResponse));
}

}  // namespace qov::api
