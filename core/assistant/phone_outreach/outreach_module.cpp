// The numbers, leads and gates as `qov-server call` reaches them, and their routes under /assistant/sales/.
#include "core/assistant/phone_outreach/internal.h"
#include "core/assistant/phone_outreach/outreach.h"
#include "lib/py/num.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::phone_outreach {

namespace {

using Ctx = const sdk::ModuleContext&;

// Turns an absent text into JSON null for the callers of `qov-server call`.
Json or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A text-or-null argument.
std::optional<std::string> optional_text(const Json& v, const char* name) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) sdk::raise_argument_type(name, "str", v);
  return v.get<std::string>();
}

double hours(const Json& v, const char* name) {
  // Booleans are refused explicitly, so true never counts as an hour; integers and floats are both
  // accepted.
  if (!v.is_number() || v.is_boolean()) sdk::raise_argument_type(name, "float", v);
  return v.get<double>();
}

}  // namespace

// Each entry binds a name to a function with its argument names and defaults. The lambdas convert
// arguments and results between JSON and the C++ types, for example an optional into JSON null.
std::vector<sdk::FunctionDef> outreach_functions() {
  using sdk::arg;
  using sdk::def;
  return {
      // Telephony client and prices
      def("TWILIO_PRICING_API", [] { return TWILIO_PRICING_API(); }),
      def("TWILIO_TRUSTHUB_API", [] { return TWILIO_TRUSTHUB_API(); }),
      def("TWILIO_LOOKUP_API", [] { return TWILIO_LOOKUP_API(); }),
      def("_tw", &_tw, arg("method"), arg("path"), arg("data") = nullptr, arg("base") = ""),
      def("monthly_price",
          [](Ctx ctx, const std::string& country) {
            auto p = monthly_price(ctx, country);
            // A price that cannot be had comes back as null.
            return p ? Json(*p) : Json(nullptr);
          },
          arg("country") = "US"),
      // Numbers on the voice service
      def("phone_number_id", &phone_number_id, arg("number") = nullptr, arg("label") = "Qov sales"),
      def("_save_phone_id", [](Ctx ctx, const std::string& number, const std::string& pid) {
            // The id arrives as text and is stored as a JSON string.
            _save_phone_id(ctx, number, pid);
          },
          arg("number"), arg("pid")),
      // Search and purchase
      def("search_numbers",
          [](Ctx ctx, const std::string& area_code, const std::string& contains, const std::string& state,
             sdk::TruncatedInt limit) { return search_numbers(ctx, area_code, contains, state, limit); },
          arg("area_code") = "", arg("contains") = "", arg("state") = "", arg("limit") = 12),
      def("buy_number", &buy_number, arg("number"), arg("aid") = nullptr, arg("confirm") = false),
      def("_pretty", [](const std::string& n) { return _pretty(n); }, arg("n")),
      // Numbers and the checklist
      def("GUIDES", [] { return GUIDES(); }),
      def("my_numbers", &my_numbers),
      def("setup_status", &setup_status),
      def("_sender", &_sender),
      def("_sender_name", &_sender_name),
      // Line type
      def("line_type", &line_type, arg("number")),
      // Leads
      def("LEAD_FIELDS", [] { return Json(LEAD_FIELDS()); }),
      def("leads", &leads, arg("agent") = nullptr),
      def("add_leads", &add_leads, arg("rows"), arg("agent") = nullptr),
      def("_state_of", [](const std::string& loc) { return _state_of(loc); }, arg("loc")),
      def("get_lead", &get_lead, arg("lid")),
      def("_put_lead", &_put_lead, arg("lead")),
      def("stop_contact", &stop_contact, arg("lid"), arg("why") = "asked not to be contacted"),
      // Window, dial log, dialable numbers
      def("_NANP_NOT_US_CA", [] { return Json(_NANP_NOT_US_CA()); }),
      def("_PREMIUM", [] { return Json(_PREMIUM()); }),
      def("_local",
          [](Ctx ctx, const Json& tz, const Json& at) {
            if (!tz.is_string()) sdk::raise_argument_type("tz", "str", tz);
            // Unlike in_window and check, a null `at` is refused here rather than read as now.
            // moment still raises ValueError for a text without an offset.
            if (at.is_null()) sdk::raise_argument_type("at", "datetime", at);
            auto [day, hour] = _local(tz.get<std::string>(), moment(ctx, at));
            // Returned as a two-element array, for example ["Mon", 9.5] for 09:30 on a Monday.
            return Json::array({day, hour});
          },
          arg("tz"), arg("at")),
      def("in_window",
          [](Ctx ctx, const Json& tz, const Json& start, const Json& end, const Json& at, bool weekends) {
            // A null tz reaches in_window as nothing, which checks both coasts. C++ leaves the
            // order of argument evaluation unspecified, so when several arguments are bad, which
            // error is raised first is not fixed.
            return in_window(optional_text(tz, "tz"), hours(start, "start"), hours(end, "end"), moment(ctx, at),
                             weekends);
          },
          arg("tz"), arg("start") = 9, arg("end") = 19, arg("at") = nullptr, arg("weekends") = false),
      def("dials", [](Ctx ctx, const Json& lead_id) { return dials(ctx, optional_text(lead_id, "lead_id")); },
          arg("lead_id") = nullptr),
      def("callable_number",
          [](const Json& n) {
            if (!n.is_null() && !n.is_string()) sdk::raise_argument_type("n", "str", n);
            // Null is accepted and passed on; the answer is the refusal reason or null.
            return or_null(callable_number(n));
          },
          arg("n")),
      // Gates
      def("ROUTES", [] { return Json(ROUTES()); }),
      def("CALLABLE_LINES", [] { return Json(CALLABLE_LINES()); }),
      def("check",
          [](Ctx ctx, const Json& agent, const Json& lead, const Json& route, const Json& to, const Json& at) {
            if (!agent.is_object()) sdk::raise_argument_type("agent", "dict", agent);
            // The lead may be null, but the agent must be an object.
            if (!lead.is_null() && !lead.is_object()) sdk::raise_argument_type("lead", "dict", lead);
            if (!route.is_string()) sdk::raise_argument_type("route", "str", route);
            const auto number = optional_text(to, "to");
            // A null `at` becomes the module clock's now through moment.
            return or_null(check(ctx, agent, lead, route.get<std::string>(), number, moment(ctx, at)));
          },
          arg("agent"), arg("lead"), arg("route"), arg("to") = nullptr, arg("at") = nullptr),
  };
}

