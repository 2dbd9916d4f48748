// Server operations on deploy credentials and a project's deploy channels (GitHub, e-mail, TestFlight, Vercel).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "internal/api/client.h"
#include "internal/models/models.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::api {

Result<models::DeployCredentialsStatus> GetDeployCredentials(const Client& c);
Status SetDeployCredentials(const Client& c, const Json& fields);
Status DeleteDeployCredentials(const Client& c);

Result<models::DeployStatus> GetDeployStatus(const Client& c, int64_t project_id);
Status SetDeployGitHub(const Client& c, int64_t project_id, std::string_view repository, std::string_view branch);
Status SetDeployEmail(const Client& c, int64_t project_id, std::string_view recipients);
Status SetDeployTestFlight(const Client& c, int64_t project_id, std::string_view bundle_id,
                           std::string_view beta_group, std::string_view what_to_test);
Result<models::DeployResult> TriggerDeploy(const Client& c, int64_t project_id, std::string_view channel);
// Only "github", "email" and "testflight" can be removed; any other channel is refused without a request.
Status DeleteDeployChannel(const Client& c, int64_t project_id, std::string_view channel);

Result<models::VercelStatusResponse> GetVercelStatus(const Client& c, int64_t project_id);
Result<models::VercelDeployResponse> DeployVercel(const Client& c, int64_t project_id);
Result<models::VercelDomainResponse> SetVercelDomain(const Client& c, int64_t project_id, std::string_view domain);
Status RemoveVercelDomain(const Client& c, int64_t project_id, std::string_view domain);

}  // namespace qov::api
