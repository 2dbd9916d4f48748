// The readiness routes: a module's verdict, the Setup Guide's list, a panel's strip and the re-check of one
// requirement. The server's own read endpoints that "http" probes ask are not served by this host, so those
// requirements read "unknown" here: a warning, never a block.
#include "core/assistant/readiness/readiness.h"
#include "sdk/http_exception.h"
#include "sdk/module_context.h"
#include "sdk/route.h"

namespace core::assistant::readiness {

namespace {

// Gives the "lang" query value as sent, an empty one included; null only when the query has no
// "lang" key, so an absent language stays distinct from an empty text.
std::optional<std::string> lang_of(const sdk::RequestContext& c) {
  auto it = c.query.find("lang");
  if (it == c.query.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Each handler captures the module context by value, so it stays usable after this function
// returns.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // Shared by all four routes; it is optional, which is why lang_of must cope with its absence.
  const sdk::RouteParam lang("lang", "query", "string", false, "The reader's language (tr: Turkish, else English)");
  return {
      sdk::Route("GET", "/assistant/readiness", "get_assistant_readiness", "assistant", "read",
                 "What a module (or one of its tools) still needs before it can work",
                 [ctx](sdk::RequestContext& c) {
                   const std::string module = c.query_param("module");
                   // An empty module value is refused with 422 before any requirement is judged.
                   if (module.empty()) throw sdk::HTTPException(422, "module is required");
                   std::optional<std::string> tool;
                   std::optional<std::vector<std::string>> ids;
                   // A tool counts only when its value is non-empty. Its check then covers the
                   // module's needs followed by the tool's, each id once: module needs {a, b} and
                   // tool needs {b, c} give {a, b, c}.
                   if (auto it = c.query.find("tool"); it != c.query.end() && !it->second.empty()) {
                     tool = it->second;
                     std::vector<std::string> all = module_needs(module);
                     // The tool's needs are looked up for the POST method of that tool path. The
                     // find skips ids already listed, so ids keep the order in which they first
                     // appear.
                     for (const auto& id : tool_needs(module, tool, "POST", nullptr, true)) {
                       if (std::find(all.begin(), all.end(), id) == all.end()) all.push_back(id);
                     }
                     ids = all;
                   }
                   // With no tool named, ids stays null and check is given no list of its own.
                   return sdk::Answer(200, check(ctx, module, ids, nullptr, {}, tool, lang_of(c), std::nullopt));
                 })
          .with_params({sdk::RouteParam("module", "query", "string", true, "The module id"),
                        sdk::RouteParam("tool", "query", "string", false, "The path of the tool's operation"),
                        lang}),
      sdk::Route("GET", "/assistant/readiness/requirements", "get_assistant_readiness_requirements", "assistant",
                 "read", "Every requirement with its state, for the Setup Guide",
                 [ctx](sdk::RequestContext& c) { return sdk::Answer(200, all_requirements(ctx, nullptr, lang_of(c))); })
          .with_params({lang}),
      sdk::Route("GET", "/assistant/readiness/panel/{panel}", "get_assistant_readiness_panel", "assistant", "read",
                 "The readiness strip of a panel's screen (null when the panel shows none)",
                 [ctx](sdk::RequestContext& c) {
                   // screen is null only when the query lacks the key; an empty value is passed on
                   // as an empty text.
                   std::optional<std::string> screen;
                   if (auto it = c.query.find("screen"); it != c.query.end()) screen = it->second;
                   // A panel without a strip still answers 200, with null as its body.
                   return sdk::Answer(200, check_screen(ctx, c.path_param("panel"), nullptr, lang_of(c), screen));
                 })
          .with_params({sdk::RouteParam("panel", "path", "string", true, "The panel id"), lang,
                        sdk::RouteParam("screen", "query", "string", false, "The screen id")}),
      sdk::Route("POST", "/assistant/prereqs/{id}/recheck", "recheck_assistant_prereq", "assistant", "read",
                 "Judges one requirement again and answers it with its state",
                 [ctx](sdk::RequestContext& c) {
                   const std::string id = c.path_param("id");
                   const Requirement* req = find_requirement(id);
                   // An unknown id answers 404 naming the id, so evaluate runs only for a known
                   // requirement.
                   if (req == nullptr) throw sdk::HTTPException(404, "No such requirement: " + id);
                   // The requirement is judged afresh, put in its public form and only then
                   // localized, so the answer is this one state rather than the whole list.
                   return sdk::Answer(200, localize(req->public_(evaluate(ctx, *req, nullptr)), lang_of(c)));
                 })
          .with_params({sdk::RouteParam("id", "path", "string", true, "The requirement id"), lang}),
  };
}

}  // namespace core::assistant::readiness
