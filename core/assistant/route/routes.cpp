// POST /assistant/route: the route decision for a prompt, as the command line's route command asks for it.
#include "core/assistant/route/route.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/problems.h"
#include "sdk/route.h"

namespace core::assistant::route {

namespace {

[[noreturn]] void refuse(const std::string& detail) {
  // Every refusal is a 422 whose detail text also fills an invalid_input problem, so both parts of
  // the answer carry the same message.
  throw sdk::HTTPException(422, detail, sdk::problem("invalid_input", detail));
}

std::optional<std::string> optional_text(const Json& body, const char* key) {
  auto it = body.find(key);
  // An absent key and an explicit null both give nullopt; any other non-text value is refused with
  // a message naming the field.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) refuse(std::string("The field ") + key + " must be text or null.");
  return it->get<std::string>();
}

sdk::Answer route_prompt(sdk::RequestContext& c) {
  const Json& body = c.body;
  // Each check below refuses with a message naming the offending field, before decide is called.
  if (!body.is_object()) refuse("The body must be a JSON object with a prompt.");
  auto prompt = body.find("prompt");
  if (prompt == body.end() || !prompt->is_string()) refuse("The field prompt is required and must be text.");
  // An absent entities field becomes null, which decide accepts as no rows.
  Json entities = body.value("entities", Json(nullptr));
  if (!entities.is_null() && !entities.is_array()) refuse("The field entities must be a list of rows or null.");
  int64_t max_candidates = DEFAULT_MAX_CANDIDATES;
  if (auto it = body.find("max_candidates"); it != body.end() && !it->is_null()) {
    // Only an integer JSON number passes, so a value such as 3.0 or "3" is refused; when the field
    // is absent or null, the value stays at 3.
    if (!it->is_number_integer()) refuse("The field max_candidates must be an integer.");
    max_candidates = it->get<int64_t>();
  }
  try {
    return sdk::Answer(200, decide(prompt->get<std::string>(), optional_text(body, "context_module"),
                                   optional_text(body, "project_type"), optional_text(body, "forced_module"),
                                   entities, max_candidates));
  } catch (const py::TypeError& e) {
    // decide raises TypeError for an entity row of the wrong shape, and that error becomes a 422
    // carrying its message; any other exception passes through unchanged.
    refuse(e.what());  // an entity row of the wrong shape
  }
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext&) {
  return {sdk::Route("POST", "/assistant/route", "route_prompt", "assistant", "read",
                     "Which module a chat prompt is about, and whether to run it now or ask",
                     [](sdk::RequestContext& c) { return route_prompt(c); })
              .with_body(Json{{"type", "object"},
                              {"required", Json::array({"prompt"})},
                              {"properties",
                               {{"prompt", {{"type", "string"}}},
                                {"context_module", {{"type", Json::array({"string", "null"})}}},
                                {"project_type", {{"type", Json::array({"string", "null"})}}},
                                {"forced_module", {{"type", Json::array({"string", "null"})}}},
                                {"entities", {{"type", Json::array({"array", "null"})}, {"items", {{"type", "object"}}}}},
                                {"max_candidates", {{"type", "integer"}}}}}})};
}

}  // namespace core::assistant::route
