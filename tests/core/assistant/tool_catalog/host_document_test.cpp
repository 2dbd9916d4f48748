// The catalog over the host's own OpenAPI document: every operation is exactly one of a tool, a denied entry or
// unowned; tool names are short and unique; gated tools take an approval id; every input schema is a valid JSON
// Schema and the document a valid OpenAPI document (checked with python3's validators where they are installed).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/assistant/modules/modules.h"
#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/process.h"
#include "tests/support/host_harness.h"
#include "tests/support/temp_dir.h"

namespace {

namespace tc = core::assistant::tool_catalog;
namespace mods = core::assistant::modules;
using qov::Json;

// Fetches /openapi.json from a HostHarness; a status other than 200 is recorded as a failure, but
// the body is still parsed and returned.
Json host_document() {
  qov::testing::HostHarness harness;
  auto response = harness.get("/openapi.json");
  EXPECT_EQ(response.status, 200);
  return qov::testing::json_of(response);
}

// Places an operation the way these tests expect the catalog to: a non-empty first tag goes
// through module_for_tag, anything else through module_for_path; nullptr means no module owns it.
const mods::Module* owner_of(const std::string& path, const Json& op) {
  const Json& tags = op.value("tags", Json::array());
  if (tags.is_array() && !tags.empty() && tags[0].is_string() && !tags[0].get<std::string>().empty()) {
    return mods::module_for_tag(tags[0].get<std::string>());
  }
  return mods::module_for_path(path);
}

// Each operation must be exactly one of: a tool in its owner's set with the same method and path,
// an entry in denied, or unowned. A duplicate denial counts 2, so it fails too.
TEST(HostDocument, EveryOperationIsOneOfToolDeniedOrUnowned) {
  const Json spec = host_document();
  ASSERT_TRUE(spec.contains("paths"));
  const tc::Catalog catalog = tc::build_catalog(spec);

  std::map<std::pair<std::string, std::string>, int> denied;
  // Counting per method and path, rather than storing a set, is what lets a duplicate denial show.
  for (const auto& d : catalog.denied) denied[{d["method"].get<std::string>(), d["path"].get<std::string>()}] += 1;

  size_t operations = 0;
  for (auto pit = spec["paths"].begin(); pit != spec["paths"].end(); ++pit) {
    for (auto oit = pit.value().begin(); oit != pit.value().end(); ++oit) {
      const std::string path = pit.key();
      const std::string method = oit.key();
      const Json& op = oit.value();
      ++operations;
      // Any method other than get, post, put and patch is spelled DELETE here.
      const std::string upper = method == "get" ? "GET" : method == "post" ? "POST" : method == "put" ? "PUT"
                                : method == "patch" ? "PATCH" : "DELETE";
      // Every operation declares its class.
      ASSERT_TRUE(op.contains("x-qov-permission")) << method << " " << path;
      // get<std::string> throws if the value is not a string.
      const std::string declared = op["x-qov-permission"].get<std::string>();
      // The declared class is either deny or appears exactly once in PERMISSION_CLASSES; case is
      // not folded.
      EXPECT_TRUE(declared == tc::DENY ||
                  std::count(tc::PERMISSION_CLASSES().begin(), tc::PERMISSION_CLASSES().end(), declared) == 1)
          << declared;

      const mods::Module* owner = owner_of(path, op);
      const std::string name = tc::tool_name(method, path);
      // A name match alone could belong to another operation, so method and path are compared as
      // well.
      const tc::ToolSpec* tool = owner != nullptr ? catalog.get(owner->id(), name) : nullptr;
      const bool is_tool = tool != nullptr && tool->method == upper && tool->path == path;
      const int is_denied = denied[{upper, path}];
      const int kinds = (is_tool ? 1 : 0) + is_denied + (owner == nullptr ? 1 : 0);
      EXPECT_EQ(kinds, 1) << method << " " << path;
      if (is_tool) {
        // A tool keeps the class its operation declares.
        EXPECT_EQ(tool->cls, declared) << method << " " << path;
      }
    }
  }
  EXPECT_GT(operations, 0u);
  // The document has operations of all three kinds: GET /projects/compatible is a tool, the routes under
  // /config and /assistant are kept away, the host's own routes belong to no module.
  const tc::ToolSpec* compatible = catalog.get("app", "get_projects_compatible");
  ASSERT_NE(compatible, nullptr);
  EXPECT_EQ(compatible->cls, "read");
  EXPECT_GE(catalog.denied.size(), 2u);
  EXPECT_EQ(owner_of("/health", spec["paths"]["/health"]["get"]), nullptr);
}

// In every module, tool names fit within _MAX_TOOL_NAME and are unique, each tool's module field
// matches its set, and approval_id is in the properties exactly when the class is gated, never in
// required.
TEST(HostDocument, NamesAndApprovalInputs) {
  const tc::Catalog catalog = tc::build_catalog(host_document());
  for (const auto& [module, tools] : catalog.by_module) {
    std::set<std::string> names;
    for (const auto& t : tools.in_order()) {
      EXPECT_LE(t.name.size(), tc::_MAX_TOOL_NAME);
      EXPECT_TRUE(names.insert(t.name).second) << module << ": " << t.name;
      EXPECT_EQ(t.module, module);
      const bool has_approval = t.input_schema["properties"].contains("approval_id");
      EXPECT_EQ(has_approval, tc::is_gated(t.cls)) << t.name;
      if (t.input_schema.contains("required")) {
        for (const auto& r : t.input_schema["required"]) EXPECT_NE(r, "approval_id") << t.name;
      }
    }
  }
}

// python3 with jsonschema and openapi_spec_validator, or nothing.
bool validators_installed() {
  // Success only when python3 could be started and the import exited successfully; the timeout
  // keeps a stuck interpreter from hanging the test.
  auto r = qov::proc::run({.argv = {"python3", "-c", "import jsonschema, openapi_spec_validator"},
                           .timeout = std::chrono::seconds(60)});
  return r.ok() && r.value().success();
}

TEST(HostDocument, SchemasAndDocumentPassTheValidators) {
  // Without the validators the test is skipped, not failed.
  if (!validators_installed()) GTEST_SKIP() << "python3 jsonschema / openapi_spec_validator not installed";
  const Json spec = host_document();
  const tc::Catalog catalog = tc::build_catalog(spec);
  // The host's tools, and those of a document with references, a self-referring schema, every parameter kind, a
  // body and a gated class.
  Json fixture = {
      {"paths",
       {{"/git/tree/{ref}",
         {{"post",
           {{"tags", Json::array({"git"})},
            {"x-qov-permission", "outward"},
            {"parameters", Json::array({{{"name", "ref"}, {"in", "path"}},
                                        {{"name", "depth"}, {"in", "query"}, {"schema", {{"type", "integer"}}}},
                                        {{"name", "X-Trace"}, {"in", "header"}}})},
            {"requestBody",
             {{"required", true},
              {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Node"}}}}}}}}}}},
          {"get", {{"tags", Json::array({"git"})}, {"x-qov-permission", "read"}}}}}}},
      {"components",
       {{"schemas",
         {{"Node",
           {{"type", "object"},
            {"title", "Node"},
            {"required", Json::array({"name"})},
            {"properties",
             {{"name", {{"type", "string"}, {"example", "root"}}},
              {"title", {{"type", "string"}}},
              {"children", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Node"}}}}}}}}}}}}}};
  // An empty manifest suffices because both operations declare their classes; the git tag puts
  // both in code, and the self-referring Node schema exercises reference handling.
  const tc::Catalog fixture_catalog = tc::build_catalog(fixture, Json::object());
  ASSERT_EQ(fixture_catalog.tools("code").size(), 2u);
  // Every input schema from the host's catalog and from the fixture's is validated, not just those
  // of one module.
  Json schemas = Json::array();
  for (const tc::Catalog* c : {&catalog, &fixture_catalog}) {
    for (const auto& [module, tools] : c->by_module) {
      for (const auto& t : tools.in_order()) schemas.push_back(t.input_schema);
    }
  }
  qov::testing::TempDir dir("qov-schemas");
  dir.write("schemas.json", schemas.dump());
  dir.write("openapi.json", spec.dump());
  // check_schema validates each schema against the draft 2020-12 metaschema; is_valid({}) runs the
  // schema on an empty instance, and only needs to finish without raising. The script then
  // validates the OpenAPI document and prints how many schemas it checked.
  const std::string script = R"(
import json, sys
from jsonschema import Draft202012Validator
from openapi_spec_validator import validate
schemas = json.load(open(sys.argv[1]))
for s in schemas:
    Draft202012Validator.check_schema(s)
    Draft202012Validator(s).is_valid({})
validate(json.load(open(sys.argv[2])))
print(len(schemas))
)";
  auto r = qov::proc::run({.argv = {"python3", "-c", script, dir.file("schemas.json"), dir.file("openapi.json")},
                           .timeout = std::chrono::seconds(120)});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.value().success()) << r.value().err;
  // The exact output, the count plus a newline, proves the script ran to its last line.
  EXPECT_EQ(r.value().out, std::to_string(schemas.size()) + "\n");
}

}  // namespace
