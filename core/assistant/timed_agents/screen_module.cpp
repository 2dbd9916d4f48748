// The functions and routes of the chat cards, the Agents screen and the background report:
//   GET  /assistant/agents              the Agents screen's picture (overview)
//   GET  /assistant/agents/background   what lets agents run with the app closed (background_status)
//   POST /assistant/schedules/needs     a proposed schedule or watcher -> the connections it still lacks
#include "core/assistant/timed_agents/proposals.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"
#include "sdk/request_body.h"
#include "sdk/route.h"

namespace core::assistant::timed_agents {

namespace {

using sdk::arg;
using sdk::def;

// Turns parse_when's optional (schedule, task) pair into the two-item JSON array [when, task], or
// into JSON null when the sentence held no timetable, so a function caller gets one plain value
// either way.
Json pair_or_null(const std::optional<std::pair<Json, std::string>>& found) {
  if (!found) return nullptr;
  return Json::array({found->first, found->second});
}

// A getter given as a value (`qov-server call`): path -> [status, body]; a path it lacks fails as a refused request.
std::optional<readiness::HttpGet> getter_of(const Json& http) {
  // A null `http` gives no getter, and needs_for then receives a null pointer; any other
  // non-object is refused as the wrong argument type.
  if (http.is_null()) return std::nullopt;
  if (!http.is_object()) sdk::raise_argument_type("http", "HttpGet", http);
  // The init-capture copies the table into the getter, so it does not depend on the caller's Json
  // staying alive. Each call looks up the exact path. For example, {"/x": [200, {"ok": true}]}
  // answers "/x" with status 200 and that body. An entry that is not a two-item array whose first
  // item is an integer raises ValueError.
  return readiness::HttpGet([table = http](const std::string& path) -> std::pair<int, Json> {
    auto it = table.find(path);
    if (it == table.end()) throw py::OSError("no answer for " + py::repr_str(path));
    if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer()) {
      throw py::ValueError("a malformed answer for " + py::repr_str(path));
    }
    return {(*it)[0].get<int>(), (*it)[1]};
  });
}

// The host's GET of its own API, made with the credentials of the request `c` and with none of its own.
std::optional<readiness::HttpGet> own_api(const sdk::ModuleContext& ctx, const sdk::RequestContext& c) {
  // Without a dispatcher, an HTTP request or a non-empty x-qov-client header there is no getter,
  // and needs_for runs with a null pointer instead.
  if (!ctx.dispatch || c.http == nullptr || c.http->header("x-qov-client").empty()) return std::nullopt;
  // The client header and bearer token are copied into strings so that the getter's captures hold
  // their own values rather than pointing into the request `c`.
  const std::string client = c.http->header("x-qov-client");
  const std::string bearer = c.bearer_token;
  // Each call builds a loopback GET request and hands it to ctx.dispatch, then returns the
  // dispatched answer's status and body as the pair.
  return readiness::asgi_getter([ctx, client, bearer](const std::string& target) {
    sdk::http::Request r;
    r.method = "GET";
    r.target = target;
    // Splits the target at its first '?'. "/a?b=1" gives path "/a" and query "b=1"; with no '?',
    // substr(0, npos) keeps the whole target as the path and the query is empty.
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    r.headers["host"] = "127.0.0.1";
    r.headers["x-qov-client"] = client;
    // The authorization header is only sent when the original request carried a bearer token.
    if (!bearer.empty()) r.headers["authorization"] = "Bearer " + bearer;
    r.peer = "127.0.0.1";
    r.local = "127.0.0.1";
    const sdk::LocalAnswer a = ctx.dispatch(r);
    return std::make_pair(a.status, a.body);
  });
}

// Collects the string entries of the plane's "_stopped" list and skips any others. A plane that is
// not an object, or that has no such key, gives an empty set.
std::set<std::string> stopped_of(const Json& plane) {
  std::set<std::string> out;
  if (!plane.is_object() || !plane.contains("_stopped")) return out;
  for (const Json& s : plane["_stopped"]) {
    if (s.is_string()) out.insert(s.get<std::string>());
  }
  return out;
}

// Builds a LiveRun from an object, copying run_id (defaulting to "") and events (defaulting to an
// empty array); other keys are ignored.
LiveRun run_of(const Json& run) {
  if (!run.is_object()) sdk::raise_argument_type("run", "ServiceRun", run);
  LiveRun r;
  r.run_id = run.value("run_id", "");
  r.events = run.value("events", Json::array());
  return r;
}

// Only null is accepted for `svc`, so the function always runs against host_service(ctx).
SvcPtr service_of(const sdk::ModuleContext& ctx, const Json& svc) {
  if (!svc.is_null()) throw py::TypeError("svc is the server's own assistant service: leave it null");
  return host_service(ctx);
}

}  // namespace

