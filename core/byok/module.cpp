/*
 * Publishes the byok functions as module "core.byok", each under its name with its argument names,
 * config_key defaulting to null, together with the provider key routes.
 */
#include "core/byok/byok.h"
#include "sdk/module.h"

namespace core::byok {

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {
// resolve_key is overloaded, so this single-signature wrapper gives def one unambiguous function
// pointer.
std::string resolve_key_of(const sdk::ModuleContext& ctx, const std::string& env,
                           const std::optional<std::string>& config_key) {
  return resolve_key(ctx, env, config_key);
}
}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.byok",
          {
              def("resolve_key", &resolve_key_of, arg("env"), arg("config_key") = nullptr),
              def("set_key", &set_key, arg("config_key"), arg("value")),
              def("delete_key", &delete_key, arg("config_key")),
              def("stored_keys", &stored_keys),
              def("platform_fallback_allowed", &platform_fallback_allowed),
          },
          routes,
          nullptr};
}

}  // namespace core::byok
