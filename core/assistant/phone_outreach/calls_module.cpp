// The calls' functions as `qov-server call` reaches them, and their routes under /assistant/sales/.
#include "core/assistant/phone_outreach/calls.h"
#include "core/assistant/phone_outreach/internal.h"
#include "lib/py/num.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::phone_outreach {

namespace {

using Ctx = const sdk::ModuleContext&;
using internal::answered;

// A whole-number query parameter, `fallback` when absent; 422 when it is not one.
int64_t query_int(sdk::RequestContext& c, const char* name, int64_t fallback) {
  const std::string v = c.query_param(name);
  // A parameter given with an empty value counts as absent, so both ?limit= and no limit at all
  // give `fallback`.
  if (v.empty()) return fallback;
  try {
    // Any exception from the conversion is caught below and answered with a 422 that names the
    // parameter. For example, limit=ten gives "limit must be a whole number".
    return py::int_(v);
  } catch (const std::exception&) {
    sdk::refuse(422, "invalid_input", std::string(name) + " must be a whole number");
  }
}

// A text-or-null field of a body; 422 for another kind.
Json optional_field(const Json& body, const char* key) {
  auto it = body.find(key);
  // An explicit null reads the same as a missing key, so {"lead_id": null} and a body without
  // lead_id both give null.
  if (it == body.end() || it->is_null()) return nullptr;
  // Numbers, booleans, lists and objects are refused with a 422 rather than converted to text.
  if (!it->is_string()) sdk::refuse(422, "invalid_input", std::string("The field '") + key + "' must be text.");
  return *it;
}

}  // namespace

// Each entry binds a name to a function and its named arguments. The defaults given here are what
// a caller gets by leaving an argument out: route "requested" for place, limit 30 for
// sync_results, and a null agent with limit 100 for calls. The lambdas call the function rather
// than naming its address. The one for EMOTION_TAG returns a copy of the text, not the reference.
std::vector<sdk::FunctionDef> call_functions() {
  using sdk::arg;
  using sdk::def;
  return {
      // Call records
      def("_put_call", &_put_call, arg("row")),
      def("_call", &_call, arg("call_id")),
      // Call variables
      def("call_vars", &call_vars, arg("agent"), arg("lead"), arg("route")),
      // Placing a call
      def("place", &place, arg("agent_id"), arg("lead_id") = nullptr, arg("route") = "requested",
          arg("to") = nullptr),
      // Call results
      def("EMOTION_TAG", [] { return EMOTION_TAG(); }),
      def("_value", [](const Json& dc, const std::string& k) { return _value(dc, k); }, arg("dc"), arg("k")),
      def("spoken_email", [](const std::string& s) { return spoken_email(s); }, arg("s")),
      def("sync_results", [](Ctx ctx, int64_t limit) { return sync_results(ctx, limit); }, arg("limit") = 30),
      // Dispatch and the scheduled pass
      def("dispatch", &dispatch, arg("agent")),
      def("tick", &tick),
      // Call list and overview
      def("calls", [](Ctx ctx, const Json& agent, int64_t limit) { return calls(ctx, agent, limit); },
          arg("agent") = nullptr, arg("limit") = 100),
      def("overview", &overview),
  };
}

std::vector<sdk::Route> call_routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> r;
  // A request with no body, a body without limit, and a body whose limit is null all fetch at most
  // 30 calls, the same as the function table's default.
  r.push_back(sdk::Route("POST", "/assistant/sales/sync_results", "sales_sync_results", "assistant", "write",
                         "Fetch the results of the calls not finished yet from the voice service and apply them",
                         [ctx](sdk::RequestContext& c) {
                           int64_t limit = 30;
                           if (!c.body.is_null()) {
                             // Once a body is sent it must be an object, and a non-null limit in
                             // it goes through sdk::integer_field.
                             const Json& body = sdk::object_body(c);
                             if (body.contains("limit") && !body["limit"].is_null()) {
                               limit = sdk::integer_field(body, "limit");
                             }
                           }
                           return answered([&] { return sync_results(ctx, limit); });
                         })
                  .with_body(Json{{"type", "object"}, {"properties", {{"limit", {{"type", "integer"}}}}}}));
  // This is the only one of the four routes marked "outward": it dials a real number through the
  // voice service instead of only reading or storing.
  r.push_back(sdk::Route("POST", "/assistant/sales/place", "sales_place", "assistant", "outward",
                         "Place one call now through the voice service, after the call gates: {ok, why, call}",
                         [ctx](sdk::RequestContext& c) {
                           const Json& body = sdk::object_body(c);
                           // agent_id is the one required field. lead_id, route and to are
                           // optional and must each be text or null.
                           const std::string agent_id = sdk::text_field(body, "agent_id");
                           const Json lead_id = optional_field(body, "lead_id");
                           const Json route = optional_field(body, "route");
                           const Json to = optional_field(body, "to");
                           return answered([&] {
                             // An omitted or null route becomes "requested", the same default the
                             // function table gives place.
                             return place(ctx, agent_id, lead_id,
                                          route.is_null() ? std::string("requested") : route.get<std::string>(), to);
                           });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"agent_id"})},
                                  {"properties", Json{{"agent_id", {{"type", "string"}}},
                                                      {"lead_id", {{"type", "string"}}},
                                                      {"route", {{"type", "string"}}},
                                                      {"to", {{"type", "string"}}}}}}));
  r.push_back(sdk::Route("GET", "/assistant/sales/calls", "sales_calls", "assistant", "read",
                         "The dial log newest first, of one agent or of all",
                         [ctx](sdk::RequestContext& c) {
                           // An absent or empty agent parameter becomes null, which lists the
                           // calls of every agent.
                           const std::string agent = c.query_param("agent");
                           // Without limit at most 100 rows come back. A limit that is not a whole
                           // number is refused with a 422 before calls runs.
                           const int64_t limit = query_int(c, "limit", 100);
                           return answered([&] { return calls(ctx, agent.empty() ? Json(nullptr) : Json(agent), limit); });
                         })
                  .with_params({sdk::RouteParam("agent", "query", "string", false, "an agent id"),
                                sdk::RouteParam("limit", "query", "integer", false, "at most this many")}));
  // The route takes no input; its request context is unused.
  r.push_back(sdk::Route("GET", "/assistant/sales/overview", "sales_overview", "assistant", "read",
                         "Everything the sales screen shows at once: missing keys, masked numbers, agents with their "
                         "counts, the state rules and the calls waiting for the user",
                         [ctx](sdk::RequestContext&) { return answered([&] { return overview(ctx); }); }));
  return r;
}

}  // namespace core::assistant::phone_outreach
