/*
 * Exposes asks_for_in_app_ads as the core.assistant.app_ads module, taking the prompt as a string.
 */
#include "core/assistant/app_ads/app_ads.h"
#include "sdk/module.h"

namespace core::assistant::app_ads {

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.assistant.app_ads",
          {def("asks_for_in_app_ads", [](const std::string& prompt) { return asks_for_in_app_ads(prompt); },
               arg("prompt"))},
          nullptr,
          nullptr};
}

}  // namespace core::assistant::app_ads
