/*
 * Builds the core.supervisor module by taking the web functions first and appending the Swift
 * functions, with routes built from the given module context.
 */
#include "core/supervisor/functions.h"

#include "sdk/module.h"

namespace core::supervisor {

sdk::Module module() {
  std::vector<sdk::FunctionDef> functions = web_functions();
  for (auto& f : swift_functions()) functions.push_back(std::move(f));
  return {"core.supervisor", std::move(functions), [](const sdk::ModuleContext& ctx) { return routes(ctx); }, nullptr};
}

}  // namespace core::supervisor