// The callable functions by name. Each def binds a name, a callable and its named arguments with
// their defaults; `_need`, for example, defaults optional to false, kind to "account" and guide to
// null.
std::vector<sdk::FunctionDef> proposal_functions() {
  return {
      def("_KINDS", [] { return _KINDS(); }),
      def("_WATCH_INTENTS", [] { return _WATCH_INTENTS(); }),
      def("parse_when",
          [](const sdk::ModuleContext& ctx, const std::string& text) { return pair_or_null(parse_when(ctx, text)); },
          arg("text")),
      def("is_long_brief", [](const std::string& text) { return is_long_brief(text); }, arg("text")),
      def("watch_proposal",
          [](const sdk::ModuleContext& ctx, const std::string& text) { return watch_proposal(ctx, text); },
          arg("text")),
      def("proposal", [](const sdk::ModuleContext& ctx, const std::string& text) { return proposal(ctx, text); },
          arg("text")),
      def("_tg_ready", [](const sdk::ModuleContext& ctx) { return _tg_ready(ctx); }),
      def("_need", &_need, arg("nid"), arg("label"), arg("why"), arg("where"), arg("where_label"),
          arg("optional") = false, arg("kind") = "account", arg("guide") = nullptr),
      def("needs_for",
          [](const sdk::ModuleContext& ctx, const Json& spec, const Json& http) {
            // The spec is checked to be an object before anything else, and `http` is an optional
            // answer table for getter_of.
            if (!spec.is_object()) sdk::raise_argument_type("spec", "dict", spec);
            const auto getter = getter_of(http);
            // The pointer refers to the optional held in this lambda, which stays alive for the
            // whole needs_for call.
            return needs_for(ctx, spec, getter ? &*getter : nullptr);
          },
          arg("spec"), arg("http") = nullptr),
      def("_activity", [](const Json& run) { return _activity(run_of(run)); }, arg("run")),
      def("_first_line", [](const std::string& path, int64_t n) { return _first_line(path, n); }, arg("path"),
          arg("n") = 160),
      def("overview",
          [](const sdk::ModuleContext& ctx, const Json& svc, const Json& plane) {
            // The function form passes the stopped set read from `plane`; with no plane that set
            // is empty.
            return overview(ctx, service_of(ctx, svc), stopped_of(plane));
          },
          arg("svc") = nullptr, arg("plane") = nullptr),
      def("background_status", [](const sdk::ModuleContext& ctx) { return background_status(ctx); }),
  };
}

// Three routes, each capturing the module context by value. Each answers 200 with whatever
// sdk::answering produces from its inner lambda.
std::vector<sdk::Route> proposal_routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/assistant/agents", "agents_overview", "assistant", "read", "The Agents screen",
                           [ctx](sdk::RequestContext&) {
                             // The screen route calls overview with the host service only and
                             // passes no stopped set.
                             return sdk::Answer(200, sdk::answering([&] { return overview(ctx, host_service(ctx)); }));
                           }));
  out.push_back(sdk::Route("GET", "/assistant/agents/background", "agents_background", "assistant", "read",
                           "What lets agents run while the app is closed", [ctx](sdk::RequestContext&) {
                             return sdk::Answer(200, sdk::answering([&] { return background_status(ctx); }));
                           }));
  out.push_back(sdk::Route("POST", "/assistant/schedules/needs", "schedule_needs", "assistant", "read",
                           "What a proposed schedule or watcher still lacks", [ctx](sdk::RequestContext& c) {
                             // The body is taken as an object spec. The getter is then built from
                             // this request, so needs_for's lookups reach the host API as this
                             // caller.
                             const Json& spec = sdk::object_body(c);
                             const auto getter = own_api(ctx, c);
                             return sdk::Answer(200, sdk::answering([&] {
                               // The inner lambda captures spec and getter by reference, so it
                               // relies on answering running it before this route lambda returns.
                               return needs_for(ctx, spec, getter ? &*getter : nullptr);
                             }));
                           }));
  return out;
}

}  // namespace core::assistant::timed_agents
