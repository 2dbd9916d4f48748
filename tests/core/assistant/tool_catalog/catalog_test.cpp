// The catalog over small documents, one rule at a time, and the running server's catalog.
#include <gtest/gtest.h>

#include "core/assistant/modules/modules.h"
#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace {

namespace tc = core::assistant::tool_catalog;
using qov::Json;
using Strings = std::vector<std::string>;

// Builds one operation: an empty tag leaves out tags, an empty permission leaves out
// x-qov-permission so the manifest or the classifier decides, then each key of extra overwrites,
// letting a case set tags to [] or [""] on purpose.
Json op(const std::string& tag, const std::string& permission = "read", Json extra = Json::object()) {
  Json o = Json::object();
  if (!tag.empty()) o["tags"] = Json::array({tag});
  if (!permission.empty()) o["x-qov-permission"] = permission;
  for (auto it = extra.begin(); it != extra.end(); ++it) o[it.key()] = it.value();
  return o;
}

Json doc(Json paths) { return Json{{"openapi", "3.1.0"}, {"paths", std::move(paths)}}; }

// The names of one module's tools in the order the catalog keeps them.
Strings names(const tc::Catalog& c, const std::string& module) {
  Strings out;
  for (const auto& t : c.tools(module)) out.push_back(t.name);
  return out;
}

// An explicit empty manifest; with it, an operation that declares no x-qov-permission is denied as
// not declared yet.
const Json kNoManifest = Json::object();

// A missing, null or empty paths member all give one entry per module, in MODULES order, each
// without tools, and nothing denied.
TEST(BuildCatalog, EmptyDocumentsGiveEveryModuleAnEmptyToolSet) {
  for (const Json& spec : {Json::object(), Json{{"paths", nullptr}}, Json{{"paths", Json::object()}}}) {
    const tc::Catalog c = tc::build_catalog(spec, kNoManifest);
    ASSERT_EQ(c.by_module.size(), core::assistant::modules::MODULES().size());
    for (size_t i = 0; i < c.by_module.size(); ++i) {
      EXPECT_EQ(c.by_module[i].first, core::assistant::modules::MODULES()[i].id());
      EXPECT_TRUE(c.by_module[i].second.in_order().empty());
    }
    EXPECT_TRUE(c.denied.empty());
  }
}

// The first tag decides when it is a non-empty string, else the path does. A tag no module owns
// leaves the operation unowned rather than falling back to the path (POST /workers/list is
// nowhere); /elsewhere has no owner either. Empty and null operation objects are skipped, and
// HEAD, OPTIONS and TRACE make no tools.
TEST(BuildCatalog, PlacesOperationsByFirstTagElseByPath) {
  const Json spec = doc({
      {"/git/status", {{"get", op("git")}, {"head", op("git")}, {"options", op("git")}, {"trace", op("git")},
                       {"parameters", Json::array({{{"name", "x"}, {"in", "query"}}})}}},
      {"/git/empty", {{"get", Json::object()}, {"post", nullptr}}},
      {"/workers/list", {{"get", op("")}, {"post", op("nobody-owns-this", "write")}}},
      {"/workers/jobs", {{"get", op("", "read", {{"tags", Json::array()}})},
                         {"put", op("", "write", {{"tags", Json::array({""})}})}}},
      {"/elsewhere", {{"get", op("")}}},
      {"/projects/list", {{"get", op("projects", "read", {{"tags", Json::array({"projects", "git"})}})}}},
  });
  const tc::Catalog c = tc::build_catalog(spec, kNoManifest);
  EXPECT_EQ(names(c, "code"), Strings{"get_git_status"});
  EXPECT_EQ(names(c, "agents"), (Strings{"get_workers_list", "get_workers_jobs", "put_workers_jobs"}));
  EXPECT_EQ(names(c, "app"), Strings{"get_projects_list"});
  EXPECT_TRUE(c.denied.empty());
  // Path-level parameters are not read.
  EXPECT_EQ(c.get("code", "get_git_status")->input_schema, (Json{{"type", "object"}, {"properties", Json::object()}}));
}

