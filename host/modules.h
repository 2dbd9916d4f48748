// Registers every server module's functions in the module registry.
#pragma once

#include "core/registry.h"

namespace host {

// Called once at start by `qov-server serve` and `qov-server call`; adding the same module twice is harmless.
void register_modules(core::Registry& registry);

}  // namespace host
