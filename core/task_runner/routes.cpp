// POST /quickstart: a project, its team and its model from one sentence.
#include "core/task_runner/internal.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::task_runner {

// The kanban routes come first in the list and the quick-start route is appended after them, so
// both are served by this one module.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out = kanban_routes(ctx);
  out.push_back(
      sdk::Route("POST", "/quickstart", "quickstart", "projects", "write",
                 "Create a project with its team and model from a prompt; its task runs on /ws/<project id>",
                 [ctx](sdk::RequestContext& c) {
                   const Json& body = sdk::object_body(c);
                   const std::string prompt = sdk::text_field(body, "prompt");
                   const std::string target = sdk::text_field(body, "target");
                   // A missing target_config becomes JSON null rather than an empty object, and
                   // quickstart receives it that way; the body schema below only allows an object
                   // whose values are strings.
                   const Json config = body.value("target_config", Json(nullptr));
                   // Success answers 201. A Refusal from quickstart, such as "ai_signed_out" when
                   // no model is ready, is answered 409 with the refusal's kind as the problem.
                   // Any other exception is not caught here.
                   try {
                     return sdk::Answer(201, sdk::answering([&] { return quickstart(ctx, prompt, target, config); }));
                   } catch (const Refusal& r) {
                     sdk::refuse(409, r.kind, r.what());
                   }
                 })
          .with_body(Json{{"type", "object"},
                          {"required", {"prompt"}},
                          {"properties",
                           {{"prompt", {{"type", "string"}}},
                            {"target", {{"type", "string"}}},
                            {"target_config", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}}}}}));
  return out;
}

}  // namespace core::task_runner
