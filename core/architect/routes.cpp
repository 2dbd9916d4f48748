// Routes of the architect:
//   GET  /runtime/architect/status               {"initialized", "enabled", "provider", "model", "calls", ...}
//   POST /runtime/architect/suggest/{project_id}  {"project_id", "suggestions": [...]}
//   POST /runtime/architect/optimize-prompt       {"agent_role", "current_prompt", "feedback"} ->
//                                                 {"agent_role", "optimized_prompt", "changed"}
#include "core/architect/routes.h"

#include "core/architect/architect.h"
#include "core/runtime/learning/learning.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::architect {

namespace {

// Routes never build an architect, unlike the module calls; before start they answer 503.
std::shared_ptr<Architect> require_architect() {
  auto a = get_architect();
  if (!a) throw sdk::HTTPException(503, "The Architect is not initialized.");
  return a;
}

// A body that is not an object, a missing key and a null value all count as absent. A required
// member then gives 422, while an optional one gives "". For example, {"feedback": null} yields
// "". A value that is present but not a string gives 422 whatever its key.
std::string text_member(const Json& body, const char* key, bool required) {
  if (!body.is_object() || !body.contains(key) || body[key].is_null()) {
    if (required) throw sdk::HTTPException(422, std::string("'") + key + "' is required.");
    return "";
  }
  if (!body[key].is_string()) throw sdk::HTTPException(422, std::string("'") + key + "' must be text.");
  return body[key].get<std::string>();
}

}  // namespace

std::vector<sdk::Route> routes(const sdk::ModuleContext&) {
  std::vector<sdk::Route> out;
  // Always answers 200; with no architect the status reports "initialized" false.
  out.push_back(sdk::Route("GET", "/runtime/architect/status", "architect_status", "runtime", "read",
                           "The Architect: whether it runs, its provider, model and call count",
                           [](sdk::RequestContext&) { return sdk::Answer(200, architect_status()); }));
  out.push_back(
      sdk::Route("POST", "/runtime/architect/suggest/{project_id}", "architect_suggest", "runtime", "spend",
                 "Improvement suggestions from the project's lessons",
                 [](sdk::RequestContext& c) {
                   int64_t project_id = 0;
                   try {
                     // std::stoll skips leading whitespace and stops at the first non-digit, so
                     // "12abc" gives 12. A value with no digits, or one out of range, throws and
                     // becomes 422.
                     project_id = std::stoll(c.path_param("project_id"));
                   } catch (const std::exception&) {
                     throw sdk::HTTPException(422, "The project id must be a whole number.");
                   }
                   // The id is validated before the architect is required, so a bad id gives 422
                   // even when no architect exists.
                   auto a = require_architect();
                   Json suggestions = Json::array();
                   // Each suggestion becomes an object with five fields, and the order is kept.
                   for (const auto& s : a->suggest_improvements(project_id)) {
                     suggestions.push_back(Json{{"category", s.category},
                                                {"title", s.title},
                                                {"description", s.description},
                                                {"priority", s.priority},
                                                {"auto_applicable", s.auto_applicable}});
                   }
                   return sdk::Answer(200, Json{{"project_id", project_id}, {"suggestions", suggestions}});
                 })
          .with_params({sdk::RouteParam("project_id", "path", "integer", true, "The project")}));
  out.push_back(
      sdk::Route("POST", "/runtime/architect/optimize-prompt", "architect_optimize_prompt", "runtime", "spend",
                 "An agent role's prompt rewritten from the lessons and the user's feedback",
                 [](sdk::RequestContext& c) {
                   const std::string role = text_member(c.body, "agent_role", true);
                   const std::string current = text_member(c.body, "current_prompt", true);
                   const std::string feedback = text_member(c.body, "feedback", false);
                   auto a = require_architect();
                   Json lessons = Json::array();
                   // Without a store the lesson list stays empty. Any error while reading lessons
                   // is swallowed too, so the optimization still runs with no lessons.
                   if (auto* store = a->learning()) {
                     try {
                       for (const auto& l : store->lessons_for_project(0)) lessons.push_back(Json(l));
                     } catch (const std::exception&) {
                     }
                   }
                   // The newest lessons count most: the prompt takes the first 15 it is given.
                   Json newest = Json::array();
                   // Reverses the order the store returned, so the last lesson it gave comes
                   // first.
                   for (auto it = lessons.rbegin(); it != lessons.rend(); ++it) newest.push_back(*it);
                   std::string optimized = a->optimize_prompt(role, current, newest, feedback);
                   // "changed" is an exact text comparison, so a reply that differs only in
                   // whitespace counts as changed.
                   return sdk::Answer(200, Json{{"agent_role", role},
                                                {"optimized_prompt", optimized},
                                                {"changed", optimized != current}});
                 })
          .with_body(Json{{"type", "object"},
                          {"required", Json::array({"agent_role", "current_prompt"})},
                          {"properties",
                           {{"agent_role", {{"type", "string"}}},
                            {"current_prompt", {{"type", "string"}}},
                            {"feedback", {{"type", "string"}}}}}}));
  return out;
}

}  // namespace core::architect
