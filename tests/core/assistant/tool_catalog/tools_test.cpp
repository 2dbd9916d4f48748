// Tool names, schema inlining, input schemas and the tool records.
#include <gtest/gtest.h>

#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "tests/support/module_calls.h"

namespace {

namespace tc = core::assistant::tool_catalog;
using qov::Json;
using Strings = std::vector<std::string>;

// Each row folds a method and path into a tool name: the method is lowercased, every run of
// characters other than ASCII letters and digits becomes one "_", and the ends are trimmed, so
// "Post" with "/A-B//C__d/" gives "post_a_b_c_d" and the "é" in "café" vanishes into the following
// separator.
TEST(ToolName, FoldingAndLongNames) {
  struct Case {
    const char* method;
    std::string path;
    std::string expected;
  };
  // For the long rows: "get_" plus 60 letters is exactly 64 and stays; with 61 letters the name is
  // 65, so the first 55 characters ("get_" plus 51 letters) are kept and "_" plus 8 hex digits
  // follow, 55 + 1 + 8 = 64.
  const std::vector<Case> cases = {
      {"GET", "/stripe/projects/{pid}/config", "get_stripe_projects_pid_config"},
      {"POST", "/projects/{project_id}/checkpoints/{cp_id}/restore",
       "post_projects_project_id_checkpoints_cp_id_restore"},
      {"GET", "/data-collection/sync/enabled", "get_data_collection_sync_enabled"},
      {"get", "/data-collection/sync/enabled", "get_data_collection_sync_enabled"},
      {"Post", "/A-B//C__d/", "post_a_b_c_d"},
      {"GET", "/caf\u00e9/{x}/items", "get_caf_x_items"},
      // 64 characters stay whole.
      {"GET", "/" + std::string(60, 'a'), "get_" + std::string(60, 'a')},
      // 65 become 55 characters, "_" and 8 hex digits of the SHA-1 of the whole folded name.
      {"GET", "/" + std::string(61, 'a'), "get_" + std::string(51, 'a') + "_66c8509b"},
      {"GET", "/" + std::string(49, 'b') + "/x/" + std::string(20, 'c'), "get_" + std::string(49, 'b') + "_x_2ced416e"},
      // The cut ends in "_": that underscore goes, and the name is shorter than 64.
      {"get", "/" + std::string(50, 'b') + "/{id}/" + std::string(20, 'c'), "get_" + std::string(50, 'b') + "_14b7e1b7"},
  };
  // The path is streamed into the failure message so a failing row can be told apart from the
  // others.
  for (const auto& c : cases) EXPECT_EQ(tc::tool_name(c.method, c.path), c.expected) << c.path;
  // The cut after "get_" and 50 letters lands on the "_" before "id" (character 55), which is
  // dropped, leaving 54 + 1 + 8 = 63 characters.
  EXPECT_EQ(tc::tool_name("get", "/" + std::string(50, 'b') + "/{id}/" + std::string(20, 'c')).size(), 63u);
}

// Node refers to itself through children.items and carries title and example keywords, while Leaf
// is a plain string schema with examples, so the resolver tests can check cycle stubs and keyword
// stripping on one small map.
Json node_components() {
  return Json{{"Node",
               {{"type", "object"},
                {"title", "Node"},
                {"properties",
                 {{"name", {{"type", "string"}, {"example", "n1"}}},
                  {"children", {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/Node"}}}}}}}}},
              {"Leaf", {{"type", "string"}, {"examples", Json::array({"a"})}}}};
}

// The top-level reference is replaced by Node's body; the self-reference inside it is met while
// Node is already on the way down, so it becomes a stub instead of looping.
TEST(Resolve, SelfReferenceIsInlinedOnce) {
  const Json components = node_components();
  const tc::SchemaIndex index(components);
  // The "description" sitting beside "$ref" does not survive: the result is only the target's
  // body, resolved.
  const Json out = tc::_resolve(Json{{"$ref", "#/components/schemas/Node"}, {"description", "dropped"}}, index);
  // Node's "title" and the "example" on its name property are gone; the stub keeps only type
  // "object" and a description naming the schema.
  const Json expected = {
      {"type", "object"},
      {"properties",
       {{"name", {{"type", "string"}}},
        {"children", {{"type", "array"}, {"items", {{"type", "object"}, {"description", "Node (nested)"}}}}}}}};
  EXPECT_EQ(out, expected);
}

// The keywords title, example and examples are stripped from schema nodes, but properties that
// happen to carry those names stay, since they are keys inside "properties" rather than keywords.
TEST(Resolve, KeywordsDroppedPropertiesOfThoseNamesKept) {
  const Json components = node_components();
  const tc::SchemaIndex index(components);
  // "Leaf" is given as a bare name rather than a full "#/components/schemas/" path and still
  // resolves; "Nowhere" is not in the index.
  const Json schema = {{"type", "object"},
                       {"title", "Form"},
                       {"example", {{"a", 1}}},
                       {"examples", Json::array({1})},
                       {"properties",
                        {{"title", {{"type", "string"}, {"title", "The title"}}},
                         {"example", {{"type", "string"}}},
                         {"examples", {{"type", "array"}, {"items", {{"$ref", "Leaf"}}}}},
                         {"missing", {{"$ref", "#/components/schemas/Nowhere"}}}}}};
  // The property called "title" loses its own title keyword, Leaf's examples are stripped once
  // inlined, and the reference to an unknown schema becomes an empty object.
  const Json expected = {{"type", "object"},
                         {"properties",
                          {{"title", {{"type", "string"}}},
                           {"example", {{"type", "string"}}},
                           {"examples", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                           {"missing", Json::object()}}}};
  EXPECT_EQ(tc::_resolve(schema, index), expected);
  // Values that are not mappings come back as they are.
  EXPECT_EQ(tc::_resolve(Json::array({1, 2}), index), Json::array({1, 2}));
  // A plain string is passed through untouched, the same as the array above.
  EXPECT_EQ(tc::_resolve("text", index), "text");
}

// Every nesting step counts toward depth, whether it is a reference or an inline level, and the
// default start is 0.
TEST(Resolve, DepthCountsEveryLevel) {
  // Each schema refers to the next one; chains end in the stub once a reference is met at depth 6.
  Json components = Json::object();
  // S0 through S7 each hold only a reference to the next one, so resolving S0 walks eight
  // references before reaching S8's integer body.
  for (int i = 0; i < 8; ++i) components["S" + std::to_string(i)] = {{"$ref", "S" + std::to_string(i + 1)}};
  components["S8"] = {{"type", "integer"}};
  const tc::SchemaIndex index(components);
  // S0..S5 are inlined at depths 0..5; the reference to S6 is met at depth 6, so S6 becomes the
  // stub.
  EXPECT_EQ(tc::_resolve(Json{{"$ref", "S0"}}, index), (Json{{"type", "object"}, {"description", "S6 (nested)"}}));
  // From S3 the references to S4..S8 are met at depths 1..5, all below 6, so the chain ends in
  // S8's integer.
  EXPECT_EQ(tc::_resolve(Json{{"$ref", "S3"}}, index), (Json{{"type", "integer"}}));
  // Starting at depth 6 turns even the first reference into a stub; starting at 5 still resolves
  // it.
  EXPECT_EQ(tc::_resolve(Json{{"$ref", "S8"}}, index, 6), (Json{{"type", "object"}, {"description", "S8 (nested)"}}));
  EXPECT_EQ(tc::_resolve(Json{{"$ref", "S8"}}, index, 5), (Json{{"type", "integer"}}));

  // An inline body: properties at 1, a property at 2, its items at 3, a reference there resolved at 4.
  const Json deep = {{"type", "object"}, {"properties", {{"p", {{"type", "array"}, {"items", {{"$ref", "S8"}}}}}}}};
  // From depth 0 the reference in items is met at 3 and resolved.
  EXPECT_EQ(tc::_resolve(deep, index)["properties"]["p"]["items"], (Json{{"type", "integer"}}));
  // Starting at 3 shifts every level by three, so the same reference is met at 6 and stubbed.
  EXPECT_EQ(tc::_resolve(deep, index, 3)["properties"]["p"]["items"],
            (Json{{"type", "object"}, {"description", "S8 (nested)"}}));

  // Two sibling references to one schema are both inlined; `seen` holds only the way down.
  const Json siblings = {{"properties", {{"a", {{"$ref", "S8"}}}, {"b", {{"$ref", "S8"}}}}}};
  // Both "a" and "b" point at S8; because the first one's visit is not remembered once it returns,
  // the second is inlined too.
  const Json out = tc::_resolve(siblings, index);
  EXPECT_EQ(out["properties"]["a"], (Json{{"type", "integer"}}));
  EXPECT_EQ(out["properties"]["b"], (Json{{"type", "integer"}}));
  // Passing S8 in seen makes it count as already on the way down, so it is stubbed even at depth
  // 0.
  EXPECT_EQ(tc::_resolve(Json{{"$ref", "S8"}}, index, 0, {"S8"}), (Json{{"type", "object"}, {"description", "S8 (nested)"}}));
}

// _input_schema builds one object schema out of an operation's parameters and JSON body, and the
// third argument adds the approval property.
TEST(InputSchema, ParametersBodyAndApproval) {
  const Json components = node_components();
  const tc::SchemaIndex index(components);

  // An empty operation gives an object with empty properties and no "required" key at all.
  const tc::InputSchema none = tc::_input_schema(Json::object(), index, false);
  EXPECT_EQ(none.schema, (Json{{"type", "object"}, {"properties", Json::object()}}));
  EXPECT_TRUE(none.path_params.empty());
  EXPECT_FALSE(none.has_body);

  // The header and cookie parameters never reach the schema, even X-Trace, which is marked
  // required.
  const Json op = {
      {"parameters",
       Json::array({
           {{"name", "limit"}, {"in", "query"}, {"schema", {{"type", "integer"}, {"description", "from schema"}}}},
           {{"name", "project_id"}, {"in", "path"}},
           {{"name", "X-Trace"}, {"in", "header"}, {"required", true}, {"schema", {{"type", "string"}}}},
           {{"name", "session"}, {"in", "cookie"}},
           {{"name", "q"}, {"in", "query"}, {"required", true}, {"description", "Search words"},
            {"schema", {{"type", "string"}, {"description", "from schema"}}}},
       })},
      {"requestBody",
       {{"required", true}, {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/Leaf"}}}}}}}}}};
  // The third argument is true here, which is what adds approval_id; it is not listed as required.
  const tc::InputSchema s = tc::_input_schema(op, index, true);
  // project_id has no schema and gets type string; it is required although it sets no "required"
  // flag. q's own description replaces its schema's description, while limit keeps the schema's.
  // The required list follows parameter order, then the body.
  const Json expected = {
      {"type", "object"},
      {"properties",
       {{"limit", {{"type", "integer"}, {"description", "from schema"}}},
        {"project_id", {{"type", "string"}}},
        {"q", {{"type", "string"}, {"description", "Search words"}}},
        {"body", {{"type", "string"}}},
        {"approval_id",
         {{"type", "string"}, {"description", "Only after the user approved: the approval_id the first call returned."}}}}},
      {"required", Json::array({"project_id", "q", "body"})}};
  EXPECT_EQ(s.schema, expected);
  // path_params and query_params keep the names in parameter order, for the caller to place values
  // into the path and the query string.
  EXPECT_EQ(s.path_params, Strings{"project_id"});
  EXPECT_EQ(s.query_params, (Strings{"limit", "q"}));
  EXPECT_TRUE(s.has_body);

  // A file upload: no body property; an optional JSON body is not required.
  const Json upload = {{"requestBody", {{"content", {{"multipart/form-data", {{"schema", {{"type", "object"}}}}}}}}}};
  // Only an application/json body yields a body property; a multipart-only request body gives
  // has_body false.
  const tc::InputSchema u = tc::_input_schema(upload, index, false);
  EXPECT_FALSE(u.has_body);
  EXPECT_EQ(u.schema, (Json{{"type", "object"}, {"properties", Json::object()}}));
  const Json optional_body = {{"requestBody", {{"content", {{"application/json", {{"schema", {{"type", "object"}}}}}}}}}};
  // Without "required": true on the request body, and with no path parameter, the schema gets no
  // "required" key.
  const tc::InputSchema o = tc::_input_schema(optional_body, index, false);
  EXPECT_TRUE(o.has_body);
  EXPECT_FALSE(o.schema.contains("required"));
  // A JSON body whose schema is an empty object counts as no body.
  const Json empty_schema = {{"requestBody", {{"content", {{"application/json", {{"schema", Json::object()}}}}}}}};
  EXPECT_FALSE(tc::_input_schema(empty_schema, index, false).has_body);
}

// A ToolSpec serializes to JSON and back, exposes a reduced MCP record, and is stored per module
// in a Catalog, which the module also exposes by function name.
TEST(ToolRecords, McpToolsAndGet) {
  // The second field is the module, as with_module shows below; query_params holds "q".
  tc::ToolSpec t{"get_x", "code", "GET", "/x", "read", "[read] X.", Json{{"type", "object"}}, {}, {"q"}, false};
  const Json mcp = t.mcp();
  // The MCP record holds exactly name, description and inputSchema, whatever else the spec
  // carries.
  ASSERT_EQ(mcp.size(), 3u);
  EXPECT_EQ(mcp, (Json{{"name", "get_x"}, {"description", "[read] X."}, {"inputSchema", {{"type", "object"}}}}));
  // Converting to Json and back must give an equal spec, field for field.
  EXPECT_EQ(tc::tool_spec_from_json(Json(t)), t);
  EXPECT_EQ(t.with_module("web").module, "web");
  // with_module changes nothing but the module, so switching back to "code" gives a spec equal to
  // the original.
  EXPECT_EQ(t.with_module("web").with_module("code"), t);

  // by_module is filled by hand here; module_tools("code") then finds that entry's ToolMap.
  tc::Catalog c;
  c.by_module.emplace_back("code", tc::ToolMap{});
  c.module_tools("code")->put(t);
  EXPECT_EQ(c.tools("code").size(), 1u);
  EXPECT_TRUE(c.tools("nowhere").empty());
  // get returns the same pointer as the map's find, so it points into the catalog rather than at a
  // copy.
  EXPECT_EQ(c.get("code", "get_x"), c.module_tools("code")->find("get_x"));
  EXPECT_EQ(c.get("code", "nothing"), nullptr);
  EXPECT_EQ(c.get("nowhere", "get_x"), nullptr);

  // ModuleCalls invokes the module's functions by name, with arguments as a keyword object or as a
  // positional array.
  qov::testing::ModuleCalls call(tc::module());
  // The catalog is passed as its JSON form under "self", the way a by-name caller holds it.
  const Json catalog = c;
  EXPECT_EQ(call("Catalog.tools", Json{{"self", catalog}, {"module", "code"}}), Json::array({Json(t)}));
  EXPECT_EQ(call("Catalog.tools", Json{{"self", catalog}, {"module", "web"}}), Json::array());
  // A null module name must raise a TypeError rather than be treated as an unknown module.
  EXPECT_NE(call.type_error("Catalog.tools", Json{{"self", catalog}, {"module", nullptr}}), "no TypeError");
  EXPECT_EQ(call("Catalog.get", Json{{"self", catalog}, {"module", "code"}, {"name", "get_y"}}), nullptr);
  // The same call with positional arguments: self, module, name.
  EXPECT_EQ(call("Catalog.get", Json::array({catalog, "code", "get_x"})), Json(t));
  EXPECT_EQ(call("ToolSpec.mcp", Json::array({Json(t)})), mcp);
  // By name, tool_name takes "method" and "path" as keywords and folds them as above.
  EXPECT_EQ(call("tool_name", Json{{"method", "GET"}, {"path", "/a/{b}"}}), "get_a_b");
  EXPECT_NE(call.type_error("tool_name", Json::array({1, "/a"})), "no TypeError");
  // By name, components are a plain name-to-schema map rather than a SchemaIndex.
  EXPECT_EQ(call("_resolve", Json{{"schema", {{"$ref", "L"}}}, {"components", {{"L", {{"type", "string"}}}}}}),
            (Json{{"type", "string"}}));
  // depth and seen can be passed by keyword; seen holding "L" makes the first reference a stub.
  EXPECT_EQ(call("_resolve", Json{{"schema", {{"$ref", "L"}}},
                                  {"components", {{"L", {{"type", "string"}}}}},
                                  {"depth", 0},
                                  {"seen", Json::array({"L"})}}),
            (Json{{"type", "object"}, {"description", "L (nested)"}}));
  // By name, the result is a four-element array: schema, path parameters, query parameters and the
  // body flag.
  EXPECT_EQ(call("_input_schema", Json{{"op", Json::object()}, {"components", Json::object()}, {"gated", false}}),
            Json::array({{{"type", "object"}, {"properties", Json::object()}}, Json::array(), Json::array(), false}));
}

}  // namespace
