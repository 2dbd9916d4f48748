/*
 * Registers the core.openai_compat module, which exposes is_preset (over an optional provider id)
 * and PRESETS, which returns the provider catalogue as JSON.
 */
#include "core/openai_compat/openai_compat.h"
#include "sdk/module.h"

namespace core::openai_compat {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.openai_compat",
          {
              def("is_preset", [](const std::optional<std::string>& provider) { return is_preset(provider); },
                  arg("provider")),
              def("PRESETS", &presets_json),
          },
          {},
          {}};
}

}  // namespace core::openai_compat
