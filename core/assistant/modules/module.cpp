/*
 * Exposes the modules catalog to the sdk as JSON: catalog records become dicts through
 * Module::to_json, lookup misses become null and operation pairs become two-element lists. The
 * Module entry builds a record from loose arguments and passes it through Module::from_json, so it
 * raises the same TypeErrors the catalog's reader raises. MODULES and BY_ID are served as fresh
 * JSON copies on each call.
 */
#include "core/assistant/modules/modules.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::assistant::modules {

namespace {

Json pair_json(const OpPair& p) { return Json::array({p.first, p.second}); }

Json pairs_json(const std::vector<OpPair>& v) {
  Json out = Json::array();
  for (const auto& p : v) out.push_back(pair_json(p));
  return out;
}

// A lookup miss becomes JSON null, which a Python caller sees as None.
Json record_or_none(const Module* m) { return m ? m->to_json() : Json(nullptr); }

// A record as given: built from its fields and checked as the record's constructor checks them.
Json make_module(const Json& id, const Json& label, const Json& icon, const Json& summary, const Json& scope,
                 const Json& tags, const Json& keywords, const Json& path_prefixes, const Json& project_types,
                 const Json& shared_ops) {
  // Going through from_json and back makes a wrongly typed field raise TypeError, such as tags
  // given as a text, and returns the checked record.
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["icon"] = icon;
  j["summary"] = summary;
  j["scope"] = scope;
  j["tags"] = tags;
  j["keywords"] = keywords;
  j["path_prefixes"] = path_prefixes;
  j["project_types"] = project_types;
  j["shared_ops"] = shared_ops;
  return Module::from_json(j).to_json();
}

// The five display fields of any mapping that has them.
Json as_dict_of(const Json& m) {
  // Accepts any record that has the five keys, a catalog dict included. Extra members are dropped,
  // and a missing one raises AttributeError naming it.
  if (!m.is_object()) throw py::AttributeError("'" + sdk::py_type_name(m) + "' object has no attribute 'id'");
  Json out = Json::object();
  for (const char* key : {"id", "label", "icon", "summary", "scope"}) {
    auto it = m.find(key);
    if (it == m.end()) throw py::AttributeError(std::string("the module has no attribute '") + key + "'");
    out[key] = *it;
  }
  return out;
}

Json modules_json() {
  Json out = Json::array();
  for (const auto& m : MODULES()) out.push_back(m.to_json());
  return out;
}

Json by_id_json() {
  Json out = Json::object();
  // Entries are added in catalog order, taken from BY_ID's in_order list.
  for (const Module* m : BY_ID().in_order()) out[m->id()] = m->to_json();
  return out;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // Tag and path lookups pass through record_or_none because the catalog returns pointers. In the
  // Module entry, path_prefixes, project_types and shared_ops default to empty lists, the three
  // fields from_json lets be absent, and framework defaults to None for module_for_project.
  return {"core.assistant.modules",
          {
              def("module_for_tag", [](const std::string& tag) { return record_or_none(module_for_tag(tag)); },
                  arg("tag")),
              def("module_for_path", [](const std::string& path) { return record_or_none(module_for_path(path)); },
                  arg("path")),
              def("module_for_project", &module_for_project, arg("project_type"), arg("framework") = nullptr),
              def("as_dict", &as_dict_of, arg("m")),
              def("Module", &make_module, arg("id"), arg("label"), arg("icon"), arg("summary"), arg("scope"),
                  arg("tags"), arg("keywords"), arg("path_prefixes") = Json::array(),
                  arg("project_types") = Json::array(), arg("shared_ops") = Json::array()),
              def("MODULES", &modules_json),
              def("BY_ID", &by_id_json),
              def("RENAME_OP", [] { return pair_json(RENAME_OP()); }),
              def("DISCOVER_OPS", [] { return pairs_json(DISCOVER_OPS()); }),
              def("SHIP_OPS", [] { return pairs_json(SHIP_OPS()); }),
              def("GAME_ART_OPS", [] { return pairs_json(GAME_ART_OPS()); }),
              def("COMMON_OPS", [] { return pairs_json(COMMON_OPS()); }),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::modules
