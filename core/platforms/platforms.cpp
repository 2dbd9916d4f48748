/*
 * Reports cloud credential status and builds the platforms HTTP routes. Status rests only on
 * whether byok key files hold non-blank text, plus a region read from the config repository; no
 * provider API is contacted. routes() pairs three status routes, which call the same status
 * functions with the context captured when the routes are built, with many routes that answer 501
 * and name the provider whose client is lacking.
 */
#include "core/platforms/platforms.h"

#include "core/byok/byok.h"
#include "core/config/config.h"
#include "lib/fs.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::platforms {

namespace {

// True only when the key file can be read and holds more than whitespace; a missing file and a
// blank file both count as not stored.
bool stored(const sdk::ModuleContext& ctx, const std::string& name) {
  auto text = qov::fs::read_file(core::byok::key_file(ctx.runtime_home, name));
  return text && !py::strip(*text).empty();
}

// The stored value is stripped, so an absent or blank setting falls back. Example: aws_region "  "
// gives "us-east-1".
std::string setting(const sdk::ModuleContext& ctx, const std::string& key, const std::string& fallback) {
  std::string v = py::strip(core::config::repository(ctx)->get(key).value_or(""));
  return v.empty() ? fallback : v;
}

}  // namespace

// Both the key id and the secret must be stored; one alone reports not configured.
Json aws_status(const sdk::ModuleContext& ctx) {
  const bool configured = stored(ctx, "aws_access_key_id") && stored(ctx, "aws_secret_access_key");
  return {{"configured", configured},
          {"region", setting(ctx, "aws_region", "us-east-1")},
          {"message", configured ? "AWS credentials are stored"
                                 : "AWS is not configured: store aws_access_key_id and aws_secret_access_key"}};
}

// url is "" and ready is false whether or not credentials are stored; the name echoes the service
// as asked, and region is "" when unset.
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

// state stays "unknown" and url and type stay "" regardless of credentials; the name echoes the
// app as asked.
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

namespace {

// A route that needs a provider's API client this server does not have: it answers 501 naming the provider.
struct Outside {
  // Each row's method, path, operation id, permission and summary go straight into one not-ready
  // route; the rows point at string literals in routes.
  const char* method;
  const char* path;
  const char* operation_id;
  const char* permission;
  const char* summary;
  const char* what;  // the work, as the refusal names it
};

// Each row becomes a not-ready route tagged "platforms". Example message: "Deploying to Netlify
// needs Netlify's API client, which this server does not have."
void add_outside(std::vector<sdk::Route>& out, const std::string& provider, std::initializer_list<Outside> rows) {
  for (const Outside& r : rows) {
    out.push_back(sdk::not_ready_route(r.method, r.path, r.operation_id, "platforms", r.permission, r.summary,
                                       std::string(r.what) + " needs " + provider +
                                           "'s API client, which this server does not have."));
  }
}

// GET `path`: a cloud's status for the app or service named by its one path parameter `param`.
sdk::Route named_status(const sdk::ModuleContext& ctx, const char* path, const char* operation_id, const char* summary,
                        const char* param, const char* param_doc,
                        Json (*status)(const sdk::ModuleContext&, const std::string&)) {
  // ctx is captured by value, so the route can outlive the caller's context. The route declares
  // its one path parameter as a required string.
  return sdk::Route("GET", path, operation_id, "platforms", "read", summary,
                    [ctx, param, status](sdk::RequestContext& c) {
                      // Answers 200 even when nothing is configured; the body's "configured"
                      // tells. Example: GET /gcp/status/web calls gcp_status with "web".
                      return sdk::Answer(200, status(ctx, c.path_param(param)));
                    })
      .with_params({sdk::RouteParam(param, "path", "string", true, param_doc)});
}

}  // namespace

