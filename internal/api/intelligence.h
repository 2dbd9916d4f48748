// Server operations on the intelligence layer: component status, training of local models, fine-tuned models and
// a project's knowledge documents.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/api/client.h"
#include "internal/models/models.h"
#include "lib/error.h"

namespace qov::api {

Result<models::IntelligenceStatus> GetIntelligenceStatus(const Client& c);
Result<models::TrainingStatus> GetTrainingStatus(const Client& c);
Result<models::RoleTrainingStatus> GetTrainingRoleStatus(const Client& c, std::string_view role);
Result<std::vector<models::FineTunedModel>> ListFineTunedModels(const Client& c);
Result<std::vector<models::ProjectDocument>> ListDocuments(const Client& c, int64_t project_id);
// Adds a text to the project's knowledge store under a file name.
Status UploadDocumentText(const Client& c, int64_t project_id, std::string_view text, std::string_view filename);
Status DeleteDocument(const Client& c, int64_t project_id, std::string_view document_id);

}  // namespace qov::api
