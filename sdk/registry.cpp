/*
 * Implements the call arguments of registered functions, the Python-style type names and truth of
 * JSON values, and the process-wide module registry with its loading on demand. A lookup (find,
 * has_module, functions, modules) first reads `table_` under the registry's `mu_`; when the module
 * is absent, it releases `mu_` and calls load_on_demand, which holds the shared recursive lock
 * while the module's load runs and registers functions through add (taking `mu_`). The lookup then
 * reads the table again. `mu_` is always released before the on-demand lock is taken, so the two
 * are only ever nested in that order.
 */
#include "sdk/registry.h"

#include <algorithm>
#include <set>

#include "lib/py/errors.h"
#include "sdk/registry_on_demand.h"

namespace sdk {

// Null gives no arguments at all, and every other scalar (number, string, bool) is refused with a
// TypeError.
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

Args Args::from_json(Json&& value) {
  Args a;
  if (value.is_array()) {
    a.positional = std::move(value);
  } else if (value.is_object()) {
    a.keywords = std::move(value);
  } else if (!value.is_null()) {
    throw py::TypeError("arguments must be a JSON array (positional) or object (keywords)");
  }
  return a;
}

// Position wins over name: with positional [5] and keywords {"b": 7}, find(0, "b") gives 5, while
// find(1, "b") is past the array and gives keywords["b"], 7.
const Json* Args::find(size_t index, const std::string& name) const {
  if (index < positional.size()) return &positional[index];
  auto it = keywords.find(name);
  if (it != keywords.end()) return &*it;
  return nullptr;
}

// Worded as CPython words it, e.g. "f() missing 1 required positional argument: 'x'", even when
// the argument could have come by keyword.
const Json& Args::require(size_t index, const std::string& name, const std::string& function) const {
  if (const Json* v = find(index, name)) return *v;
  throw py::TypeError(function + "() missing 1 required positional argument: '" + name + "'");
}

// Only an absent argument takes `fallback`; an argument given explicitly as null is found and
// returned as null.
Json Args::get(size_t index, const std::string& name, Json fallback) const {
  if (const Json* v = find(index, name)) return *v;
  return fallback;
}

std::string py_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    case Json::value_t::binary: return "bytes";
    default: return "object";
  }
}

// Binary values are true when they hold any bytes, and every remaining type (such as discarded)
// counts as true.
bool py_truth(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    case Json::value_t::binary: return !value.get_binary().empty();
    default: return true;
  }
}

// Given expected "str" and the value 3, the message ends "(expected str, got int)", since 3 maps
// to "int" through py_type_name.
void raise_argument_type(const std::string& name, const std::string& expected, const Json& value) {
  throw py::TypeError("Argument '" + name + "' has incorrect type (expected " + expected + ", got " +
                      py_type_name(value) + ")");
}

namespace {

// What a registry loads on demand (register_on_demand). One lock for every registry's loading, taken again by a
// thread whose load asks the registry for another module; it is never taken while a registry's own lock is held.
struct OnDemand {
  // The module names this registry may load; only these are loaded on demand.
  std::vector<std::string> names;
  std::function<void(const std::string&)> load;
  // Names whose load has been attempted, whether or not it registered anything.
  std::set<std::string> tried;
};

// Recursive, so that a load that itself asks a registry for another module re-enters
// load_on_demand on the same thread without deadlock.
std::recursive_mutex& on_demand_mu() {
  static std::recursive_mutex mu;
  return mu;
}

std::map<const Registry*, OnDemand>& on_demand() {
  // Heap-allocated and never destroyed, so the table stays usable by code that runs while other
  // statics are being destroyed.
  static auto* table = new std::map<const Registry*, OnDemand>();
  return *table;
}

// Loads `module` for `registry` when it is one of its names not tried yet; true when it did.
bool load_on_demand(const Registry* registry, const std::string& module) {
  std::lock_guard lock(on_demand_mu());
  auto it = on_demand().find(registry);
  if (it == on_demand().end()) return false;
  OnDemand& d = it->second;
  if (std::find(d.names.begin(), d.names.end(), module) == d.names.end()) return false;
  // The name is marked as tried before the load runs, so a load that throws, registers nothing or
  // asks for itself never loads the same name a second time.
  if (!d.tried.insert(module).second) return false;
  const auto load = d.load;  // the load may end loading on demand, and with it this entry
  load(module);
  return true;
}

}  // namespace

