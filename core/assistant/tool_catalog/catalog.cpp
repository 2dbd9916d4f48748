// The catalog of one OpenAPI document, and the running server's catalog.
#include <mutex>

#include "core/assistant/modules/modules.h"
#include "core/assistant/readiness/readiness.h"
#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::tool_catalog {

namespace {

// An absent or falsy member, or a parent that is not a mapping, gives the shared empty mapping; a
// truthy non-mapping member is returned as it is, so the paths check below can still reject it.
const Json& mapping_or_empty(const Json& parent, const char* key) {
  static const Json empty = Json::object();
  if (!parent.is_object()) return empty;
  auto it = parent.find(key);
  if (it == parent.end() || !sdk::py_truth(*it)) return empty;
  return *it;
}

// A linear scan; the caller passes the method in upper case, as the pair tables hold it.
bool in_pairs(const std::vector<modules::OpPair>& pairs, const std::string& method, const std::string& path) {
  for (const auto& [m, p] : pairs) {
    if (m == method && p == path) return true;
  }
  return false;
}

Json denied_entry(const std::string& method, const std::string& path, const std::string& reason) {
  return Json{{"method", method}, {"path", path}, {"reason", reason}};
}

// Guards the cached server catalog that catalog_for_app builds once and then shares.
std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Catalog>& cache() {
  static std::shared_ptr<Catalog> c;
  return c;
}

}  // namespace

const std::vector<std::string>& _METHODS() {
  static const std::vector<std::string> methods = {"get", "post", "put", "patch", "delete"};
  return methods;
}

Catalog build_catalog(const Json& spec, const Json& manifest) {
  // The default source of undeclared modules; the overload lets a caller supply its own.
  return build_catalog(spec, manifest, [] { return readiness::undeclared_modules(); });
}

Catalog build_catalog(const Json& spec, const Json& manifest,
                      const std::function<std::vector<std::string>()>& undeclared) {
  if (!spec.is_object()) sdk::raise_argument_type("spec", "dict", spec);
  if (!manifest.is_object() && !manifest.is_null()) sdk::raise_argument_type("manifest", "dict", manifest);
  // A manifest file that holds JSON null declares nothing, like an empty one: the classifier's guess never makes
  // an operation a tool that no one declared.
  Json from_file;
  const Json* effective = &manifest;
  if (manifest.is_null()) {
    from_file = _manifest();
    if (!from_file.is_object() && !from_file.is_null()) {
      throw py::TypeError("the manifest must be a dict, not " + sdk::py_type_name(from_file));
    }
    if (from_file.is_null()) from_file = Json::object();
    effective = &from_file;
  }

  // Nothing is built while any module lacks a readiness declaration, and the error names each one.
  const std::vector<std::string> missing = undeclared();
  if (!missing.empty()) {
    throw py::ValueError("modules without a readiness declaration: " + py::join(", ", missing));
  }

  const SchemaIndex schemas(mapping_or_empty(mapping_or_empty(spec, "components"), "schemas"));
  Catalog catalog;
  // Every module gets an entry, in MODULES order, even when no tool ends up in it.
  for (const auto& m : modules::MODULES()) catalog.by_module.emplace_back(m.id(), ToolMap{});

  const Json& paths = mapping_or_empty(spec, "paths");
  if (!paths.is_object()) sdk::raise_argument_type("paths", "dict", paths);
  // nlohmann's default object keeps its keys sorted, so paths are walked in key order and methods
  // in _METHODS order, which keeps `denied` in a fixed order.
  for (auto pit = paths.begin(); pit != paths.end(); ++pit) {
    const std::string& path = pit.key();
    const Json& item = pit.value();
    if (item.is_null()) continue;
    if (!item.is_object()) sdk::raise_argument_type("path item", "dict", item);
    for (const auto& method : _METHODS()) {
      auto oit = item.find(method);
      if (oit == item.end() || !sdk::py_truth(*oit)) continue;
      const Json& op = *oit;
      if (!op.is_object()) sdk::raise_argument_type("op", "dict", op);

      std::optional<std::string> tag;
      auto tags = op.find("tags");
      if (tags != op.end() && tags->is_array() && !tags->empty() && (*tags)[0].is_string()) {
        tag = (*tags)[0].get<std::string>();
      }
      // The first tag decides the owner when it is non-empty text, else the path does; an
      // operation without an owner is skipped and not listed as denied.
      const modules::Module* owner =
          tag && !tag->empty() ? modules::module_for_tag(*tag) : modules::module_for_path(path);
      if (owner == nullptr) continue;

      const std::string upper = py::upper(method);
      // Deny rules come before any declared class; a reason that is empty text does not deny.
      if (auto why = denied_reason(method, path, op); why && !why->empty()) {
        catalog.denied.push_back(denied_entry(upper, path, *why));
        continue;
      }
      // With a mapping manifest nothing falls back to the classifier, so an operation without an
      // entry is listed as not declared.
      const std::optional<std::string> cls = declared_class(method, path, op, effective);
      if (!cls) {
        catalog.denied.push_back(denied_entry(upper, path, "not declared yet (scripts/mcp_permissions)"));
        continue;
      }
      if (*cls == DENY) {
        catalog.denied.push_back(denied_entry(upper, path, "declared: never a model's tool"));
        continue;
      }

      InputSchema input = _input_schema(op, schemas, is_gated(*cls));
      ToolSpec tool;
      tool.name = tool_name(method, path);
      tool.module = owner->id();
      tool.method = upper;
      tool.path = path;
      tool.cls = *cls;
      tool.description = _description(op, *cls, method, path);
      tool.input_schema = std::move(input.schema);
      tool.path_params = std::move(input.path_params);
      tool.query_params = std::move(input.query_params);
      tool.has_body = input.has_body;

      ToolMap* own = catalog.module_tools(owner->id());
      // Two operations mapping to one tool name inside a module stop the whole build.
      if (own->contains(tool.name)) {
        throw py::ValueError("tool name collision in " + owner->id() + ": " + tool.name);
      }
      own->put(tool);
      // Copies go, rebound by with_module, to each other module that lists the operation among its
      // shared ops or when it is a common op.
      for (const auto& other : modules::MODULES()) {
        if (other.id() == owner->id()) continue;
        if (in_pairs(other.shared_ops(), upper, path) || in_pairs(modules::COMMON_OPS(), upper, path)) {
          catalog.module_tools(other.id())->put(tool.with_module(other.id()));
        }
      }
    }
  }
  return catalog;
}

std::shared_ptr<Catalog> catalog_for_app(const sdk::ModuleContext& ctx, const std::function<Json()>& app) {
  {
    std::lock_guard<std::mutex> lock(cache_mutex());
    // Once a catalog is cached it is returned whatever `app` is passed.
    if (cache()) return cache();
  }
  const std::function<Json()>& openapi = app ? app : ctx.openapi;
  if (!openapi) throw py::RuntimeError("no server application to read the OpenAPI document from");
  // Building runs outside the lock, so two first callers may both build; each returns its own, and
  // the last one stored stays cached.
  auto built = std::make_shared<Catalog>(build_catalog(openapi(), nullptr));
  std::lock_guard<std::mutex> lock(cache_mutex());
  cache() = built;
  return built;
}

}  // namespace core::assistant::tool_catalog
