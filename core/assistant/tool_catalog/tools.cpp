// Tool records, tool names and input schemas.
#include <array>
#include <cstdint>
#include <cstdio>

#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/sha1.h"
#include "sdk/registry.h"

namespace core::assistant::tool_catalog {

namespace {

// The test is plain ASCII and ignores the locale, so every byte of a multi-byte UTF-8 character
// counts as a separator and folds into '_'.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The kind of mapping being resolved: a schema, or a `properties` mapping of property names to schemas (whose
// keys are names, never keywords to drop).
enum class Node { Schema, Names };

// Declared ahead because resolve and resolve_value call each other.
Json resolve(const Json& schema, const SchemaIndex& components, int depth, std::vector<std::string>& seen, Node node);

// A mapping is resolved as the given node kind. In an array (allOf, enum, required and the like)
// each mapping item is resolved as a schema and every other item is kept as it is. Scalars are
// returned unchanged.
Json resolve_value(const Json& value, const SchemaIndex& components, int depth, std::vector<std::string>& seen,
                   Node node) {
  if (value.is_object()) return resolve(value, components, depth, seen, node);
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) {
      out.push_back(item.is_object() ? resolve(item, components, depth, seen, Node::Schema) : item);
    }
    return out;
  }
  return value;
}

// Depth grows by one at every nesting level, not only at each $ref. For {"properties": {"x":
// {"$ref": ".../X"}}} at depth 0, the properties mapping is at 1 and x at 2. The $ref there passes
// the limit, and X's body is resolved at 3.
Json resolve(const Json& schema, const SchemaIndex& components, int depth, std::vector<std::string>& seen, Node node) {
  if (!schema.is_object()) return schema;
  auto ref_it = schema.find("$ref");
  if (ref_it != schema.end()) {
    if (!ref_it->is_string()) throw py::TypeError("a $ref must be str, not " + sdk::py_type_name(*ref_it));
    const std::string ref_text = ref_it->get<std::string>();
    // Only the text after the last '/' is used, so "#/components/schemas/Pet" looks up "Pet". A
    // ref with no '/' is looked up whole. The rest of the pointer is never checked.
    const auto slash = ref_text.rfind('/');
    const std::string ref = slash == std::string::npos ? ref_text : ref_text.substr(slash + 1);
    // `seen` holds only the refs on the current path from the top. For A -> property b -> $ref B
    // -> $ref A, the second A is already on the way and becomes the stub "A (nested)", while a
    // sibling reusing B is still inlined in full.
    bool on_way = false;
    for (const auto& s : seen) on_way = on_way || s == ref;
    if (on_way || depth >= _MAX_SCHEMA_DEPTH) {
      return Json{{"type", "object"}, {"description", ref + " (nested)"}};
    }
    // An unknown name resolves as the empty mapping. It is static so that the reference passed
    // below stays valid. Keys beside a $ref are not kept, because the whole node becomes the
    // resolved target.
    const Json* target = components.find(ref);
    static const Json empty = Json::object();
    // The push and pop bracket the descent, so the name counts as seen only while its own target
    // is being resolved.
    seen.push_back(ref);
    Json out = resolve_value(target != nullptr ? *target : empty, components, depth + 1, seen, Node::Schema);
    seen.pop_back();
    return out;
  }
  Json out = Json::object();
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    // Keywords are dropped only in schema nodes. Inside a `properties` mapping, a property called
    // "example" or "title" is kept. A title that is itself a mapping is kept and resolved.
    if (node == Node::Schema) {
      if (key == "examples" || key == "example") continue;
      if (key == "title" && !value.is_object()) continue;
    }
    // In a schema, the mapping under "properties" names properties; every other mapping is a schema.
    const Node child = node == Node::Schema && key == "properties" ? Node::Names : Node::Schema;
    out[key] = resolve_value(value, components, depth + 1, seen, child);
  }
  return out;
}

// Gives the member only when `parent` is a mapping and the member is truthy by sdk::py_truth.
// Callers treat a falsy member as absent.
const Json* non_empty_member(const Json& parent, const char* key) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  if (it == parent.end() || !sdk::py_truth(*it)) return nullptr;
  return &*it;
}

// Linear scan that keeps first-seen order and skips a name already listed.
void append_once(std::vector<std::string>& list, const std::string& name) {
  for (const auto& s : list) {
    if (s == name) return;
  }
  list.push_back(name);
}

// An absent key gives an empty list. A non-list value, or any non-text item, raises a type error
// naming the field.
std::vector<std::string> strings_field(const Json& j, const char* key) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end()) return out;
  if (!it->is_array()) sdk::raise_argument_type(key, "list", *it);
  for (const auto& v : *it) {
    if (!v.is_string()) sdk::raise_argument_type(key, "list of str", *it);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A missing key raises TypeError naming the field; a non-text value raises through
// raise_argument_type.
std::string string_field(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) throw py::TypeError(std::string("missing required field '") + key + "'");
  if (!it->is_string()) sdk::raise_argument_type(key, "str", *it);
  return it->get<std::string>();
}

}  // namespace

