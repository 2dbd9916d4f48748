// Modules registered when they are first asked for rather than all at start: a `qov-server call` runs one function,
// and building and registering every module's functions was most of what its start cost.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sdk/registry.h"

namespace sdk {

// From now on, when `registry` is asked for a module of `names` that it does not hold (find, has_module, functions),
// it first registers it through `load(name)`; asked for its list of modules (modules()), it first loads every one of
// `names` it does not hold. Each name is loaded at most once; `load` may call the registry itself. An empty `load`
// ends loading on demand. Modules registered otherwise (add) are found as before.
void register_on_demand(Registry& registry, std::vector<std::string> names,
                        std::function<void(const std::string& module)> load);

}  // namespace sdk
