/*
 * Binds the answer types for projects, checkpoints, verification and the listing audit to their
 * JSON member names, and turns each server operation into one Send call. The Record tables are
 * what Into and ListOf receive to shape a 2xx answer; the audit report's findings and fixes go
 * through their own nested tables. The to_json functions write the same members back, leaving out
 * unset optionals except the audit report's error, which becomes null. Each operation builds its
 * path with PathOf, adds a Body where one is sent, and names its reader; DeleteProject and
 * DeleteCheckpoint read nothing and return only a Status.
 */
#include "internal/api/projects.h"

#include "internal/api/operation.h"

namespace qov::api {

using go::json::Field;

// Each Field pairs a JSON member name with the struct member it fills; the first argument names
// the type in this table.
const go::json::Record<SafeEditCheckpoint> kSafeEditCheckpoint("api.SafeEditCheckpoint", {
    Field("id", &SafeEditCheckpoint::id),
    Field("task_id", &SafeEditCheckpoint::task_id),
    Field("ref_type", &SafeEditCheckpoint::ref_type),
    Field("files_changed", &SafeEditCheckpoint::files_changed),
    Field("files_changed_count", &SafeEditCheckpoint::files_changed_count),
    Field("status", &SafeEditCheckpoint::status),
    Field("note", &SafeEditCheckpoint::note),
    Field("size_bytes", &SafeEditCheckpoint::size_bytes),
    Field("created_at", &SafeEditCheckpoint::created_at),
    Field("restored_at", &SafeEditCheckpoint::restored_at),
});

const go::json::Record<SafeEditRestoreResult> kSafeEditRestoreResult("api.SafeEditRestoreResult", {
    Field("ok", &SafeEditRestoreResult::ok),
    Field("checkpoint_id", &SafeEditRestoreResult::checkpoint_id),
    Field("error", &SafeEditRestoreResult::error),
});

const go::json::Record<SafeEditVerifyResult> kSafeEditVerifyResult("api.SafeEditVerifyResult", {
    Field("ok", &SafeEditVerifyResult::ok),
    Field("project_type", &SafeEditVerifyResult::project_type),
    Field("command", &SafeEditVerifyResult::command),
    Field("duration_s", &SafeEditVerifyResult::duration_s),
    Field("stderr_summary", &SafeEditVerifyResult::stderr_summary),
    Field("skipped_reason", &SafeEditVerifyResult::skipped_reason),
});

const go::json::Record<ASOFinding> kASOFinding("api.ASOFinding", {
    Field("check_id", &ASOFinding::check_id),
    Field("category", &ASOFinding::category),
    Field("severity", &ASOFinding::severity),
    Field("status", &ASOFinding::status),
    Field("title", &ASOFinding::title),
    Field("detail", &ASOFinding::detail),
    Field("auto_fixable", &ASOFinding::auto_fixable),
    Field("user_action", &ASOFinding::user_action),
    Field("locations", &ASOFinding::locations),
});

const go::json::Record<ASOFix> kASOFix("api.ASOFix", {
    Field("check_id", &ASOFix::check_id),
    Field("applied", &ASOFix::applied),
    Field("message", &ASOFix::message),
    Field("suggested_value", &ASOFix::suggested_value),
    Field("changed_files", &ASOFix::changed_files),
});

// findings and fixes take the nested tables kASOFinding and kASOFix so that each array element is
// read as a struct, while user_tasks has no table and stays plain Json.
const go::json::Record<ASOAuditReport> kASOAuditReport("api.ASOAuditReport", {
    Field("success", &ASOAuditReport::success),
    Field("app_name", &ASOAuditReport::app_name),
    Field("blocked", &ASOAuditReport::blocked),
    Field("score", &ASOAuditReport::score),
    Field("findings", &ASOAuditReport::findings, kASOFinding),
    Field("fixes", &ASOAuditReport::fixes, kASOFix),
    Field("user_tasks", &ASOAuditReport::user_tasks),
    Field("error", &ASOAuditReport::error),
});

// note, size_bytes and restored_at are written only when set, so an unset optional leaves its
// member out instead of writing null; created_at is always written.
void to_json(Json& j, const SafeEditCheckpoint& v) {
  j = Json{{"id", v.id},
           {"task_id", v.task_id},
           {"ref_type", v.ref_type},
           {"files_changed", v.files_changed},
           {"files_changed_count", v.files_changed_count},
           {"status", v.status}};
  if (v.note) j["note"] = *v.note;
  if (v.size_bytes) j["size_bytes"] = *v.size_bytes;
  j["created_at"] = v.created_at;
  if (v.restored_at) j["restored_at"] = *v.restored_at;
}

// ok is always present; checkpoint_id and error appear only when set.
void to_json(Json& j, const SafeEditRestoreResult& v) {
  j = Json{{"ok", v.ok}};
  if (v.checkpoint_id) j["checkpoint_id"] = *v.checkpoint_id;
  if (v.error) j["error"] = *v.error;
}

// Only skipped_reason may be missing; the other five members are always written, even when the
// texts are empty.
void to_json(Json& j, const SafeEditVerifyResult& v) {
  j = Json{{"ok", v.ok},
           {"project_type", v.project_type},
           {"command", v.command},
           {"duration_s", v.duration_s},
           {"stderr_summary", v.stderr_summary}};
  if (v.skipped_reason) j["skipped_reason"] = *v.skipped_reason;
}

void to_json(Json& j, const ASOFinding& v) {
  j = Json{{"check_id", v.check_id}, {"category", v.category},         {"severity", v.severity},
           {"status", v.status},     {"title", v.title},               {"detail", v.detail},
           {"auto_fixable", v.auto_fixable}, {"user_action", v.user_action}, {"locations", v.locations}};
}

void to_json(Json& j, const ASOFix& v) {
  j = Json{{"check_id", v.check_id},
           {"applied", v.applied},
           {"message", v.message},
           {"suggested_value", v.suggested_value},
           {"changed_files", v.changed_files}};
}

void to_json(Json& j, const ASOAuditReport& v) {
  j = Json{{"success", v.success}, {"app_name", v.app_name}, {"blocked", v.blocked},
           {"score", v.score},     {"findings", v.findings}, {"fixes", v.fixes},
           {"user_tasks", v.user_tasks}};
  // Unlike the other optionals in this file, an unset error is written as null, so the error
  // member is always present.
  j["error"] = v.error ? Json(*v.error) : Json(nullptr);
}

// project_path, apply_fixes and push_user_tasks always go; each put_nonempty text is dropped when
// empty. For example, an empty subtitle and an empty project_id leave both members out, and the
// Body is returned as the Json it converts to.
Json ASOAuditRequest::ToJSON() const {
  Body b;
  b.put("project_path", project_path)
      .put_nonempty("app_name", app_name)
      .put_nonempty("keywords", keywords)
      .put_nonempty("subtitle", subtitle)
      .put_nonempty("whats_new", whats_new)
      .put_nonempty("last_submitted_version", last_submitted_version)
      .put("apply_fixes", apply_fixes)
      .put("push_user_tasks", push_user_tasks)
      .put_nonempty("project_id", project_id);
  return b;
}

// ListOf decodes each element of the answer's array with models::kProject.
Result<std::vector<models::Project>> ListProjects(const Client& c) {
  return Send(c, Request::Get("/projects"), ListOf(models::kProject));
}

Result<models::Project> CreateProject(const Client& c, std::string_view name, std::string_view description,
                                      std::string_view location, std::string_view project_type,
                                      std::string_view framework) {
  // name and description are sent even when empty, copied to std::string for put, while the three
  // optional texts go through put_nonempty and vanish when empty.
  Body b;
  b.put("name", std::string(name))
      .put("description", std::string(description))
      .put_nonempty("location", location)
      .put_nonempty("project_type", project_type)
      .put_nonempty("framework", framework);
  return Send(c, Request::Post("/projects", b), Into(models::kProject));
}

// The caller's object is the whole body, so it alone decides which members the server sees;
// nothing is checked here.
Result<models::Project> UpdateProject(const Client& c, int64_t id, const Json& fields) {
  return Send(c, Request::Put(PathOf("/projects/{}", id), fields), Into(models::kProject));
}

Status DeleteProject(const Client& c, int64_t id) { return Send(c, Request::Delete(PathOf("/projects/{}", id))); }

// The limit is appended as a query without any check. For example, project 7 and limit 20 give
// "/projects/7/checkpoints?limit=20"; zero or a negative number passes through unchanged.
Result<std::vector<SafeEditCheckpoint>> ListCheckpoints(const Client& c, int64_t project_id, int64_t limit) {
  return Send(c, Request::Get(PathOf("/projects/{}/checkpoints", project_id) + "?limit=" + std::to_string(limit)),
              ListOf(kSafeEditCheckpoint));
}

// POST without a body; the checkpoint id becomes a path segment and the answer is read with
// kSafeEditRestoreResult.
Result<SafeEditRestoreResult> RestoreCheckpoint(const Client& c, int64_t project_id, std::string_view checkpoint_id) {
  return Send(c, Request::Post(PathOf("/projects/{}/checkpoints/{}/restore", project_id, checkpoint_id)),
              Into(kSafeEditRestoreResult));
}

// The answer is not decoded; the caller sees only success or the failure that Send returns.
Status DeleteCheckpoint(const Client& c, int64_t project_id, std::string_view checkpoint_id) {
  return Send(c, Request::Delete(PathOf("/projects/{}/checkpoints/{}", project_id, checkpoint_id)));
}

// POST without a body; the server's verification result is read with kSafeEditVerifyResult.
Result<SafeEditVerifyResult> VerifyProject(const Client& c, int64_t project_id) {
  return Send(c, Request::Post(PathOf("/projects/{}/verify", project_id)), Into(kSafeEditVerifyResult));
}

// The body comes from ASOAuditRequest::ToJSON, so its empty texts are left out before sending.
Result<ASOAuditReport> RunASOAudit(const Client& c, const ASOAuditRequest& request) {
  return Send(c, Request::Post("/aso-audit/run", request.ToJSON()), Into(kASOAuditReport));
}

}  // namespace qov::api