// ---- ToolSpec ----------------------------------------------------------------------------------------------------

Json ToolSpec::mcp() const { return Json{{"name", name}, {"description", description}, {"inputSchema", input_schema}}; }

// Works on a copy, so the original record keeps its module.
ToolSpec ToolSpec::with_module(std::string other) const {
  ToolSpec copy = *this;
  copy.module = std::move(other);
  return copy;
}

// The keys written here are the ones tool_spec_from_json reads back, so a record survives a round
// trip.
void to_json(Json& j, const ToolSpec& t) {
  j = Json{{"name", t.name},
           {"module", t.module},
           {"method", t.method},
           {"path", t.path},
           {"cls", t.cls},
           {"description", t.description},
           {"input_schema", t.input_schema},
           {"path_params", t.path_params},
           {"query_params", t.query_params},
           {"has_body", t.has_body}};
}

// The six text fields and input_schema are required, and input_schema may be any JSON value. The
// parameter lists are optional, and has_body counts only when truthy.
ToolSpec tool_spec_from_json(const Json& j) {
  if (!j.is_object()) sdk::raise_argument_type("self", "ToolSpec", j);
  ToolSpec t;
  t.name = string_field(j, "name");
  t.module = string_field(j, "module");
  t.method = string_field(j, "method");
  t.path = string_field(j, "path");
  t.cls = string_field(j, "cls");
  t.description = string_field(j, "description");
  auto schema = j.find("input_schema");
  if (schema == j.end()) throw py::TypeError("missing required field 'input_schema'");
  t.input_schema = *schema;
  t.path_params = strings_field(j, "path_params");
  t.query_params = strings_field(j, "query_params");
  auto body = j.find("has_body");
  t.has_body = body != j.end() && sdk::py_truth(*body);
  return t;
}

// ---- Catalog -----------------------------------------------------------------------------------------------------

void ToolMap::put(ToolSpec tool) {
  // When a name is stored again, the record is replaced at its old position and the index entry
  // stays as it is.
  auto it = index_.find(tool.name);
  if (it != index_.end()) {
    tools_[it->second] = std::move(tool);
    return;
  }
  // The position is taken before push_back, so it equals the new element's index.
  index_.emplace(tool.name, tools_.size());
  tools_.push_back(std::move(tool));
}

const ToolSpec* ToolMap::find(const std::string& name) const {
  auto it = index_.find(name);
  // The pointer aims into tools_. A later put that appends may reallocate the vector and leave the
  // pointer dangling.
  return it == index_.end() ? nullptr : &tools_[it->second];
}

// A linear scan in which the first entry with a matching id wins.
ToolMap* Catalog::module_tools(const std::string& module) {
  for (auto& [id, tools] : by_module) {
    if (id == module) return &tools;
  }
  return nullptr;
}

const ToolMap* Catalog::module_tools(const std::string& module) const {
  // Reuses the non-const lookup and hands the result back as const.
  return const_cast<Catalog*>(this)->module_tools(module);
}

std::vector<ToolSpec> Catalog::tools(const std::string& module) const {
  const ToolMap* m = module_tools(module);
  // Returns a copy of the records, so the caller's vector does not follow later changes.
  return m == nullptr ? std::vector<ToolSpec>{} : m->in_order();
}

const ToolSpec* Catalog::get(const std::string& module, const std::string& name) const {
  const ToolMap* m = module_tools(module);
  return m == nullptr ? nullptr : m->find(name);
}

// Each module becomes a mapping from tool name to record, so a name appears both as the key and
// inside the record.
void to_json(Json& j, const Catalog& c) {
  Json by_module = Json::object();
  for (const auto& [id, tools] : c.by_module) {
    Json m = Json::object();
    for (const auto& t : tools.in_order()) m[t.name] = t;
    by_module[id] = std::move(m);
  }
  j = Json{{"by_module", std::move(by_module)}, {"denied", c.denied}};
}

// Records are stored under their own `name` field, not their key. Two keys whose records share a
// name leave only the later one, at the earlier one's position.
Catalog catalog_from_json(const Json& j) {
  if (!j.is_object()) sdk::raise_argument_type("self", "Catalog", j);
  Catalog c;
  auto by_module = j.find("by_module");
  if (by_module != j.end()) {
    if (!by_module->is_object()) sdk::raise_argument_type("by_module", "dict", *by_module);
    for (auto it = by_module->begin(); it != by_module->end(); ++it) {
      if (!it.value().is_object()) sdk::raise_argument_type("by_module", "dict", it.value());
      ToolMap tools;
      for (const auto& t : it.value()) tools.put(tool_spec_from_json(t));
      c.by_module.emplace_back(it.key(), std::move(tools));
    }
  }
  auto denied = j.find("denied");
  if (denied != j.end()) {
    if (!denied->is_array()) sdk::raise_argument_type("denied", "list", *denied);
    // Denied entries are copied as they stand, with no check of their shape.
    for (const auto& d : *denied) c.denied.push_back(d);
  }
  return c;
}

