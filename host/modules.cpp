/*
 * Builds the one ModuleContext the host hands every module, then walks module_list() to register
 * the modules' functions, collect their routes and run their start hooks. Every context shares the
 * same databases_, publisher_, home_, openapi_ and dispatch_, so all modules use one pool of
 * database files under home/data. register_on_demand remembers its registry in on_demand_ so that
 * the destructor can clear the on-demand hooks, which capture this object.
 */
#include "host/modules.h"

#include "host/router.h"
#include "lib/log.h"
#include "sdk/database.h"
#include "sdk/module.h"
#include "sdk/registry_on_demand.h"

namespace host {

Modules::Modules(std::filesystem::path home, sdk::Publisher* publisher, std::function<qov::Json()> openapi,
                 sdk::Dispatch dispatch)
    : home_(std::move(home)),
      publisher_(publisher),
      openapi_(std::move(openapi)),
      dispatch_(std::move(dispatch)),
      databases_(std::make_shared<sdk::Databases>(home_ / "data")) {
  // An empty openapi function is replaced by one that returns an empty object, so ctx.openapi can
  // always be called.
  if (!openapi_) openapi_ = [] { return qov::Json::object(); };
}

Modules::~Modules() {
  // Passing empty names and an empty loader removes the hooks, whose lambda captures this object,
  // before it is destroyed.
  if (on_demand_ != nullptr) sdk::register_on_demand(*on_demand_, {}, {});
}

sdk::ModuleContext Modules::context(const sdk::Module& module) const {
  sdk::ModuleContext ctx;
  ctx.module = module.name;
  ctx.databases = databases_;
  ctx.publisher = publisher_;
  ctx.runtime_home = home_;
  ctx.clock = [] { return std::chrono::system_clock::now(); };
  ctx.logger = &qov::log::get(module.name);
  ctx.openapi = openapi_;
  ctx.dispatch = dispatch_;
  return ctx;
}

void Modules::register_functions(sdk::Registry& registry) const {
  for (const auto& m : module_list()) sdk::register_module(registry, m, context(m));
}

void Modules::register_on_demand(sdk::Registry& registry) const {
  on_demand_ = &registry;
  sdk::register_on_demand(registry, module_names(), [this, &registry](const std::string& name) {
    if (auto m = module_named(name)) sdk::register_module(registry, *m, context(*m));
  });
}

void Modules::add_routes(Routes& routes) const {
  for (const auto& m : module_list()) {
    // A module without a routes function adds nothing.
    if (!m.routes) continue;
    for (auto& r : m.routes(context(m))) routes.add(std::move(r));
  }
}

void Modules::start() const {
  for (const auto& m : module_list()) {
    if (!m.on_start) continue;
    try {
      m.on_start(context(m));
    } catch (const std::exception& e) {
      qov::log::get("qov.host").error(m.name + " failed to start: " + sdk::describe_error(e));
    }
  }
}

}  // namespace host
