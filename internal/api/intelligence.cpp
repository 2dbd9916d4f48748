/*
 * Thin wrappers for the intelligence routes: component and training status, fine-tuned models, and
 * a project's documents. Each function makes one request through Send and reads the answer with
 * Into or ListOf, or, for an upload, checks that the answer is an object.
 */
#include "internal/api/intelligence.h"

#include <string>

#include "internal/api/operation.h"

namespace qov::api {

Result<models::IntelligenceStatus> GetIntelligenceStatus(const Client& c) {
  return Send(c, Request::Get("/intelligence/status"), Into(models::kIntelligenceStatus));
}

Result<models::TrainingStatus> GetTrainingStatus(const Client& c) {
  return Send(c, Request::Get("/intelligence/training/status"), Into(models::kTrainingStatus));
}

// PathOf escapes the role, so a role containing "/" stays one path segment.
Result<models::RoleTrainingStatus> GetTrainingRoleStatus(const Client& c, std::string_view role) {
  return Send(c, Request::Get(PathOf("/intelligence/training/status/{}", role)), Into(models::kRoleTrainingStatus));
}

Result<std::vector<models::FineTunedModel>> ListFineTunedModels(const Client& c) {
  return Send(c, Request::Get("/intelligence/models"), ListOf(models::kFineTunedModel));
}

Result<std::vector<models::ProjectDocument>> ListDocuments(const Client& c, int64_t project_id) {
  return Send(c, Request::Get(PathOf("/intelligence/projects/{}/documents", project_id)),
              ListOf(models::kProjectDocument));
}

Status UploadDocumentText(const Client& c, int64_t project_id, std::string_view text, std::string_view filename) {
  Body b;
  b.put("text", std::string(text)).put("filename", std::string(filename));
  // AnObject accepts only an object or null. Any other 2xx answer, such as an array, fails here
  // even though the server accepted the upload.
  auto r = Send(c, Request::Post(PathOf("/intelligence/projects/{}/documents/text", project_id), b), AnObject());
  if (!r) return r.error();
  // The object that was read is dropped; only success is reported.
  return {};
}

// The document id is a text that PathOf escapes, not an integer.
Status DeleteDocument(const Client& c, int64_t project_id, std::string_view document_id) {
  return Send(c, Request::Delete(PathOf("/intelligence/projects/{}/documents/{}", project_id, document_id)));
}

}  // namespace qov::api
