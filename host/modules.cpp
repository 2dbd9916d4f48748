#include "host/modules.h"

namespace host {

void register_modules(core::Registry& registry) {
  // Each server module adds its functions here: core::<module>::register_functions(registry);
  (void)registry;
}

}  // namespace host
