#include "sdk/module.h"

#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/database.h"

namespace sdk {

std::shared_ptr<Database> ModuleContext::database() const {
  if (!databases) throw py::RuntimeError("the module " + module + " was given no database");
  return databases->main();
}

std::shared_ptr<Database> ModuleContext::database(const std::filesystem::path& file) const {
  if (!databases) throw py::RuntimeError("the module " + module + " was given no database");
  return databases->open(file);
}

void register_module(Registry& registry, const Module& module, const ModuleContext& context) {
  for (const auto& f : module.functions) {
    registry.add(module.name, f.name, [call = f.call, context](const Args& args) { return call(context, args); });
  }
}

std::string describe_error(const std::exception& e) {
  if (const auto* pe = dynamic_cast<const py::Exception*>(&e)) return py::describe(*pe);
  return e.what();
}

ModuleContext standalone_context(const std::string& module, const std::filesystem::path& runtime_home,
                                 Publisher* publisher) {
  ModuleContext ctx;
  ctx.module = module;
  ctx.databases = std::make_shared<Databases>(runtime_home / "data");
  ctx.publisher = publisher;
  ctx.runtime_home = runtime_home;
  ctx.clock = [] { return std::chrono::system_clock::now(); };
  ctx.logger = &qov::log::get(module);
  ctx.openapi = [] { return qov::Json::object(); };
  return ctx;
}

}  // namespace sdk
