// core.assistant.tool_catalog — the server's own HTTP operations, as its OpenAPI document lists them, offered to
// the chat model as tools. Every tool has a stable name, a typed input schema and a permission class; an operation
// that nothing declares a class for is not a tool, and every owned operation that stays away from the model is
// recorded with the reason.
//
// - permission classes and exposure (permissions.cpp): the deny rules come first, then the class an operation
//   declares (`x-qov-permission`), the built-in corrections, the manifest file beside this module;
// - tool records, names and input schemas (tools.cpp);
// - the catalog over one document, and the running server's catalog built once (catalog.cpp).
//
// Tables and expressions are built once and only read afterwards; the functions keep no state except the cached
// catalog of the running server.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::tool_catalog {

using qov::Json;

// ---- Permission classes ------------------------------------------------------------------------------------------

// "read", "write", "spend", "outward", "destructive", in this order.
const std::vector<std::string>& PERMISSION_CLASSES();
// The classes whose tools run only after the user approves: "spend", "outward", "destructive".
const std::set<std::string>& GATED();
bool is_gated(const std::string& cls);
// A declared value, not a class: an operation declared so is never a tool.
inline const char* const DENY = "deny";
// Appended to the description of a gated tool; begins with one blank.
const std::string& APPROVAL_NOTE();

// (upper-case method, path template) -> class or DENY, for operations whose own declaration is missing or wrong.
using OpKey = std::pair<std::string, std::string>;
const std::vector<std::pair<OpKey, std::string>>& CORRECTIONS();

// The operation's class as declared: by its `x-qov-permission`, else by CORRECTIONS, else by the manifest
// (`manifest` null: no manifest given, so the rule-based classifier stands in). nullopt when nothing declares it.
// TypeError when `op` or `manifest` is not a mapping, or the manifest's member for the operation is not text.
std::optional<std::string> declared_class(const std::string& method, const std::string& path, const Json& op,
                                          const Json* manifest);
// The class the rules give: destructive for DELETE, read for GET, else outward, spend or write by the path and
// the operation's text.
std::string permission_class(const std::string& method, const std::string& path, const Json& op);
// Why the operation is never offered to a model, or nullopt.
std::optional<std::string> denied_reason(const std::string& method, const std::string& path, const Json& op);
// The text a tool shows the model: "[cls] summary. description" (description cut to 220 characters), the request
// class's note for a non-empty path, and the approval note for a gated class.
std::string _description(const Json& op, const std::string& cls, const std::string& method = "",
                         const std::string& path = "");

// The manifest file: core/assistant/tool_catalog/mcp_permissions.json in the server folder, where the build and
// the installer put it beside the module tree's other shipped files.
std::filesystem::path manifest_file();
// `file` read as a manifest: its JSON object; null for JSON null; an empty mapping when it cannot be read or is
// not valid UTF-8 JSON. TypeError for any other top-level value.
Json read_manifest(const std::filesystem::path& file);
// read_manifest(manifest_file()), read afresh on every call.
Json _manifest();

// ---- Tool records ------------------------------------------------------------------------------------------------

inline constexpr std::size_t _MAX_TOOL_NAME = 64;
inline constexpr int _MAX_SCHEMA_DEPTH = 6;

struct ToolSpec {
  std::string name;
  std::string module;
  std::string method;  // upper case
  std::string path;    // the path template
  std::string cls;
  std::string description;
  Json input_schema = Json::object();
  std::vector<std::string> path_params;
  std::vector<std::string> query_params;
  bool has_body = false;

  bool operator==(const ToolSpec&) const = default;

  // The Model Context Protocol's tool form: {name, description, inputSchema}.
  Json mcp() const;
  // The same record in another module's tool set.
  ToolSpec with_module(std::string other) const;
};

void to_json(Json& j, const ToolSpec& t);
// TypeError naming the field for a missing or mistyped one.
ToolSpec tool_spec_from_json(const Json& j);

// One module's tools, in the order they were first stored.
class ToolMap {
 public:
  // Stores `tool` under its name: appended when new, replaced in place when the name is already there.
  void put(ToolSpec tool);
  const ToolSpec* find(const std::string& name) const;
  const std::vector<ToolSpec>& in_order() const { return tools_; }
  bool contains(const std::string& name) const { return find(name) != nullptr; }

 private:
  std::vector<ToolSpec> tools_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

struct Catalog {
  // One tool map per module id, in catalog order.
  std::vector<std::pair<std::string, ToolMap>> by_module;
  // {method, path, reason} per operation kept from the model, in the order met.
  std::vector<Json> denied;

  // The records of `module`, in stored order; empty for a module the catalog does not hold.
  std::vector<ToolSpec> tools(const std::string& module) const;
  // The record `name` of `module`, or null.
  const ToolSpec* get(const std::string& module, const std::string& name) const;
  ToolMap* module_tools(const std::string& module);
  const ToolMap* module_tools(const std::string& module) const;
};

void to_json(Json& j, const Catalog& c);
Catalog catalog_from_json(const Json& j);

// A stable tool name for the operation: "<method>_<path>" folded to [a-z0-9_], at most 64 characters (a longer
// one is cut and given 8 hex digits of its SHA-1).
std::string tool_name(const std::string& method, const std::string& path);

// Schema names -> schemas, indexed once per document.
class SchemaIndex {
 public:
  SchemaIndex() = default;
  // `components`: the document's components -> schemas (a mapping; anything else indexes nothing).
  // The index points into `components`, which must outlive it.
  explicit SchemaIndex(const Json& components);
  const Json* find(const std::string& name) const;

 private:
  std::map<std::string, const Json*, std::less<>> index_;
};

// `schema` with its $refs inlined against `components`: a reference already on the way from the top, or met at
// depth 6 or deeper, becomes a stub {"type": "object", "description": "<name> (nested)"}; "example", "examples"
// and a text "title" are left out of schemas (a property of that name stays).
Json _resolve(const Json& schema, const SchemaIndex& components, int depth = 0,
              const std::set<std::string>& seen = {});

struct InputSchema {
  Json schema;
  std::vector<std::string> path_params;
  std::vector<std::string> query_params;
  bool has_body = false;
};

// The tool's input: one property per path or query parameter, `body` for a JSON request body, and
// `approval_id` when `gated`.
InputSchema _input_schema(const Json& op, const SchemaIndex& components, bool gated);

// ---- Catalog building --------------------------------------------------------------------------------------------

// The methods read from a path item, in order.
const std::vector<std::string>& _METHODS();

// The catalog of one OpenAPI document. `manifest`: a mapping, or null for the manifest file. TypeError for an
// argument of the wrong type; ValueError while a module lacks its readiness declaration, and on two tools of one
// module with the same name.
Catalog build_catalog(const Json& spec, const Json& manifest = nullptr);
// The same with the list of undeclared modules taken from `undeclared` (the readiness auditor's by default).
Catalog build_catalog(const Json& spec, const Json& manifest,
                      const std::function<std::vector<std::string>()>& undeclared);

// The running server's catalog, built from `app` (a function giving the OpenAPI document; empty: the host's own,
// from the context) on the first call and returned unchanged by every later call. A failed build caches nothing.
std::shared_ptr<Catalog> catalog_for_app(const sdk::ModuleContext& ctx, const std::function<Json()>& app = {});

sdk::Module module();

}  // namespace core::assistant::tool_catalog
