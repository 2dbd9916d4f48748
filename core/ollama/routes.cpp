// GET /ollama/status, POST /ollama/start, GET /ollama/models, POST /ollama/models/pull {"model"},
// DELETE /ollama/models {"model"}.
#include "core/ollama/ollama.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::ollama {

namespace {

// Runs an Ollama function, turning its refusals into answers; Ollama not answering is 503.
template <class F>
sdk::Answer run(F&& f) {
  // answering_outside is instantiated with NotInstalled, which ollama.h says is answered 501.
  // NotRunning is caught here and refused as 503 server_down, with the exception's own sentence.
  try {
    return sdk::answering_outside<NotInstalled>(f);
  } catch (const NotRunning& e) {
    sdk::refuse(503, "server_down", e.what());
  }
}

// The body schema shared by pull and delete: an object whose "model" string is required.
const Json kModelBody = {{"type", "object"},
                         {"properties", {{"model", {{"type", "string"}}}}},
                         {"required", Json::array({"model"})}};

}  // namespace

// Every handler captures ctx by copy and goes through run, so each route reports an unreachable
// Ollama server as 503 in the same way.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  return {
      sdk::Route("GET", "/ollama/status", "ollama_status", "ollama", "read",
                 "Whether Ollama is installed and running, and its models",
                 [ctx](sdk::RequestContext&) { return run([&] { return status(ctx); }); }),
      sdk::Route("POST", "/ollama/start", "ollama_start", "ollama", "write", "Start Ollama",
                 [ctx](sdk::RequestContext&) { return run([&] { return start(ctx); }); }),
      sdk::Route("GET", "/ollama/models", "ollama_models", "ollama", "read", "The installed models",
                 [ctx](sdk::RequestContext&) {
                   // The vector of names is wrapped in an object, so the answer is {"models":
                   // [...]} and not a bare array.
                   return run([&] { return Json{{"models", list_models(ctx)}}; });
                 }),
      sdk::Route("POST", "/ollama/models/pull", "ollama_pull", "ollama", "write", "Download a model",
                 [ctx](sdk::RequestContext& c) {
                   // The model field is read from the body before run is entered. Checking the
                   // name itself is left to pull_model.
                   const std::string model = sdk::text_field(sdk::object_body(c), "model");
                   return run([&] { return pull_model(ctx, model); });
                 })
          .with_body(kModelBody),
      sdk::Route("DELETE", "/ollama/models", "ollama_delete", "ollama", "destructive", "Remove a model",
                 [ctx](sdk::RequestContext& c) {
                   const std::string model = sdk::text_field(sdk::object_body(c), "model");
                   return run([&] { return delete_model(ctx, model); });
                 })
          .with_body(kModelBody),
  };
}

}  // namespace core::ollama