// Routes keep their pushed order: each provider's not-ready routes, then its status route where it
// has one. Netlify, Cloudflare, PocketBase and Nhost have no status route.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  add_outside(out, "Netlify",
              {{"POST", "/netlify/deploy/{project_id}", "netlify_deploy", "outward", "Deploy a project to Netlify",
                "Deploying to Netlify"},
               {"GET", "/netlify/sites", "netlify_sites", "read", "Netlify sites", "Listing Netlify sites"}});
  add_outside(out, "Cloudflare",
              {{"POST", "/cloudflare/deploy/{project_id}", "cloudflare_deploy", "outward",
                "Deploy a project to Cloudflare Pages", "Deploying to Cloudflare Pages"},
               {"GET", "/cloudflare/projects", "cloudflare_projects", "read", "Cloudflare Pages projects",
                "Listing Cloudflare Pages projects"}});
  add_outside(out, "AWS",
              {{"POST", "/aws/deploy/lambda/{project_id}", "aws_deploy_lambda", "outward",
                "Deploy a project to AWS Lambda", "Deploying to AWS Lambda"},
               {"POST", "/aws/deploy/s3/{project_id}", "aws_deploy_s3", "outward", "Deploy a static site to AWS S3",
                "Deploying to AWS S3"},
               {"POST", "/aws/dynamodb/create-table", "aws_create_table", "outward", "Create a DynamoDB table",
                "Creating a DynamoDB table"}});
  // The AWS status takes no path parameter, so it is built here rather than through named_status.
  out.push_back(sdk::Route("GET", "/aws/status", "aws_status", "platforms", "read", "Whether AWS credentials are stored",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, aws_status(ctx)); }));
  add_outside(out, "Google Cloud",
              {{"POST", "/gcp/deploy/cloudrun/{project_id}", "gcp_deploy_cloudrun", "outward",
                "Deploy a container to Cloud Run", "Deploying to Cloud Run"},
               {"POST", "/gcp/deploy/function/{project_id}", "gcp_deploy_function", "outward",
                "Deploy a Cloud Function", "Deploying a Cloud Function"},
               {"GET", "/gcp/services", "gcp_services", "read", "Cloud Run services", "Listing Cloud Run services"}});
  out.push_back(named_status(ctx, "/gcp/status/{service}", "gcp_status", "Whether Google Cloud credentials are stored",
                             "service", "The Cloud Run service", gcp_status));
  add_outside(out, "Azure",
              {{"POST", "/azure/deploy/function/{project_id}", "azure_deploy_function", "outward",
                "Deploy an Azure Function", "Deploying an Azure Function"},
               {"POST", "/azure/deploy/static/{project_id}", "azure_deploy_static", "outward",
                "Deploy an Azure Static Web App", "Deploying an Azure Static Web App"},
               {"GET", "/azure/apps", "azure_apps", "read", "Azure apps", "Listing Azure apps"}});
  out.push_back(named_status(ctx, "/azure/status/{app}", "azure_status", "Whether Azure credentials are stored", "app",
                             "The Azure app", azure_status));
  // The PocketBase query is a POST but needs only "read" permission, while both Nhost POST routes
  // need "write".
  add_outside(out, "PocketBase",
              {{"GET", "/pocketbase/projects/{project}/collections", "pocketbase_collections", "read",
                "A project's PocketBase collections", "Reading PocketBase"},
               {"POST", "/pocketbase/projects/{project}/query", "pocketbase_query", "read",
                "Query a PocketBase collection", "Querying PocketBase"}});
  add_outside(out, "Nhost",
              {{"GET", "/nhost/projects/{project}/tables", "nhost_tables", "read", "A project's Nhost tables",
                "Reading Nhost"},
               {"POST", "/nhost/projects/{project}/sql", "nhost_sql", "write", "Run SQL on Nhost",
                "Running SQL on Nhost"},
               {"POST", "/nhost/projects/{project}/graphql", "nhost_graphql", "write", "Run a GraphQL query on Nhost",
                "Running GraphQL on Nhost"}});
  // 21 routes in all; only the three status routes answer with data.
  return out;
}

}  // namespace core::platforms
