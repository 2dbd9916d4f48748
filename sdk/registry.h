// The module registry: the host registers every module's declared functions under the module's dotted name
// ("core.project_axes", "compat") and finds and calls them by name (`qov-server call`). Modules declare their
// functions with sdk::def (sdk/function.h); Args and the helpers below are what the declaration is built on.
//
// A function takes its arguments as Python would receive them: positional values and keyword values, both JSON.
// It returns a JSON value, or throws a py::Exception (or a typed module exception derived from it) that the host
// reports under its Python name.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {

using qov::Json;

// Call arguments: `positional` is an array, `keywords` an object.
struct Args {
  Json positional = Json::array();
  Json keywords = Json::object();

  // Builds the arguments from the `call` form: an array is positional, an object is keywords, null is none.
  static Args from_json(const Json& value);
  static Args from_json(Json&& value);  // takes the value's contents, without a copy

  // The argument at `index` or named `name`, or nullptr when it was not given.
  const Json* find(size_t index, const std::string& name) const;
  // As find(), but a missing argument raises TypeError as Python words it.
  const Json& require(size_t index, const std::string& name, const std::string& function) const;
  // As find(), with a default for a missing argument.
  Json get(size_t index, const std::string& name, Json fallback) const;

};

// Python's name for the type of a JSON value: "NoneType", "bool", "int", "float", "str", "list", "dict".
std::string py_type_name(const Json& value);

// Python's truth of a JSON value: null, false, 0, 0.0, "", [] and {} are false.
bool py_truth(const Json& value);

// The TypeError of a typed parameter given a value of another type:
// "Argument 'row' has incorrect type (expected dict, got list)".
[[noreturn]] void raise_argument_type(const std::string& name, const std::string& expected, const Json& value);

using Function = std::function<Json(const Args&)>;

class Registry {
 public:
  // The process-wide registry that the host fills at start (see host/modules.h).
  static Registry& instance();

  // Registers `module.function`; a second registration of the same name replaces the first.
  void add(const std::string& module, const std::string& function, Function fn);
  // Drops `module.function` (and the module once it has no function left); nothing when it is not registered.
  // The caller makes sure no call of it is under way.
  void remove(const std::string& module, const std::string& function);
  // The function, or nullptr when it is not registered.
  const Function* find(const std::string& module, const std::string& function) const;
  bool has_module(const std::string& module) const;
  std::vector<std::string> modules() const;
  std::vector<std::string> functions(const std::string& module) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, Function>> table_;
};

// A function of another server module, found by name when it is needed (so that a module need not link the one it
// calls): py::ModuleNotFoundError "No module named '<module>'" when that module is not loaded, py::ImportError
// "cannot import name '<function>' from '<module>'" when it has no such function.
const Function& import_function(const std::string& module, const std::string& function);
// As import_function, but nullptr when the module is not loaded (an optional neighbour).
const Function* find_function(const std::string& module, const std::string& function);

// A callback handed in through a call's arguments: the name of a registered function, {"module": ...,
// "function": ...}. TypeError naming `param` when `ref` is not such a name; the function is looked up at each call
// (py::RuntimeError "<param> <module>.<function> is not registered" when it is missing then).
Function named_function(const Json& ref, const std::string& param);

}  // namespace sdk