// Within a path the denials come out GET, POST, PATCH whatever the object's order, so methods are
// visited in a fixed order. The permission is read as written: "Write" with no manifest entry is
// still not declared yet. A deny from the operation and a deny from the manifest share one reason.
TEST(BuildCatalog, DeniedEntriesAndTheirReasons) {
  const Json spec = doc({
      {"/git/keys", {{"post", op("git", "read")}, {"get", op("git", "read")}}},
      {"/git/secret-ish", {{"delete", op("git", "")}}},
      {"/git/blocked", {{"get", op("git", "deny")}}},
      {"/git/unknown", {{"post", op("git", "")}, {"patch", op("git", "Write")}}},
      {"/git/declared", {{"post", op("git", "")}}},
  });
  // Manifest keys are the upper-case method, a space, then the path.
  const Json manifest = {{"POST /git/declared", "write"}, {"POST /git/unknown", "deny"}};
  const tc::Catalog c = tc::build_catalog(spec, manifest);
  const Json expected = Json::array({
      {{"method", "GET"}, {"path", "/git/keys"}, {"reason", "reveals credentials"}},
      {{"method", "POST"}, {"path", "/git/keys"}, {"reason", "sets or reveals credentials / inbound webhook"}},
      {{"method", "DELETE"}, {"path", "/git/secret-ish"}, {"reason", "sets or reveals credentials / inbound webhook"}},
      {{"method", "GET"}, {"path", "/git/blocked"}, {"reason", "declared: never a model's tool"}},
      {{"method", "POST"}, {"path", "/git/unknown"}, {"reason", "declared: never a model's tool"}},
      {{"method", "PATCH"}, {"path", "/git/unknown"}, {"reason", "not declared yet (scripts/mcp_permissions)"}},
  });
  EXPECT_EQ(Json(c.denied), expected);
  // The manifest's write turns the undeclared POST /git/declared into a tool; every other
  // operation here is denied.
  EXPECT_EQ(names(c, "code"), Strings{"post_git_declared"});
  EXPECT_EQ(c.get("code", "post_git_declared")->cls, "write");
}

// The name folds method and path: POST /git/push/{branch} gives post_git_push_branch. The body's
// $ref is resolved from components and nested under a body property, path parameters become
// required, and a gated class adds approval_id to the properties but not to required.
TEST(BuildCatalog, ToolRecordsCarryClassDescriptionAndSchema) {
  Json spec = doc({{"/git/push/{branch}",
                    {{"post", op("git", "outward",
                                 {{"summary", "Push a branch"},
                                  {"parameters", Json::array({{{"name", "branch"}, {"in", "path"}}})},
                                  {"requestBody",
                                   {{"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/P"}}}}}}}}}})}}}});
  spec["components"] = {{"schemas", {{"P", {{"type", "object"}, {"properties", {{"force", {{"type", "boolean"}}}}}}}}}};
  const tc::Catalog c = tc::build_catalog(spec, kNoManifest);
  const tc::ToolSpec* t = c.get("code", "post_git_push_branch");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->module, "code");
  EXPECT_EQ(t->method, "POST");
  EXPECT_EQ(t->path, "/git/push/{branch}");
  EXPECT_EQ(t->cls, "outward");
  // The summary gets a period, then the approval note follows for a gated class.
  EXPECT_EQ(t->description, "[outward] Push a branch." + tc::APPROVAL_NOTE());
  EXPECT_EQ(t->path_params, Strings{"branch"});
  EXPECT_TRUE(t->has_body);
  EXPECT_EQ(t->input_schema["properties"]["body"]["properties"]["force"], (Json{{"type", "boolean"}}));
  EXPECT_TRUE(t->input_schema["properties"].contains("approval_id"));
  EXPECT_EQ(t->input_schema["required"], Json::array({"branch"}));
}

// /guide/search belongs to settings but is copied into every module; each copy equals the original
// once its module field is set back with with_module.
TEST(BuildCatalog, SharedAndCommonOperationsAreCopiedToOtherModules) {
  const Json spec = doc({
      {"/guide/search", {{"get", op("guide")}}},
      {"/assets/image/generate", {{"post", op("", "spend")}}},
      {"/discover/search", {{"get", op("nobody-owns-this")}}},
      {"/git/log", {{"get", op("git")}}},
  });
  const tc::Catalog c = tc::build_catalog(spec, kNoManifest);
  const tc::ToolSpec* own = c.get("settings", "get_guide_search");
  ASSERT_NE(own, nullptr);
  for (const auto& m : core::assistant::modules::MODULES()) {
    const tc::ToolSpec* copy = c.get(m.id(), "get_guide_search");
    ASSERT_NE(copy, nullptr) << m.id();
    EXPECT_EQ(copy->module, m.id());
    // Comparing after with_module shows the copy differs from the original only in its module.
    EXPECT_EQ(copy->with_module("settings"), *own);
  }
  // Unowned operations are copied nowhere, whatever shares them.
  EXPECT_EQ(c.get("gamedev", "get_discover_search"), nullptr);
  EXPECT_EQ(c.get("gamedev", "post_assets_image_generate"), nullptr);
  // A module's own tools come first in document order, copies where their operation was met.
  EXPECT_EQ(names(c, "code"), (Strings{"get_guide_search", "get_git_log"}));
}

// /a-b and /a_b both fold to post_a_b; within one module the build throws a ValueError naming the
// module and the tool.
TEST(BuildCatalog, NameCollisionInOneModuleFailsTheBuild) {
  const Json spec = doc({{"/a-b", {{"post", op("git", "write")}}}, {"/a_b", {{"post", op("git", "write")}}}});
  try {
    tc::build_catalog(spec, kNoManifest);
    FAIL() << "no error";
  } catch (const py::ValueError& e) {
    EXPECT_STREQ(e.what(), "tool name collision in code: post_a_b");
  }
  // The same names in two modules are no collision.
  const Json two = doc({{"/a-b", {{"post", op("git", "write")}}}, {"/a_b", {{"post", op("projects", "write")}}}});
  // The projects tag places the second operation in app, so code and app each hold one post_a_b.
  EXPECT_EQ(names(tc::build_catalog(two, kNoManifest), "app"), Strings{"post_a_b"});
}

