/*
 * Parses the embedded recipes JSON once into a name-to-text object and answers lookups, field
 * lists and rendering from it. `load` turns each entry into a single text, `store` caches the
 * result, and every public call goes through `text_of`. One shared pattern finds the
 * {{identifier}} markers, both to list them and to fill them.
 */
#include "core/recipes/recipes.h"

#include <algorithm>

#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "sdk/data_table.h"
#include "sdk/registry.h"

namespace qov::data {
std::string_view recipes_json();  // data/recipes.json, embedded at build time
}

namespace core::recipes {

using qov::Json;

namespace {

const py::re::Pattern& field_re() {
  // Only a bare identifier counts as a field, so "{{ name }}" with spaces or a single "{x}" is
  // left as it is.
  static const py::re::Pattern p = py::re::compile("\\{\\{([A-Za-z_][A-Za-z0-9_]*)\\}\\}");
  return p;
}

// name -> text: each recipe a text or a list of lines, joined with line breaks.
Json load(std::string_view json) {
  const sdk::DataTable table("recipes", json);
  Json out = Json::object();
  for (const auto& [name, value] : table.root().entries()) {
    if (value.json().is_string()) {
      out[name] = value.json();
      continue;
    }
    if (!value.json().is_array()) value.fail("is neither a text nor a list of lines");
    std::string text;
    const std::vector<sdk::DataNode> lines = value.items();
    // ["a", "b"] becomes "a\nb", with no trailing line break.
    for (size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? "\n" : "") + lines[i].text_or_empty();
    out[name] = text;
  }
  return out;
}

// Read and checked once: a recipe that is neither a text nor a list of texts stops the first use.
const Json& store() {
  // If load throws, the static stays uninitialised and the next call tries again, so every use
  // fails until the data is good.
  static const Json s = load(qov::data::recipes_json());
  return s;
}

const std::string& text_of(const std::string& name) {
  auto it = store().find(name);
  if (it == store().end()) throw py::KeyError(py::repr_str(name));
  return it->get_ref<const std::string&>();
}

}  // namespace

void check_data(std::string_view json) { (void)load(json); }

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto& [name, unused] : store().items()) out.push_back(name);
  return out;
}

std::string get(const std::string& name) { return text_of(name); }

std::vector<std::string> fields(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& m : field_re().finditer(text_of(name))) {
    const std::string f = m.group(1);
    // Duplicates keep their first place: "{{a}} {{b}} {{a}}" gives [a, b].
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

std::string render(const std::string& name, const Json& values) {
  // The type of values is checked before the recipe is looked up.
  if (!values.is_object()) sdk::raise_argument_type("values", "dict", values);
  return fill(name, text_of(name), values);
}

std::string fill(const std::string& name, const std::string& text, const Json& values) {
  // Every value is checked, including ones the recipe never uses.
  for (const auto& [key, value] : values.items()) {
    if (!value.is_string()) throw py::TypeError("the value " + key + " of " + name + " is not a text");
  }
  return field_re().sub(
      [&](const py::re::Match& m) -> std::string {
        const std::string f = m.group(1);
        auto it = values.find(f);
        // A field without a value raises KeyError, while values that match no field are ignored.
        if (it == values.end()) throw py::KeyError(py::repr_str(f));
        return it->get<std::string>();
      },
      text);
}

}  // namespace core::recipes
