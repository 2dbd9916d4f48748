/*
 * Registers core.llm_client with its two callable functions and, from the module context, builds
 * one GET route per provider: /config/claude/models and /config/openai/models.
 */
#include "core/llm_client/llm_client.h"
#include "sdk/module.h"

namespace core::llm_client {

sdk::Module module() {
  return {"core.llm_client",
          {sdk::def("provider_models", &provider_models, sdk::arg("provider")),
           sdk::def("openai_chat_models", &openai_chat_models, sdk::arg("listing"))},
          [](const sdk::ModuleContext& ctx) {
            std::vector<sdk::Route> out;
            for (const char* provider : {"claude", "openai"}) {
              const std::string id = provider;
              out.push_back(sdk::Route("GET", "/config/" + id + "/models", "list_" + id + "_models", "config",
                                       "read", "The chat models the provider lists for the user's key",
                                       [ctx, id](sdk::RequestContext&) {
                                         // Always status 200: a missing key or a provider failure
                                         // is reported in the body's "error" field, not in the
                                         // status.
                                         return sdk::Answer(200, provider_models(ctx, id));
                                       }));
            }
            return out;
          },
          nullptr};
}

}  // namespace core::llm_client
