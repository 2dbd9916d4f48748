// core.platforms — the outside hosting and backend providers the command line's `platforms` group reaches. Only
// the status of the three clouds is served here: AWS, Google Cloud and Azure count as configured when the key
// store (core.byok) holds their key; their region is a setting. Every deploy, listing and backend query needs the
// provider's own API client, which this server does not have: those routes answer 501 naming the provider.
#pragma once

#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct ModuleContext;
struct Route;
}  // namespace sdk

namespace core::platforms {

using qov::Json;

// {"configured", "region", "message"}: configured when aws_access_key_id and aws_secret_access_key are stored;
// region is the setting aws_region, else "us-east-1".
Json aws_status(const sdk::ModuleContext& ctx);
// {"name", "url", "ready", "region", "configured", "message"} for a Cloud Run service: configured when
// gcp_service_account_key is stored; ready stays false because the live state needs the Cloud Run API.
Json gcp_status(const sdk::ModuleContext& ctx, const std::string& service);
// {"name", "type", "url", "state", "configured", "message"} for an Azure app: configured when
// azure_client_secret is stored; state "unknown" because the live state needs Azure's API.
Json azure_status(const sdk::ModuleContext& ctx, const std::string& app);

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

}  // namespace core::platforms
