/*
 * Keeps the process-wide table of module to function to callable behind one mutex, together with
 * the argument bundle that a function receives. `Args::from_json` sorts a JSON call body into
 * positional or keyword arguments. `find`, `require` and `get` look a parameter up by position
 * first and by name after that.
 */
#include "core/registry.h"

#include "lib/py/errors.h"

namespace core {

Args Args::from_json(const Json& value) {
  Args a;
  if (value.is_array()) {
    a.positional = value;
  } else if (value.is_object()) {
    a.keywords = value;
  } else if (!value.is_null()) {
    throw py::TypeError("arguments must be a JSON array (positional) or object (keywords)");
  }
  return a;
}

const Json* Args::find(size_t index, const std::string& name) const {
  // Position wins over name: with positional [1] and keywords {"x": 2}, index 0 named "x" gives 1.
  if (index < positional.size()) return &positional[index];
  auto it = keywords.find(name);
  if (it != keywords.end()) return &*it;
  return nullptr;
}

const Json& Args::require(size_t index, const std::string& name, const std::string& function) const {
  // Only absence fails here; a JSON null that is present is returned as it is.
  if (const Json* v = find(index, name)) return *v;
  throw py::TypeError(function + "() missing 1 required positional argument: '" + name + "'");
}

Json Args::get(size_t index, const std::string& name, Json fallback) const {
  if (const Json* v = find(index, name)) return *v;
  return fallback;
}

Registry& Registry::instance() {
  static Registry registry;
  return registry;
}

void Registry::add(const std::string& module, const std::string& function, Function fn) {
  std::lock_guard lock(mu_);
  table_[module][function] = std::move(fn);
}

const Function* Registry::find(const std::string& module, const std::string& function) const {
  std::lock_guard lock(mu_);
  auto m = table_.find(module);
  // Gives null when either the module or the function is not registered.
  if (m == table_.end()) return nullptr;
  auto f = m->second.find(function);
  return f == m->second.end() ? nullptr : &f->second;
}

bool Registry::has_module(const std::string& module) const {
  std::lock_guard lock(mu_);
  return table_.count(module) > 0;
}

std::vector<std::string> Registry::modules() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  // Names come out in the table's own iteration order.
  for (const auto& [name, _] : table_) out.push_back(name);
  return out;
}

std::vector<std::string> Registry::functions(const std::string& module) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  auto m = table_.find(module);
  if (m != table_.end()) {
    for (const auto& [name, _] : m->second) out.push_back(name);
  }
  return out;
}

}  // namespace core
