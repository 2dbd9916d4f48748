#include "core/pipeline_providers/pipeline_providers.h"
#include "sdk/module.h"

namespace core::pipeline_providers {

namespace {
bool has_gemini_key() { return !gemini_key().empty(); }
std::vector<std::string> live_models_of(const std::string& preset) { return live_models(preset); }
}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.pipeline_providers",
          {
              // The key itself is never handed out through a call: only whether there is one.
              def("gemini_key", &has_gemini_key),
              def("live_models", &live_models_of, arg("preset")),
              def("pick_model", &pick_model, arg("preset"), arg("role"), arg("models")),
          },
          nullptr,
          nullptr};
}

}  // namespace core::pipeline_providers
