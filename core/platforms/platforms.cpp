#include "core/platforms/platforms.h"

#include "core/byok/byok.h"
#include "core/config/config.h"
#include "lib/fs.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::platforms {

namespace {

bool stored(const sdk::ModuleContext& ctx, const std::string& name) {
  auto text = qov::fs::read_file(core::byok::key_file(ctx.runtime_home, name));
  return text && !py::strip(*text).empty();
}

std::string setting(const sdk::ModuleContext& ctx, const std::string& key, const std::string& fallback) {
  std::string v = py::strip(core::config::repository(ctx)->get(key).value_or(""));
  return v.empty() ? fallback : v;
}

}  // namespace

Json aws_status(const sdk::ModuleContext& ctx) {
  const bool configured = stored(ctx, "aws_access_key_id") && stored(ctx, "aws_secret_access_key");
  return {{"configured", configured},
          {"region", setting(ctx, "aws_region", "us-east-1")},
          {"message", configured ? "AWS credentials are stored"
                                 : "AWS is not configured: store aws_access_key_id and aws_secret_access_key"}};
}

Json gcp_status(const sdk::ModuleContext& ctx, const std::string& service) {
  const bool configured = stored(ctx, "gcp_service_account_key");
  return {{"name", service},
          {"url", ""},
          {"ready", false},
          {"region", setting(ctx, "gcp_region", "")},
          {"configured", configured},
          {"message", configured ? "Google Cloud credentials are stored; the service's live state needs the Cloud "
                                   "Run API, which this server does not call"
                                 : "Google Cloud is not configured: store gcp_service_account_key"}};
}

Json azure_status(const sdk::ModuleContext& ctx, const std::string& app) {
  const bool configured = stored(ctx, "azure_client_secret");
  return {{"name", app},
          {"type", ""},
          {"url", ""},
          {"state", "unknown"},
          {"configured", configured},
          {"message", configured ? "Azure credentials are stored; the app's live state needs Azure's API, which this "
                                   "server does not call"
                                 : "Azure is not configured: store azure_client_secret"}};
}

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  using sdk::not_ready_route;
  auto needs = [](const std::string& provider, const std::string& what) {
    return what + " needs " + provider + "'s API client, which this server does not have.";
  };
  return {
      not_ready_route("POST", "/netlify/deploy/{project_id}", "netlify_deploy", "platforms", "outward",
                      "Deploy a project to Netlify", needs("Netlify", "Deploying to Netlify")),
      not_ready_route("GET", "/netlify/sites", "netlify_sites", "platforms", "read", "Netlify sites",
                      needs("Netlify", "Listing Netlify sites")),
      not_ready_route("POST", "/cloudflare/deploy/{project_id}", "cloudflare_deploy", "platforms", "outward",
                      "Deploy a project to Cloudflare Pages", needs("Cloudflare", "Deploying to Cloudflare Pages")),
      not_ready_route("GET", "/cloudflare/projects", "cloudflare_projects", "platforms", "read",
                      "Cloudflare Pages projects", needs("Cloudflare", "Listing Cloudflare Pages projects")),
      not_ready_route("POST", "/aws/deploy/lambda/{project_id}", "aws_deploy_lambda", "platforms", "outward",
                      "Deploy a project to AWS Lambda", needs("AWS", "Deploying to AWS Lambda")),
      not_ready_route("POST", "/aws/deploy/s3/{project_id}", "aws_deploy_s3", "platforms", "outward",
                      "Deploy a static site to AWS S3", needs("AWS", "Deploying to AWS S3")),
      not_ready_route("POST", "/aws/dynamodb/create-table", "aws_create_table", "platforms", "outward",
                      "Create a DynamoDB table", needs("AWS", "Creating a DynamoDB table")),
      sdk::Route("GET", "/aws/status", "aws_status", "platforms", "read", "Whether AWS credentials are stored",
                 [ctx](sdk::RequestContext&) { return sdk::Answer(200, aws_status(ctx)); }),
      not_ready_route("POST", "/gcp/deploy/cloudrun/{project_id}", "gcp_deploy_cloudrun", "platforms", "outward",
                      "Deploy a container to Cloud Run", needs("Google Cloud", "Deploying to Cloud Run")),
      not_ready_route("POST", "/gcp/deploy/function/{project_id}", "gcp_deploy_function", "platforms", "outward",
                      "Deploy a Cloud Function", needs("Google Cloud", "Deploying a Cloud Function")),
      not_ready_route("GET", "/gcp/services", "gcp_services", "platforms", "read", "Cloud Run services",
                      needs("Google Cloud", "Listing Cloud Run services")),
      sdk::Route("GET", "/gcp/status/{service}", "gcp_status", "platforms", "read",
                 "Whether Google Cloud credentials are stored",
                 [ctx](sdk::RequestContext& c) { return sdk::Answer(200, gcp_status(ctx, c.path_param("service"))); })
          .with_params({sdk::RouteParam("service", "path", "string", true, "The Cloud Run service")}),
      not_ready_route("POST", "/azure/deploy/function/{project_id}", "azure_deploy_function", "platforms", "outward",
                      "Deploy an Azure Function", needs("Azure", "Deploying an Azure Function")),
      not_ready_route("POST", "/azure/deploy/static/{project_id}", "azure_deploy_static", "platforms", "outward",
                      "Deploy an Azure Static Web App", needs("Azure", "Deploying an Azure Static Web App")),
      not_ready_route("GET", "/azure/apps", "azure_apps", "platforms", "read", "Azure apps",
                      needs("Azure", "Listing Azure apps")),
      sdk::Route("GET", "/azure/status/{app}", "azure_status", "platforms", "read",
                 "Whether Azure credentials are stored",
                 [ctx](sdk::RequestContext& c) { return sdk::Answer(200, azure_status(ctx, c.path_param("app"))); })
          .with_params({sdk::RouteParam("app", "path", "string", true, "The Azure app")}),
      not_ready_route("GET", "/pocketbase/projects/{project}/collections", "pocketbase_collections", "platforms",
                      "read", "A project's PocketBase collections", needs("PocketBase", "Reading PocketBase")),
      not_ready_route("POST", "/pocketbase/projects/{project}/query", "pocketbase_query", "platforms", "read",
                      "Query a PocketBase collection", needs("PocketBase", "Querying PocketBase")),
      not_ready_route("GET", "/nhost/projects/{project}/tables", "nhost_tables", "platforms", "read",
                      "A project's Nhost tables", needs("Nhost", "Reading Nhost")),
      not_ready_route("POST", "/nhost/projects/{project}/sql", "nhost_sql", "platforms", "write", "Run SQL on Nhost",
                      needs("Nhost", "Running SQL on Nhost")),
      not_ready_route("POST", "/nhost/projects/{project}/graphql", "nhost_graphql", "platforms", "write",
                      "Run a GraphQL query on Nhost", needs("Nhost", "Running GraphQL on Nhost")),
  };
}

}  // namespace core::platforms
