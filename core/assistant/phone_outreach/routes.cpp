// The sales routes: thin calls of the module's functions. A refusal is 400 with its sentence, an unknown agent 404,
// a voice service that could not be reached 502. No answer carries a key.
#include "core/assistant/phone_outreach/callme.h"
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/drafts.h"
#include "core/assistant/phone_outreach/followups.h"
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "core/assistant/phone_outreach/phone_outreach.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::phone_outreach {

namespace {

using internal::answered;

// Builds JSON-schema properties in which every name is a string. For example, {"el", "sid"} gives
// {"el": {"type": "string"}, "sid": {"type": "string"}}.
Json texts(std::initializer_list<const char*> names) {
  Json props = Json::object();
  for (const char* n : names) props[n] = Json{{"type", "string"}};
  return props;
}

}  // namespace

// Each handler captures `ctx` by value, so it stays usable after this function returns. Each
// handler also wraps its work in `answered`.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  // These two parameter descriptions are built once and attached to every route that takes the
  // agent id or the sync flag.
  const sdk::RouteParam aid("aid", "path", "string", true, "the agent id: ten of 0-9a-f");
  const sdk::RouteParam sync("sync", "query", "boolean", false, "false saves without syncing the voice service");
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("GET", "/assistant/sales/settings", "sales_settings", "assistant", "read",
                         "The sales settings with their defaults, and the labels of the account keys not set yet",
                         [ctx](sdk::RequestContext&) {
                           return answered([&] { return Json{{"settings", settings(ctx)}, {"missing", missing(ctx)}}; });
                         }));
  r.push_back(sdk::Route("PUT", "/assistant/sales/settings", "sales_save_settings", "assistant", "write",
                         "Save sales settings; the settings as stored",
                         [ctx](sdk::RequestContext& c) {
                           // The body is parsed before `answered` runs, so whatever `object_body`
                           // throws is not handled by that wrapper.
                           const Json& patch = sdk::object_body(c);
                           return answered([&] { return save_settings(ctx, patch); });
                         })
                  .with_body(Json{{"type", "object"}}));
  r.push_back(sdk::Route("POST", "/assistant/sales/test_keys", "sales_test_keys", "assistant", "write",
                         "Try voice-service and telephony keys as typed, before they are saved",
                         [ctx](sdk::RequestContext& c) {
                           const Json& body = sdk::object_body(c);
                           // All four fields are read from the body before the wrapped call,
                           // outside `answered`.
                           const std::string el = sdk::text_field(body, "el");
                           const std::string sid = sdk::text_field(body, "sid");
                           const std::string token = sdk::text_field(body, "token");
                           const std::string number = sdk::text_field(body, "number");
                           return answered([&] { return test_keys(ctx, el, sid, token, number); });
                         })
                  .with_body(Json{{"type", "object"}, {"properties", texts({"el", "sid", "token", "number"})}}));
  r.push_back(sdk::Route("GET", "/assistant/sales/agents", "sales_agents", "assistant", "read",
                         "The sales agents, in the order they were made",
                         [ctx](sdk::RequestContext&) { return answered([&] { return agents(ctx); }); }));
  r.push_back(sdk::Route("POST", "/assistant/sales/agents", "sales_save_agent", "assistant", "write",
                         "Create or change a sales agent (by its id), then sync it with the voice service",
                         [ctx](sdk::RequestContext& c) {
                           const Json& data = sdk::object_body(c);
                           // Syncing is skipped only for the exact text "false". "0", "False" or
                           // no parameter at all (defaulting to "true") still sync.
                           const bool with_sync = c.query_param("sync", "true") != "false";
                           return answered([&] { return save_agent(ctx, data, with_sync); });
                         })
                  .with_params({sync})
                  .with_body(Json{{"type", "object"}, {"required", Json::array({"persona", "company"})}}));
  r.push_back(sdk::Route("GET", "/assistant/sales/agents/{aid}", "sales_get_agent", "assistant", "read",
                         "One sales agent",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] {
                             // `get_agent` gives null for an unknown id. That null is turned into
                             // a KeyError naming the id instead of being returned as the answer.
                             Json a = get_agent(ctx, c.path_param("aid"));
                             if (a.is_null()) throw py::KeyError("no sales agent " + c.path_param("aid"));
                             return a;
                           });
                         })
                  .with_params({aid}));
  r.push_back(sdk::Route("POST", "/assistant/sales/agents/{aid}/sync", "sales_sync_agent", "assistant", "write",
                         "Send the agent's definition to the voice service again",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] { return sync_agent(ctx, c.path_param("aid")); });
                         })
                  .with_params({aid}));
  r.push_back(sdk::Route("POST", "/assistant/sales/agents/{aid}/resume_cold", "sales_resume_cold", "assistant",
                         "write", "Start the agent's cold calls again after they were stopped",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] { return resume_cold(ctx, c.path_param("aid")); });
                         })
                  .with_params({aid}));
  r.push_back(sdk::Route("DELETE", "/assistant/sales/agents/{aid}", "sales_delete_agent", "assistant", "destructive",
                         "Delete a sales agent here and on the voice service",
                         [ctx](sdk::RequestContext& c) {
                           return answered([&] {
                             // `delete_agent` returns false only when no agent has this id.
                             // Failures on the voice service do not make it return false.
                             if (!delete_agent(ctx, c.path_param("aid"))) {
                               throw py::KeyError("no sales agent " + c.path_param("aid"));
                             }
                             return Json{{"deleted", true}};
                           });
                         })
                  .with_params({aid}));
  // The other route groups follow the agent routes in this fixed order.
  for (sdk::Route& route : draft_routes(ctx)) r.push_back(std::move(route));
  for (sdk::Route& route : outreach_routes(ctx)) r.push_back(std::move(route));
  for (sdk::Route& route : call_routes(ctx)) r.push_back(std::move(route));
  for (sdk::Route& route : callme_routes(ctx)) r.push_back(std::move(route));
  for (sdk::Route& route : followup_routes(ctx)) r.push_back(std::move(route));
  return r;
}

}  // namespace core::assistant::phone_outreach
