// The cloud platform routes: the three clouds' status from a stored key, and every provider call this server cannot
// make answered 501 naming the provider.
#include <gtest/gtest.h>

#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/platforms/platforms.h"
#include "sdk/module_context.h"
#include "tests/support/host_harness.h"

namespace core::platforms {
namespace {

using qov::testing::json_of;

// Status is read once before any key is stored and again after, so the first block pins what each
// cloud reports with nothing stored.
TEST(Platforms, CloudStatusFollowsTheStoredKeys) {
  qov::testing::HostHarness host;
  // Keys and settings written through this standalone context are what the host's status routes
  // read back afterwards; the later expectations depend on both sharing the harness's home folder.
  sdk::ModuleContext ctx = sdk::standalone_context("core.platforms", host.home().path());
  Json aws = json_of(host.get("/aws/status"));
  EXPECT_EQ(aws["configured"], false);
  // With no region configured, AWS status reports us-east-1.
  EXPECT_EQ(aws["region"], "us-east-1");
  // The name segment is percent-decoded before it is echoed: "api%20svc" comes back as "api svc".
  EXPECT_EQ(json_of(host.get("/gcp/status/api%20svc"))["name"], "api svc");
  EXPECT_EQ(json_of(host.get("/gcp/status/api"))["configured"], false);
  EXPECT_EQ(json_of(host.get("/azure/status/shop"))["configured"], false);

  core::byok::set_key(ctx, "aws_access_key_id", "AKIAEXAMPLE");
  EXPECT_EQ(json_of(host.get("/aws/status"))["configured"], false);  // half a key pair is no key
  core::byok::set_key(ctx, "aws_secret_access_key", "wJalrXUtnFEMI");
  // The region comes from the config repository, not from the key store, and status then reports
  // eu-west-1 in place of the default.
  core::config::repository(ctx)->set("aws_region", "eu-west-1");
  core::byok::set_key(ctx, "gcp_service_account_key", "{}");
  core::byok::set_key(ctx, "azure_client_secret", "s");
  auto r = host.get("/aws/status");
  EXPECT_EQ(json_of(r), (Json{{"configured", true}, {"region", "eu-west-1"}, {"message", "AWS credentials are stored"}}));
  // The stored secret must never appear in the response body; a prefix of it is enough to catch a
  // leak.
  EXPECT_EQ(r.body.find("wJalr"), std::string::npos);
  const Json gcp = json_of(host.get("/gcp/status/api"));
  EXPECT_EQ(gcp["configured"], true);
  // A stored service account key marks GCP configured, yet the service still reports not ready.
  EXPECT_EQ(gcp["ready"], false);
  // With a stored client secret, Azure reports its state as "unknown".
  EXPECT_EQ(json_of(host.get("/azure/status/shop"))["state"], "unknown");
}

TEST(Platforms, ProviderCallsAnswerNotReadyNamingTheProvider) {
  qov::testing::HostHarness host;
  // Each row is method, path and the display name the error detail must contain; the GCP row's
  // query string must not change the outcome.
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"POST", "/netlify/deploy/3", "Netlify"},
      {"GET", "/netlify/sites", "Netlify"},
      {"POST", "/cloudflare/deploy/3", "Cloudflare"},
      {"GET", "/cloudflare/projects", "Cloudflare"},
      {"POST", "/aws/deploy/lambda/3", "AWS"},
      {"POST", "/aws/dynamodb/create-table", "AWS"},
      {"POST", "/gcp/deploy/cloudrun/3?image=gcr.io%2Fx", "Google Cloud"},
      {"GET", "/gcp/services", "Google Cloud"},
      {"POST", "/azure/deploy/static/3", "Azure"},
      {"GET", "/azure/apps", "Azure"},
      {"GET", "/pocketbase/projects/p1/collections", "PocketBase"},
      {"POST", "/pocketbase/projects/p1/query", "PocketBase"},
      {"GET", "/nhost/projects/p1/tables", "Nhost"},
      {"POST", "/nhost/projects/p1/sql", "Nhost"},
      {"POST", "/nhost/projects/p1/graphql", "Nhost"},
  };
  for (const auto& [method, path, provider] : rows) {
    // POST requests carry the JSON body "null" and GET requests an empty body, so the 501 cannot
    // come from a missing or malformed body.
    auto r = host.handle(method, path, {}, method == "POST" ? "null" : "");
    EXPECT_EQ(r.status, 501) << path << " " << r.body;
    EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet") << path;
    // The detail text must name the provider as shown, for example "Google Cloud" for the /gcp
    // paths.
    EXPECT_NE(json_of(r)["detail"].get<std::string>().find(provider), std::string::npos) << path << " " << r.body;
  }
}

}  // namespace
}  // namespace core::platforms
