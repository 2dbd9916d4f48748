// A site's table spec (qov.backend.json): its check, and names made from free words.
#include <algorithm>
#include <set>

#include "core/assistant/site_database/site_database.h"
#include "core/assistant/site_database/spec.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::site_database {

const Json& types() {
  static const Json t = Json{{"text", "text"},       {"int", "integer"},         {"integer", "integer"},
                             {"number", "numeric"},  {"numeric", "numeric"},     {"bool", "boolean"},
                             {"boolean", "boolean"}, {"date", "date"},           {"time", "time"},
                             {"datetime", "timestamptz"}, {"timestamptz", "timestamptz"}, {"json", "jsonb"},
                             {"jsonb", "jsonb"},     {"email", "text"},          {"phone", "text"}};
  return t;
}

namespace {

const std::vector<std::string>& actions() {
  static const std::vector<std::string> a = {"delete", "insert", "select", "update"};
  return a;
}

// "['a', 'b']": the values in sorted order (texts by their text), each as its repr.
std::string bracketed(std::vector<Json> values) {
  std::sort(values.begin(), values.end(), [](const Json& a, const Json& b) {
    if (a.is_string() && b.is_string()) return a.get<std::string>() < b.get<std::string>();
    return py::repr(a) < py::repr(b);
  });
  std::vector<std::string> reprs;
  for (const Json& v : values) reprs.push_back(py::repr(v));
  return "[" + py::join(", ", reprs) + "]";
}

}  // namespace

Json value_or_empty(const Json& object, const char* key, const Json& empty) {
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  if (it == object.end() || !sdk::py_truth(*it)) return empty;
  return *it;
}

std::optional<std::string> db_type(const Json& spec_type) {
  const std::string key = py::lower(py::str(spec_type));
  auto it = types().find(key);
  if (it == types().end()) return std::nullopt;
  return it->get<std::string>();
}

std::vector<Json> anon_of(const std::string& table, const Json& spec) {
  const Json anon = value_or_empty(spec, "anon", Json::array());
  std::vector<Json> items;
  if (anon.is_string()) {
    for (char32_t c : py::to_u32(anon.get<std::string>())) items.emplace_back(py::chr(c));
  } else if (anon.is_array()) {
    items.assign(anon.begin(), anon.end());
  } else if (anon.is_object()) {
    for (const auto& [k, v] : anon.items()) items.emplace_back(k);
  } else {
    throw py::ValueError(table + ": anon must be a list of actions");
  }
  std::vector<Json> unique;
  for (const Json& item : items) {
    if (item.is_array() || item.is_object()) throw py::ValueError(table + ": anon must be a list of actions");
    if (std::find(unique.begin(), unique.end(), item) == unique.end()) unique.push_back(item);
  }
  return unique;
}

std::vector<std::string> actions_of(const std::string& table, const Json& spec) {
  std::vector<std::string> out;
  for (const Json& a : anon_of(table, spec)) out.push_back(a.get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

std::string slug(const std::string& text) {
  std::string s = py::re::sub("[^a-z0-9]+", "_", py::lower(text));
  s = py::strip(s, "_");
  s = py::re::sub("^[^a-z]+", "", s);
  if (s.empty()) s = "site";
  return s.substr(0, 24);
}

Json validate(const Json& spec) {
  if (!spec.is_object()) throw py::TypeError("the spec must be a JSON object");
  const Json tables = value_or_empty(spec, "tables", Json::object());
  if (!tables.is_object() || tables.empty()) throw py::ValueError("the spec needs at least one table");
  if (tables.size() > 8) throw py::ValueError("at most 8 tables per site");
  for (const auto& [name, table] : tables.items()) {
    if (!name_ok(name)) throw py::ValueError("bad table name " + py::repr_str(name));
    if (!table.is_object()) throw py::ValueError(name + ": a table must be an object");
    const Json columns = value_or_empty(table, "columns", Json::object());
    if (!columns.is_object()) throw py::ValueError(name + ": columns must be an object of names and types");
    if (columns.empty() || columns.size() > 24) throw py::ValueError(name + ": 1\u201324 columns");
    for (const auto& [col, type] : columns.items()) {
      if (!name_ok(col) || col == "id" || col == "created_at") {
        throw py::ValueError(name + ": bad column name " + py::repr_str(col));
      }
      if (!db_type(type)) {
        std::vector<Json> known;
        for (const auto& [k, v] : types().items()) known.emplace_back(k);
        throw py::ValueError(name + "." + col + ": type " + py::repr(type) + " is not one of " + bracketed(known));
      }
    }
    std::vector<Json> offending;
    for (const Json& a : anon_of(name, table)) {
      if (!a.is_string() || std::find(actions().begin(), actions().end(), a.get<std::string>()) == actions().end()) {
        offending.push_back(a);
      }
    }
    if (!offending.empty()) {
      std::vector<Json> allowed(actions().begin(), actions().end());
      throw py::ValueError(name + ": anon may only " + bracketed(allowed) + ", not " + bracketed(offending));
    }
  }
  const Json groups = spec.value("groups", Json());
  if (!groups.is_null()) {
    const Json g = groups.is_object() ? groups.value("table", Json()) : Json();
    if (!g.is_string() || !tables.contains(g.get<std::string>())) {
      throw py::ValueError("groups.table must be one of the tables (the families)");
    }
    const std::string fam = g.get<std::string>();
    const Json fam_columns = value_or_empty(tables[fam], "columns", Json::object());
    for (const char* key : {"code", "name"}) {
      const Json col = groups.value(key, Json());
      const bool text_column = col.is_string() && fam_columns.contains(col.get<std::string>()) &&
                               db_type(fam_columns[col.get<std::string>()]) == "text";
      if (!text_column) throw py::ValueError(std::string("groups.") + key + " must name a text column of " + fam);
    }
    if (!anon_of(fam, tables[fam]).empty()) {
      throw py::ValueError(fam + " holds the families: it is never open to the public key");
    }
  }
  for (const auto& [name, table] : tables.items()) {
    const Json scope = table.value("scope", Json());
    if (scope.is_null()) continue;
    if (groups.is_null()) {
      throw py::ValueError(name + ": a scoped table needs \"groups\" (which table holds the families)");
    }
    const Json columns = value_or_empty(table, "columns", Json::object());
    if (!scope.is_string() || !columns.contains(scope.get<std::string>()) ||
        db_type(columns[scope.get<std::string>()]) != "integer") {
      throw py::ValueError(name + ".scope must name an int column (the family's id)");
    }
    if (!anon_of(name, table).empty()) {
      throw py::ValueError(name + " is scoped to a family: it is never open to the public key");
    }
  }
  return tables;
}

}  // namespace core::assistant::site_database
