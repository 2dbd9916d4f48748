#include "host/modules.h"

#include "core/feature_status.h"
#include "core/gamedev/godot_project.h"
#include "core/integrity.h"
#include "core/project_axes.h"
#include "core/runtime/orchestrator.h"

namespace host {

void register_modules(core::Registry& registry) {
  // Each server module adds its functions here: core::<module>::register_functions(registry);
  core::project_axes::register_functions(registry);
  core::feature_status::register_functions(registry);
  core::integrity::register_functions(registry);
  core::runtime::orchestrator::register_functions(registry);
  core::gamedev::godot_project::register_functions(registry);
}

}  // namespace host
