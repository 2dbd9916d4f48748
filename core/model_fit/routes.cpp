// GET /assistant/model-advice?module=<id>&provider=<id>&model=<id>: which model fits the chat module in use, and
// whether the picked one is below it. A missing parameter counts as empty: no module needs only the lowest floor,
// and an empty model is not judged.
#include "core/model_fit/model_fit.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::model_fit {

namespace {

sdk::Answer model_advice(sdk::RequestContext& c) {
  // This host has no Codex model list of its own: the Codex recommendation is the table's.
  return sdk::Answer(200, Json(chat_model_advice(c.query_param("module"), c.query_param("provider"),
                                                 c.query_param("model"), nullptr)));
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext&) {
  return {sdk::Route("GET", "/assistant/model-advice", "get_model_advice", "assistant", "read",
                     "The model the chat module in use needs, and whether the picked model is below it",
                     model_advice)
              .with_params({sdk::RouteParam("module", "query", "string", false, "The chat module id"),
                            sdk::RouteParam("provider", "query", "string", false, "The picked model's provider id"),
                            sdk::RouteParam("model", "query", "string", false, "The picked model id")}),
          sdk::Route("GET", "/hardware/model-role-check", "model_role_check", "hardware", "read",
                     "Whether a model reaches the tier an agent's role needs",
                     [](sdk::RequestContext& c) {
                       return sdk::Answer(200, model_role_check(c.query_param("model"), c.query_param("role"),
                                                                c.query_param("provider")));
                     })
              .with_params({sdk::RouteParam("model", "query", "string", true, "The agent's model id"),
                            sdk::RouteParam("role", "query", "string", true, "The agent's role"),
                            sdk::RouteParam("provider", "query", "string", false, "The model's provider id")})};
}

}  // namespace core::model_fit
