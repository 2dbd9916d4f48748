// A module's functions as `qov-server call` reaches them: registered from the module's descriptor, in a registry of
// the test's own, with a context whose runtime home is `home`.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace qov::testing {

class ModuleCalls {
 public:
  explicit ModuleCalls(const sdk::Module& module, const std::filesystem::path& home = "/nonexistent/qov-home")
      : name_(module.name) {
    sdk::register_module(registry_, module, sdk::standalone_context(module.name, home));
  }

  // Calls `function` with `args` (an array: positional; an object: keywords).
  qov::Json operator()(const std::string& function, const qov::Json& args) const {
    const sdk::Function* f = registry_.find(name_, function);
    if (f == nullptr) throw std::runtime_error("not registered: " + name_ + "." + function);
    return (*f)(sdk::Args::from_json(args));
  }

  // The message of the TypeError the call raises, or "no TypeError".
  std::string type_error(const std::string& function, const qov::Json& args) const {
    try {
      (*this)(function, args);
    } catch (const py::TypeError& e) {
      return e.what();
    }
    return "no TypeError";
  }

  const sdk::Registry& registry() const { return registry_; }

 private:
  std::string name_;
  sdk::Registry registry_;
};

}  // namespace qov::testing
