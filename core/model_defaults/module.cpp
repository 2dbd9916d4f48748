/*
 * Registers core.model_defaults, exposing DEFAULT_MODELS as a JSON object and openai_token_params
 * as is; it has no routes.
 */
#include "core/model_defaults/model_defaults.h"
#include "sdk/module.h"

namespace core::model_defaults {

namespace {
// Built anew on each call; std::map order leaves the keys sorted.
Json default_models_json() {
  Json out = Json::object();
  for (const auto& [k, v] : DEFAULT_MODELS()) out[k] = v;
  return out;
}
}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.model_defaults",
          {
              def("DEFAULT_MODELS", &default_models_json),
              def("openai_token_params", &openai_token_params, arg("model"), arg("max_tokens")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::model_defaults
