/*
 * Publishes the tool catalog's operations to the SDK registry as "core.assistant.tool_catalog",
 * turning JSON arguments into the typed calls and typed results back into JSON. The wrappers check
 * each argument's shape with sdk::raise_argument_type, build a SchemaIndex from the given
 * components on every call, and rebuild Catalog or ToolSpec from their JSON form for the
 * method-style entries such as "Catalog.tools", so no state is kept between calls. constants
 * exports the fixed tables and limits in JSON form.
 */
#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::assistant::tool_catalog {

namespace {

// A set crossing the registry as a list (a seen-set, or the gated classes).
std::set<std::string> string_set(const Json& value, const char* name) {
  // Null gives an empty set; one non-text member rejects the whole value, and the error shows all
  // of it.
  if (value.is_null()) return {};
  if (!value.is_array()) sdk::raise_argument_type(name, "frozenset", value);
  std::set<std::string> out;
  for (const auto& v : value) {
    if (!v.is_string()) sdk::raise_argument_type(name, "frozenset of str", value);
    out.insert(v.get<std::string>());
  }
  return out;
}

const Json& mapping_arg(const Json& value, const char* name) {
  if (!value.is_object()) sdk::raise_argument_type(name, "dict", value);
  return value;
}

Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json declared_class_call(const std::string& method, const std::string& path, const Json& op, const Json& manifest) {
  // A JSON null manifest is passed as no manifest, so declared_class falls back to the classifier.
  return optional_text(declared_class(method, path, op, manifest.is_null() ? nullptr : &manifest));
}

Json resolve_call(const Json& schema, const Json& components, int64_t depth, const Json& seen) {
  // Unlike build_catalog, which tolerates absent components, this entry requires a mapping.
  const SchemaIndex index(mapping_arg(components, "components"));
  return _resolve(schema, index, static_cast<int>(depth), string_set(seen, "seen"));
}

Json input_schema_call(const Json& op, const Json& components, bool gated) {
  const SchemaIndex index(mapping_arg(components, "components"));
  InputSchema s = _input_schema(op, index, gated);
  // The four results go out as one array in the order schema, path_params, query_params, has_body.
  return Json::array({s.schema, s.path_params, s.query_params, s.has_body});
}

Json build_catalog_call(const Json& spec, const Json& manifest) { return build_catalog(spec, manifest); }

// `app`: null for the server's own application, or the OpenAPI document an application gives.
Json catalog_for_app_call(const sdk::ModuleContext& ctx, const Json& app) {
  std::function<Json()> openapi;
  if (!app.is_null()) {
    mapping_arg(app, "app");
    // The lambda captures the document by value, so it outlives this call.
    openapi = [app] { return app; };
  }
  return *catalog_for_app(ctx, openapi);
}

Json tools_call(const Json& self, const Json& module) {
  if (!module.is_string()) sdk::raise_argument_type("module", "str", module);
  Json out = Json::array();
  // The catalog is rebuilt from `self` on every call.
  for (const auto& t : catalog_from_json(self).tools(module.get<std::string>())) out.push_back(t);
  return out;
}

Json get_call(const Json& self, const std::string& module, const std::string& name) {
  const Catalog c = catalog_from_json(self);
  const ToolSpec* t = c.get(module, name);
  // An unknown module or name answers null.
  return t != nullptr ? Json(*t) : Json(nullptr);
}

Json constants() {
  Json corrections = Json::array();
  // Each correction row goes out flat as a [method, path, class] triple.
  for (const auto& [key, value] : CORRECTIONS()) corrections.push_back(Json::array({key.first, key.second, value}));
  return Json{{"PERMISSION_CLASSES", PERMISSION_CLASSES()},
              {"GATED", Json::array({"spend", "outward", "destructive"})},
              {"DENY", DENY},
              {"APPROVAL_NOTE", APPROVAL_NOTE()},
              {"CORRECTIONS", corrections},
              {"_MAX_TOOL_NAME", _MAX_TOOL_NAME},
              {"_MAX_SCHEMA_DEPTH", _MAX_SCHEMA_DEPTH},
              {"_METHODS", _METHODS()}};
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.tool_catalog",
          {
              def("declared_class", &declared_class_call, arg("method"), arg("path"), arg("op"), arg("manifest")),
              def("permission_class", &permission_class, arg("method"), arg("path"), arg("op")),
              def("denied_reason", &denied_reason, arg("method"), arg("path"), arg("op")),
              def("_description", &_description, arg("op"), arg("cls"), arg("method") = "", arg("path") = ""),
              def("_manifest", &_manifest),
              def("tool_name", &tool_name, arg("method"), arg("path")),
              def("_resolve", &resolve_call, arg("schema"), arg("components"), arg("depth") = 0,
                  arg("seen") = Json::array()),
              def("_input_schema", &input_schema_call, arg("op"), arg("components"), arg("gated")),
              def("build_catalog", &build_catalog_call, arg("spec"), arg("manifest") = nullptr),
              def("catalog_for_app", &catalog_for_app_call, arg("app") = nullptr),
              def("ToolSpec.mcp", [](const Json& self) { return tool_spec_from_json(self).mcp(); }, arg("self")),
              def("Catalog.tools", &tools_call, arg("self"), arg("module")),
              def("Catalog.get", &get_call, arg("self"), arg("module"), arg("name")),
              def("constants", &constants),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::tool_catalog
