// The research routes: thin calls of the module's functions, its refusals turned into answers.
#include "core/assistant/research/research.h"
#include "core/assistant/service/service.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::research {

namespace {

// The module's refusals as answers: a bad id or topic 422, a research that does not exist 404.
template <class F>
sdk::Answer answered(F&& f) {
  // Any answer built inside sdk::answering is a 200 with f's result. Only FileNotFoundError is
  // mapped here, to 404 with the error's message, and any other refusal is left to sdk::answering.
  try {
    return sdk::answering([&] { return sdk::Answer(200, f()); });
  } catch (const py::FileNotFoundError& e) {
    sdk::refuse(404, "not_found", e.what());
  }
}

// One string-typed schema property keyed by key: text_body("topic") gives {"topic": {"type":
// "string"}}. Calls to update merge such pieces into one properties object.
Json text_body(const char* key) { return Json{{key, {{"type", "string"}}}}; }

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // Shared by every route whose path holds {rid}.
  const sdk::RouteParam rid("rid", "path", "string", true, "the research id: ten of 0-9a-f");
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("GET", "/assistant/research", "research_list_all", "assistant", "read",
                         "The researches, newest first, each with its last run",
                         [ctx](sdk::RequestContext&) { return answered([&] { return list_all(ctx); }); }));
  // The create body's schema lists topic and question, with only topic required.
  Json create_props = text_body("topic");
  create_props.update(text_body("question"));
  r.push_back(sdk::Route("POST", "/assistant/research", "research_create", "assistant", "write",
                         "A new research of a topic and an optional question",
                         [ctx](sdk::RequestContext& c) {
                           // The body and its fields are read outside answered, so a failure there
                           // does not pass through its 404 mapping.
                           const Json& body = sdk::object_body(c);
                           const std::string topic = sdk::text_field(body, "topic");
                           const std::string question = sdk::text_field(body, "question");
                           return answered([&] { return create(ctx, topic, question); });
                         })
                  .with_body(Json{{"type", "object"}, {"required", Json::array({"topic"})}, {"properties", create_props}}));
  r.push_back(sdk::Route("GET", "/assistant/research/{rid}", "research_get", "assistant", "read",
                         "One research: its record with its kept runs and its folder",
                         [ctx](sdk::RequestContext& c) { return answered([&] { return get(ctx, c.path_param("rid")); }); })
                  .with_params({rid}));
  r.push_back(sdk::Route("DELETE", "/assistant/research/{rid}", "research_delete", "assistant", "write",
                         "Remove a research with its folder",
                         [ctx](sdk::RequestContext& c) { return answered([&] { return delete_(ctx, c.path_param("rid")); }); })
                  .with_params({rid}));
  Json run_props = text_body("reason");
  run_props.update(text_body("provider"));
  run_props.update(text_body("model"));
  r.push_back(sdk::Route("POST", "/assistant/research/{rid}/run", "research_run", "assistant", "write",
                         "Start one research turn now; the service's answer (status, run_id)",
                         [ctx](sdk::RequestContext& c) {
                           // A missing body counts as an empty object, so the defaults below
                           // apply. A body that is present but not an object still goes through
                           // object_body.
                           const Json body = c.body.is_null() ? Json::object() : sdk::object_body(c);
                           std::string reason = sdk::text_field(body, "reason");
                           std::string provider = sdk::text_field(body, "provider");
                           const std::string model = sdk::text_field(body, "model");
                           return answered([&] {
                             auto svc = core::assistant::service::svc(ctx);
                             // Empty texts fall back to run's own defaults: "now", "claude", and
                             // no model. The service is fetched inside answered on each request.
                             return run(ctx, *svc, c.path_param("rid"), reason.empty() ? "now" : reason,
                                        provider.empty() ? "claude" : provider,
                                        model.empty() ? std::nullopt : std::optional<std::string>(model));
                           });
                         })
                  .with_params({rid})
                  .with_body(Json{{"type", "object"}, {"properties", run_props}}));
  r.push_back(sdk::Route("POST", "/assistant/research/{rid}/ask", "research_ask_prompt", "assistant", "read",
                         "The prompt of a chat turn that answers a question from the research's report, and its folder",
                         [ctx](sdk::RequestContext& c) {
                           // question is required by the schema and read from the object body
                           // before answered runs.
                           const std::string question = sdk::text_field(sdk::object_body(c), "question");
                           return answered([&] {
                             // ask_prompt returns a two-element array [prompt, folder], which is
                             // repacked as an object with those two keys.
                             const Json pair = ask_prompt(ctx, c.path_param("rid"), question);
                             return Json{{"prompt", pair[0]}, {"folder", pair[1]}};
                           });
                         })
                  .with_params({rid})
                  .with_body(Json{{"type", "object"}, {"required", Json::array({"question"})}, {"properties", text_body("question")}}));
  // The routes are returned in the order they were pushed.
  return r;
}

}  // namespace core::assistant::research