// ---- Names and schemas -------------------------------------------------------------------------------------------

std::string tool_name(const std::string& method, const std::string& path) {
  // For example, "GET" and "/api/v1/items/{item_id}" give "get_/api/v1/items/{item_id}". Dropping
  // the braces and collapsing each run of other characters into one '_' gives
  // "get_api_v1_items_item_id".
  const std::string raw = py::lower(method) + "_" + path;
  std::string folded;
  bool in_run = false;
  for (char c : raw) {
    if (c == '{' || c == '}') continue;
    if (ascii_alnum(c)) {
      folded.push_back(c);
      in_run = false;
    } else if (!in_run) {
      folded.push_back('_');
      in_run = true;
    }
  }
  // Lowering comes after folding, so upper-case path letters survive the fold and are lowered
  // here.
  std::string name = py::lower(py::strip(folded, "_"));
  if (name.size() <= _MAX_TOOL_NAME) return name;
  const std::string digits = qov::sha1_hex(name).substr(0, 8);
  // A long name keeps its first 55 characters, loses any trailing '_', and gains "_" plus 8 hex
  // digits, 64 at most. The digest covers the full folded name, so two names that share a prefix
  // still differ.
  return py::rstrip(name.substr(0, _MAX_TOOL_NAME - 9), "_") + "_" + digits;
}

// Stores pointers into `components` instead of copies.
SchemaIndex::SchemaIndex(const Json& components) {
  if (!components.is_object()) return;
  for (auto it = components.begin(); it != components.end(); ++it) index_.emplace(it.key(), &it.value());
}

const Json* SchemaIndex::find(const std::string& name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : it->second;
}

// Names passed in `seen` start out on the way, so a $ref to any of them becomes a stub at once.
Json _resolve(const Json& schema, const SchemaIndex& components, int depth, const std::set<std::string>& seen) {
  std::vector<std::string> way(seen.begin(), seen.end());
  return resolve(schema, components, depth, way, Node::Schema);
}

// Parameters that are not mappings, and those whose `in` is not path or query, are skipped. A
// parameter with no or empty schema is typed as a string. Its description is copied onto the
// resolved schema only when that schema is a mapping.
InputSchema _input_schema(const Json& op, const SchemaIndex& components, bool gated) {
  if (!op.is_object()) sdk::raise_argument_type("op", "dict", op);
  InputSchema out;
  Json props = Json::object();
  std::vector<std::string> required;
  auto params = op.find("parameters");
  if (params != op.end() && !params->is_null()) {
    if (!params->is_array()) sdk::raise_argument_type("parameters", "list", *params);
    for (const auto& p : *params) {
      if (!p.is_object()) continue;
      const std::string in = p.value("in", Json()).is_string() ? p["in"].get<std::string>() : std::string();
      if (in != "path" && in != "query") continue;
      const Json& name_value = p.value("name", Json());
      if (!name_value.is_string()) sdk::raise_argument_type("name", "str", name_value);
      const std::string name = name_value.get<std::string>();
      const Json* schema = non_empty_member(p, "schema");
      Json prop = _resolve(schema != nullptr ? *schema : Json{{"type", "string"}}, components);
      const Json* description = non_empty_member(p, "description");
      if (description != nullptr && prop.is_object()) prop["description"] = *description;
      props[name] = std::move(prop);
      (in == "path" ? out.path_params : out.query_params).push_back(name);
      auto req = p.find("required");
      // Every path parameter is required. A query parameter is required only when `required` is
      // the literal true.
      if (in == "path" || (req != p.end() && req->is_boolean() && req->get<bool>())) append_once(required, name);
    }
  }
  // The body property comes only from the application/json schema. Any other media type leaves
  // has_body false and adds no `body`.
  const Json* body = nullptr;
  const Json* request_body = non_empty_member(op, "requestBody");
  if (request_body != nullptr) {
    const Json* content = non_empty_member(*request_body, "content");
    const Json* json_media = content != nullptr ? non_empty_member(*content, "application/json") : nullptr;
    body = json_media != nullptr ? non_empty_member(*json_media, "schema") : nullptr;
  }
  if (body != nullptr) {
    props["body"] = _resolve(*body, components);
    auto req = request_body->find("required");
    if (req != request_body->end() && req->is_boolean() && req->get<bool>()) append_once(required, "body");
    out.has_body = true;
  }
  // approval_id is offered but never listed as required.
  if (gated) {
    props["approval_id"] =
        Json{{"type", "string"}, {"description", "Only after the user approved: the approval_id the first call returned."}};
  }
  Json schema{{"type", "object"}, {"properties", std::move(props)}};
  // "required" is left out entirely when empty.
  if (!required.empty()) schema["required"] = required;
  out.schema = std::move(schema);
  return out;
}

}  // namespace core::assistant::tool_catalog