// Each handler captures ctx by value, checks its own request input and runs the work inside
// answered.
std::vector<sdk::Route> outreach_routes(const sdk::ModuleContext& ctx) {
  using internal::answered;
  // Shared by the stop route, the only route here with a path parameter.
  const sdk::RouteParam lid("lid", "path", "string", true, "the lead id: ten of 0-9a-f");
  std::vector<sdk::Route> r;
  r.push_back(sdk::Route("GET", "/assistant/sales/leads", "sales_leads", "assistant", "read",
                         "The people on an agent's list (every agent's when none is named), in the order they were added",
                         [ctx](sdk::RequestContext& c) {
                           const std::string agent = c.query_param("agent");
                           // An empty or missing agent query becomes null, which lists every
                           // agent's leads.
                           return answered([&] { return leads(ctx, agent.empty() ? Json(nullptr) : Json(agent)); });
                         })
                  .with_params({sdk::RouteParam("agent", "query", "string", false, "the agent id")}));
  r.push_back(sdk::Route("POST", "/assistant/sales/leads", "sales_add_leads", "assistant", "write",
                         "Add people to an agent's list from rows of column names and values (a read CSV file)",
                         [ctx](sdk::RequestContext& c) {
                           const Json& body = sdk::object_body(c);
                           const Json rows = body.value("rows", Json(nullptr));
                           // Refused with 422 before add_leads runs, so rows is always a list
                           // there.
                           if (!rows.is_array()) sdk::refuse(422, "invalid_input", "The field 'rows' must be a list.");
                           const std::string agent = sdk::text_field(body, "agent");
                           return answered(
                               [&] { return add_leads(ctx, rows, agent.empty() ? Json(nullptr) : Json(agent)); });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"rows"})},
                                  {"properties", Json{{"rows", {{"type", "array"}, {"items", {{"type", "object"}}}}},
                                                      {"agent", {{"type", "string"}}}}}}));
  r.push_back(sdk::Route("POST", "/assistant/sales/leads/{lid}/stop", "sales_stop_contact", "assistant", "write",
                         "Mark a person do-not-contact: no call reaches them again",
                         [ctx](sdk::RequestContext& c) {
                           // A missing body is treated as an empty object. An empty or missing why
                           // falls back to the same text as stop_contact's default argument.
                           const Json& body = c.body.is_null() ? Json::object() : sdk::object_body(c);
                           std::string why = sdk::text_field(body, "why");
                           if (why.empty()) why = "asked not to be contacted";
                           return answered([&] {
                             // Checking first turns an unknown id into a KeyError, because
                             // stop_contact itself does nothing for a lead that does not exist.
                             // The lead is then read again so the answer shows its stored state
                             // after the change.
                             if (get_lead(ctx, c.path_param("lid")).is_null()) {
                               throw py::KeyError("no lead " + c.path_param("lid"));
                             }
                             stop_contact(ctx, c.path_param("lid"), why);
                             return get_lead(ctx, c.path_param("lid"));
                           });
                         })
                  .with_params({lid})
                  .with_body(Json{{"type", "object"}, {"properties", Json{{"why", {{"type", "string"}}}}}}));
  r.push_back(sdk::Route("GET", "/assistant/sales/numbers/search", "sales_search_numbers", "assistant", "read",
                         "Local US numbers to buy in the user's telephony account, with the monthly price",
                         [ctx](sdk::RequestContext& c) {
                           int64_t limit = 12;
                           // An empty or missing limit keeps 12. Text that py::int_ cannot read is
                           // refused with 422 before any search runs.
                           if (!c.query_param("limit").empty()) {
                             try {
                               limit = py::int_(c.query_param("limit"));
                             } catch (const std::exception&) {
                               sdk::refuse(422, "invalid_input", "limit must be a whole number");
                             }
                           }
                           return answered([&] {
                             return search_numbers(ctx, c.query_param("area_code"), c.query_param("contains"),
                                                   c.query_param("state"), limit);
                           });
                         })
                  .with_params({sdk::RouteParam("area_code", "query", "string", false, "three digits"),
                                sdk::RouteParam("contains", "query", "string", false, "digits, letters and *"),
                                sdk::RouteParam("state", "query", "string", false, "a two-letter state code"),
                                sdk::RouteParam("limit", "query", "integer", false, "at most this many")}));
  r.push_back(sdk::Route("GET", "/assistant/sales/numbers", "sales_my_numbers", "assistant", "read",
                         "The user's telephony numbers, which agent calls from each, and whether the voice service has it",
                         [ctx](sdk::RequestContext&) { return answered([&] { return my_numbers(ctx); }); }));
  r.push_back(sdk::Route("GET", "/assistant/sales/setup", "sales_setup_status", "assistant", "read",
                         "Each step of getting calls going, checked against the user's real accounts",
                         [ctx](sdk::RequestContext&) { return answered([&] { return setup_status(ctx); }); }));
  r.push_back(sdk::Route("POST", "/assistant/sales/numbers/buy", "sales_buy_number", "assistant", "spend",
                         "Buy a number (it costs money every month; refused without confirm), put it on the voice "
                         "service and give it to an agent",
                         [ctx](sdk::RequestContext& c) {
                           const Json& body = sdk::object_body(c);
                           const std::string number = sdk::text_field(body, "number");
                           const std::string aid = sdk::text_field(body, "aid");
                           // Only a JSON true confirms: "true", 1 or a missing field all leave
                           // confirm false, and buy_number then buys nothing.
                           const bool confirm = body.value("confirm", Json(false)) == Json(true);
                           return answered([&] {
                             return buy_number(ctx, number, aid.empty() ? Json(nullptr) : Json(aid), confirm);
                           });
                         })
                  .with_body(Json{{"type", "object"},
                                  {"required", Json::array({"number"})},
                                  {"properties", Json{{"number", {{"type", "string"}}},
                                                      {"aid", {{"type", "string"}}},
                                                      {"confirm", {{"type", "boolean"}}}}}}));
  // The routes are returned in the order they were added.
  return r;
}

}  // namespace core::assistant::phone_outreach