// The third argument lists modules without a readiness declaration; any entry fails every build,
// even one over an empty document.
TEST(BuildCatalog, ReadinessGateAndArgumentChecks) {
  const auto undeclared = [] { return Strings{"ads", "voice"}; };
  for (const Json& spec : {Json::object(), doc({{"/git/log", {{"get", op("git")}}}})}) {
    try {
      tc::build_catalog(spec, kNoManifest, undeclared);
      FAIL() << "no error";
    } catch (const py::ValueError& e) {
      EXPECT_STREQ(e.what(), "modules without a readiness declaration: ads, voice");
    }
  }
  // A spec that is not an object raises TypeError even with the readiness list given, so the type
  // check comes first.
  EXPECT_THROW(tc::build_catalog(Json::array(), kNoManifest, undeclared), py::TypeError);

  // ModuleCalls invokes the module's exported functions with JSON arguments; type_error returns
  // the error text, which must name the offending parameter.
  qov::testing::ModuleCalls call(tc::module());
  EXPECT_NE(call.type_error("build_catalog", Json{{"spec", Json::array()}}).find("'spec'"), std::string::npos);
  EXPECT_NE(call.type_error("build_catalog", Json{{"spec", Json::object()}, {"manifest", Json::array()}}).find("'manifest'"),
            std::string::npos);
  // Through the module, the catalog comes back as JSON: by_module maps module to tool name to tool
  // record, and denied is an array.
  const Json built = call("build_catalog", Json{{"spec", doc({{"/git/log", {{"get", op("git")}}}})}});
  EXPECT_EQ(built["by_module"]["code"]["get_git_log"]["cls"], "read");
  EXPECT_EQ(built["denied"], Json::array());
}

TEST(BuildCatalog, ManifestOnlyDeclaresWhatItNames) {
  const Json spec = doc({{"/git/commit", {{"post", op("git", "")}}}, {"/git/log", {{"get", op("git", "")}}}});
  // An explicit empty manifest declares nothing: both operations wait for a declaration.
  const tc::Catalog none = tc::build_catalog(spec, Json::object());
  EXPECT_TRUE(none.tools("code").empty());
  EXPECT_EQ(none.denied.size(), 2u);
  // The manifest file that ships beside the module is read when no manifest is given, and declares no guess.
  const tc::Catalog shipped = tc::build_catalog(spec);
  EXPECT_TRUE(shipped.tools("code").empty());
  EXPECT_EQ(shipped.denied.size(), 2u);
  const tc::Catalog named = tc::build_catalog(spec, Json{{"GET /git/log", "read"}});
  EXPECT_EQ(names(named, "code"), Strings{"get_git_log"});
  // A manifest value that is neither a string nor null raises TypeError.
  EXPECT_THROW(tc::build_catalog(spec, Json{{"POST /git/commit", 1}}), py::TypeError);
}

// The cache lives as long as the process: every check of it stands in this one test.
TEST(CatalogForApp, BuiltOnceFromTheHostDocumentAndKeptAfterAFailedFirstCall) {
  auto ctx = sdk::standalone_context("core.assistant.tool_catalog", "/nonexistent/qov-home");
  int reads = 0;
  // The host document is supplied by the context's openapi callable; this one counts its reads and
  // fails every time.
  ctx.openapi = [&reads]() -> Json {
    ++reads;
    throw py::RuntimeError("no document");
  };
  // The failure reaches the caller, and no catalog is stored.
  EXPECT_THROW(tc::catalog_for_app(ctx), py::RuntimeError);
  // Nothing was cached: the next call builds, from the host's document in the context.
  ctx.openapi = [&reads] {
    ++reads;
    return doc({{"/git/log", {{"get", op("git")}}}});
  };
  // The second attempt reads the document once and caches the catalog it builds.
  const auto first = tc::catalog_for_app(ctx);
  ASSERT_NE(first->get("code", "get_git_log"), nullptr);
  // Later calls return the same catalog and read no application, not even one that is passed.
  const auto second = tc::catalog_for_app(ctx, [&reads] {
    ++reads;
    return doc(Json::object());
  });
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(reads, 2);

  qov::testing::ModuleCalls call(tc::module());
  // Through the module call the passed app with empty paths is ignored as well, and the cached
  // code tool comes back.
  EXPECT_EQ(call("catalog_for_app", Json{{"app", doc(Json::object())}})["by_module"]["code"],
            (Json{{"get_git_log", Json(*first->get("code", "get_git_log"))}}));
}

}  // namespace
