/*
 * Registers the library functions as core.assistant.design_library, turning local_dir's path into
 * text and _load's shared pointer into a copy of the cached record.
 */
#include "core/assistant/design_library/design_library.h"
#include "sdk/module.h"

namespace core::assistant::design_library {

sdk::Module module() {
  using sdk::def;
  return {"core.assistant.design_library",
          {
              def("KINDS", [] { return KINDS(); }),
              def("local_dir", [](const sdk::ModuleContext& ctx) { return local_dir(ctx).string(); }),
              def("_load", [](const sdk::ModuleContext& ctx) { return *_load(ctx); }),
              def("_load_cache_clear", &_load_cache_clear),
              def("_all", &_all),
          },
          nullptr,
          nullptr};
}

}  // namespace core::assistant::design_library
