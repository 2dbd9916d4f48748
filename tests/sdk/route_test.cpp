// Routes as modules declare them: the OpenAPI document built from a list of them, and the honest refusal route.
#include "sdk/route.h"

#include <gtest/gtest.h>

namespace sdk {
namespace {

using qov::Json;

// Three routes cover the builder's cases: declared parameters plus an undeclared path parameter, a
// route exempt from the client key, and a route with request and response schemas.
TEST(RouteOpenApi, OneOperationPerRouteWithItsPermissionAndParameters) {
  auto ok = [](RequestContext&) { return Answer(200, nullptr); };
  // The `{rest:path}` segment shows up in the document as `{rest}`, so the type after the colon is
  // dropped from path keys.
  Route files("GET", "/files/{project}/{rest:path}", "read_file", "files", "read", "A file", ok);
  // "limit" is declared without the required flag, which is why the second parameter reads
  // required false below.
  files.with_params({RouteParam("rest", "path", "string", true, "The file's path in the project"),
                     RouteParam("limit", "query", "integer")});
  Route health = Route("GET", "/health", "health", "", "read", "", ok).without_client_key();
  Route save = Route("POST", "/files", "save_file", "files", "write", "Save", ok)
                   .with_body({{"type", "object"}})
                   .with_response({{"type", "object"}});
  Json doc = openapi_document({&files, &health, &save}, "Qov", "1.0.0");

  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["info"], (Json{{"title", "Qov"}, {"version", "1.0.0"}}));
  const Json& read = doc["paths"]["/files/{project}/{rest}"]["get"];
  EXPECT_EQ(read["operationId"], "read_file");
  EXPECT_EQ(read["x-qov-permission"], "read");
  // A route that needs the client key lists the clientKey scheme with no scopes; the health route,
  // built with without_client_key, gets an empty security list instead.
  EXPECT_EQ(read["security"], Json::array({{{"clientKey", Json::array()}}}));
  // Declared parameters first, then the path parameters the declaration left out, as text.
  ASSERT_EQ(read["parameters"].size(), 3u);
  EXPECT_EQ(read["parameters"][0]["name"], "rest");
  EXPECT_EQ(read["parameters"][1]["required"], false);
  // "project" appears in the template but not in with_params, so it is appended after the declared
  // ones as a required string path parameter.
  EXPECT_EQ(read["parameters"][2], (Json{{"name", "project"}, {"in", "path"}, {"required", true},
                                         {"schema", {{"type", "string"}}}}));
  EXPECT_EQ(doc["paths"]["/health"]["get"]["security"], Json::array());
  // The health route was given an empty fourth argument and comes out tagged "host".
  EXPECT_EQ(doc["paths"]["/health"]["get"]["tags"], Json::array({"host"}));
  EXPECT_FALSE(doc["paths"]["/health"]["get"].contains("parameters"));
  EXPECT_TRUE(doc["paths"]["/files"]["post"]["requestBody"]["required"]);
  EXPECT_EQ(doc["paths"]["/files"]["post"]["responses"]["200"]["content"]["application/json"]["schema"],
            (Json{{"type", "object"}}));
  // The save operation's default response points at the shared Error schema, beside its declared
  // 200 schema.
  EXPECT_EQ(doc["paths"]["/files"]["post"]["responses"]["default"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/Error");
}

// The refusal route keeps the client-key requirement and its handler always answers 501 with kind
// not_ready_yet and the given sentence as detail.
TEST(RouteNotReady, AnswersTheRefusalNamingWhatItNeeds) {
  Route r = not_ready_route("POST", "/voice/calls", "start_call", "voice", "outward", "Start a call",
                            "Phone calls need the voice-agent service.");
  EXPECT_TRUE(r.needs_client_key);
  RequestContext c;
  Answer a = r.handler(c);
  EXPECT_EQ(a.status, 501);
  EXPECT_EQ(a.body["problem"]["kind"], "not_ready_yet");
  EXPECT_EQ(a.body["detail"], "Phone calls need the voice-agent service.");
}

}  // namespace
}  // namespace sdk
