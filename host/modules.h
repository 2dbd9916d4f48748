// The server modules as the host runs them: the generated list of every module's descriptor (one folder under
// core/ each), and the one context the host gives them all: its database files, its hub, its runtime home.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "sdk/module_context.h"

namespace sdk {
struct Module;
struct ModuleContext;
class Databases;
class Publisher;
class Registry;
}  // namespace sdk

namespace host {

class Routes;

// Every module's descriptor, in the order of their folders (generated at configure time from core/).
const std::vector<sdk::Module>& module_list();
// The modules' dotted names, in the same order, without making their descriptors.
std::vector<std::string> module_names();
// The descriptor of the module `name` alone, or nothing when no folder holds it.
std::optional<sdk::Module> module_named(const std::string& name);

class Modules {
 public:
  // `home` is the runtime home; its data/ folder holds the databases. `openapi` gives the host's document;
  // `dispatch` answers a request to the host's own routes inside the process (the modules' ModuleContext::dispatch).
  Modules(std::filesystem::path home, sdk::Publisher* publisher, std::function<qov::Json()> openapi = {},
          sdk::Dispatch dispatch = {});
  ~Modules();
  Modules(const Modules&) = delete;
  Modules& operator=(const Modules&) = delete;

  // The context of `module`: the same databases, publisher and home for every module.
  sdk::ModuleContext context(const sdk::Module& module) const;
  // Adds every module's functions to `registry` (adding the same module twice is harmless).
  void register_functions(sdk::Registry& registry) const;
  // Adds each module's functions to `registry` when it is first asked for that module (sdk/registry_on_demand.h),
  // until this object goes; for a process that calls a few functions and ends.
  void register_on_demand(sdk::Registry& registry) const;
  // Adds every module's routes to `routes`.
  void add_routes(Routes& routes) const;
  // Runs every module's on_start, in list order; a failure is logged and the next module still starts.
  void start() const;

  // The host's open database files (one pool per file).
  const std::shared_ptr<sdk::Databases>& databases() const { return databases_; }

 private:
  std::filesystem::path home_;
  sdk::Publisher* publisher_;
  std::function<qov::Json()> openapi_;
  sdk::Dispatch dispatch_;
  std::shared_ptr<sdk::Databases> databases_;
  mutable sdk::Registry* on_demand_ = nullptr;  // the registry loading this object's modules on demand
};

}  // namespace host