void register_on_demand(Registry& registry, std::vector<std::string> names,
                        std::function<void(const std::string& module)> load) {
  std::lock_guard lock(on_demand_mu());
  // An empty load removes the whole entry, including its tried set.
  if (!load) {
    on_demand().erase(&registry);
    return;
  }
  // Replacing the entry starts a fresh tried set, so names tried under an earlier registration can
  // load again.
  on_demand()[&registry] = OnDemand{std::move(names), std::move(load), {}};
}

Registry& Registry::instance() {
  static Registry registry;
  return registry;
}

void Registry::add(const std::string& module, const std::string& function, Function fn) {
  std::lock_guard lock(mu_);
  table_[module][function] = std::move(fn);
}

void Registry::remove(const std::string& module, const std::string& function) {
  std::lock_guard lock(mu_);
  auto m = table_.find(module);
  if (m == table_.end()) return;
  m->second.erase(function);
  // An emptied module is dropped, so has_module reports false and modules() leaves it out.
  if (m->second.empty()) table_.erase(m);
}

const Function* Registry::find(const std::string& module, const std::string& function) const {
  // Runs at most twice. When the module is held, the answer comes from the table even if the
  // function is missing, and nothing is loaded. When the module is absent, one on-demand load
  // runs, and the second pass (loaded true) returns whatever the table then holds.
  for (bool loaded = false;; loaded = true) {
    {
      std::lock_guard lock(mu_);
      auto m = table_.find(module);
      if (m != table_.end()) {
        auto f = m->second.find(function);
        return f == m->second.end() ? nullptr : &f->second;
      }
    }
    // `mu_` is already released here, because the load registers through add, which locks the
    // non-recursive `mu_`.
    if (loaded || !load_on_demand(this, module)) return nullptr;
  }
}

bool Registry::has_module(const std::string& module) const {
  {
    std::lock_guard lock(mu_);
    if (table_.count(module) > 0) return true;
  }
  // A load can run without registering the asked module, so the table is checked again instead of
  // trusting the load.
  if (!load_on_demand(this, module)) return false;
  std::lock_guard lock(mu_);
  return table_.count(module) > 0;
}

std::vector<std::string> Registry::modules() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(on_demand_mu());
    if (auto it = on_demand().find(this); it != on_demand().end()) names = it->second.names;
  }
  // Each of the registry's on-demand names not yet held is loaded before listing. A name whose
  // load registers nothing stays out of the list, which comes back in the map's sorted order.
  for (const std::string& name : names) {
    bool held = false;
    {
      std::lock_guard lock(mu_);
      held = table_.count(name) > 0;
    }
    if (!held) load_on_demand(this, name);
  }
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [name, _] : table_) out.push_back(name);
  return out;
}

std::vector<std::string> Registry::functions(const std::string& module) const {
  // has_module may load the module on demand, so the function list below includes what that load
  // registered.
  if (!has_module(module)) return {};
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  auto m = table_.find(module);
  if (m != table_.end()) {
    for (const auto& [name, _] : m->second) out.push_back(name);
  }
  return out;
}

const Function* find_function(const std::string& module, const std::string& function) {
  const Registry& registry = Registry::instance();
  // A missing module gives nullptr, while a held module without the function raises ImportError.
  if (!registry.has_module(module)) return nullptr;
  const Function* f = registry.find(module, function);
  if (f == nullptr) throw py::ImportError("cannot import name '" + function + "' from '" + module + "'");
  return f;
}

const Function& import_function(const std::string& module, const std::string& function) {
  const Function* f = find_function(module, function);
  if (f == nullptr) throw py::ModuleNotFoundError("No module named '" + module + "'");
  return *f;
}

Function named_function(const Json& ref, const std::string& param) {
  const Json* m = ref.is_object() && ref.contains("module") ? &ref["module"] : nullptr;
  const Json* f = ref.is_object() && ref.contains("function") ? &ref["function"] : nullptr;
  // A ref that is not an object, lacks either key, or has a non-string value is refused before any
  // lookup happens.
  if (m == nullptr || f == nullptr || !m->is_string() || !f->is_string()) {
    throw py::TypeError(param + " must name a registered function: {\"module\": \"<dotted.module>\", \"function\": "
                        "\"<name>\"}");
  }
  // Only the two names are captured, and the lookup happens at each call, so a function registered
  // after this point, or replaced later, is the one that runs.
  return [param, module = m->get<std::string>(), function = f->get<std::string>()](const Args& args) -> Json {
    const Function* fn = Registry::instance().find(module, function);
    // An empty std::function stored under the name counts as not registered.
    if (fn == nullptr || !*fn) throw py::RuntimeError(param + " " + module + "." + function + " is not registered");
    return (*fn)(args);
  };
}

}  // namespace sdk
