// Routes of the scheduled agents:
//   GET    /assistant/schedules        every schedule, shown form
//   POST   /assistant/schedules        create one from a spec -> the new schedule
//   PATCH  /assistant/schedules/{id}   change fields -> the schedule (404 when none has the id)
//   DELETE /assistant/schedules/{id}   remove it -> {"deleted": true} (404 when none has the id)
//   GET    /assistant/schedules/on     {"on": whether the loop runs}
//   PUT    /assistant/schedules/on     {"on": bool} switches the loop and keeps the choice -> {"on"}
//   POST   /assistant/schedules/{id}/fire   runs one occurrence now ({"reason"} optional, "now") -> fire's answer
//   POST   /assistant/runs/{run_id}/message  {"text", "when": "now" | "after"} -> send_message's answer
#include "core/assistant/timed_agents/proposals.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "sdk/module.h"
#include "sdk/request_body.h"

namespace core::assistant::timed_agents {

namespace {

namespace svc_ns = core::assistant::service;

// The host's service, looked up at each use: the loop may start before the service offers its runs.
class HostSvc : public Svc {
 public:
  // Keeps its own copy of the module context, so each forwarded call below can look up the service
  // again long after construction.
  explicit HostSvc(const sdk::ModuleContext& ctx) : ctx_(ctx) {}
  // Each forwarding method resolves the target on every call. A call made before the host offers
  // its service throws rather than answering from a stale or empty service.
  std::vector<LiveRun> runs() const override { return target()->runs(); }
  std::optional<LiveRun> get(const std::string& run_id) const override { return target()->get(run_id); }
  Json start_turn(const svc_ns::TurnRequest& req) override { return target()->start_turn(req); }
  void interrupt(const std::string& session_id) override { target()->interrupt(session_id); }

 private:
  // The order of lookup matters: a service put in by override wins, then the host's service found
  // through the context. With neither, it raises py::RuntimeError, which reaches the caller of
  // runs(), get(), start_turn() or interrupt().
  SvcPtr target() const {
    SvcPtr s = service_override();
    if (!s) s = svc_ns::svc(ctx_);
    if (!s) throw py::RuntimeError("the assistant service is not running in this process");
    return s;
  }
  sdk::ModuleContext ctx_;
};

// Builds a fresh HostSvc each time. This is cheap because nothing is looked up until one of its
// methods is called.
SvcPtr host(const sdk::ModuleContext& ctx) { return host_service(ctx); }

// Runs `f` through sdk::answering and turns an escaping py::TypeError into a 422 "invalid_input"
// refusal that carries the error's message. Other exceptions pass through untouched.
Json answer_or_refuse(const std::function<Json()>& f) {
  try {
    return sdk::answering(f);
  } catch (const py::TypeError& e) {
    sdk::refuse(422, "invalid_input", e.what());
  }
}

// Each handler captures `ctx` by value, so the routes keep working after this function returns.
// The proposal routes are appended last.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx) {
  std::vector<sdk::Route> out;
  out.push_back(sdk::Route("GET", "/assistant/schedules", "list_schedules", "assistant", "read", "Scheduled agents",
                           [ctx](sdk::RequestContext&) { return sdk::Answer(200, list_schedules(ctx)); }));
  out.push_back(sdk::Route("POST", "/assistant/schedules", "create_schedule", "assistant", "outward",
                           "Schedule an agent", [ctx](sdk::RequestContext& c) {
                             // The spec goes to create() unchanged. Type errors that create()
                             // raises about its fields come back as 422 rather than as a server
                             // error.
                             const Json& spec = sdk::object_body(c);
                             return sdk::Answer(200, answer_or_refuse([&] { return create(ctx, spec); }));
                           }));
  out.push_back(sdk::Route("PATCH", "/assistant/schedules/{id}", "update_schedule", "assistant", "outward",
                           "Change a scheduled agent", [ctx](sdk::RequestContext& c) {
                             const Json& patch = sdk::object_body(c);
                             // update() answers null when no schedule has the id. The TypeError
                             // wrapper runs first, so a malformed patch gives 422 even for an
                             // unknown id.
                             Json s = answer_or_refuse([&] { return update(ctx, c.path_param("id"), patch); });
                             if (s.is_null()) sdk::refuse(404, "not_found", "No schedule has that id.");
                             return sdk::Answer(200, s);
                           }));
  out.push_back(sdk::Route("DELETE", "/assistant/schedules/{id}", "delete_schedule", "assistant", "outward",
                           "Remove a scheduled agent", [ctx](sdk::RequestContext& c) {
                             // delete_schedule() reports false when nothing was removed, which
                             // becomes a 404.
                             if (!delete_schedule(ctx, c.path_param("id"))) {
                               sdk::refuse(404, "not_found", "No schedule has that id.");
                             }
                             return sdk::Answer(200, Json{{"deleted", true}});
                           }));
  out.push_back(sdk::Route("GET", "/assistant/schedules/on", "schedules_on", "assistant", "read",
                           "Whether scheduled agents run",
                           [](sdk::RequestContext&) { return sdk::Answer(200, Json{{"on", running()}}); }));
  out.push_back(sdk::Route("PUT", "/assistant/schedules/on", "set_schedules_on", "assistant", "outward",
                           "Switch scheduled agents on or off", [ctx](sdk::RequestContext& c) {
                             const Json& body = sdk::object_body(c);
                             // Only a JSON boolean passes. For example, {"on": 1} or {"on":
                             // "true"} is refused with 422 before set_on() is reached.
                             if (!body.contains("on") || !body["on"].is_boolean()) {
                               sdk::refuse(422, "invalid_input", "on must be true or false");
                             }
                             // The answer is whatever set_on() returns, so the client sees the
                             // state after switching, not merely the value it sent.
                             return sdk::Answer(200, Json{{"on", set_on(ctx, host(ctx), body["on"])}});
                           }));
  out.push_back(sdk::Route("POST", "/assistant/schedules/{id}/fire", "fire_schedule", "assistant", "outward",
                           "Run a scheduled agent now", [ctx](sdk::RequestContext& c) {
                             const Json& body = sdk::object_body(c);
                             // Without a "reason" key the run is labelled "now". A reason of any
                             // JSON type is handed to fire() as sent.
                             const Json reason = body.contains("reason") ? body["reason"] : Json("now");
                             const std::string id = c.path_param("id");
                             Json found = nullptr;
                             // A linear scan over the stored schedules that compares each one's
                             // "id" with the path text. Schedules with no id compare as null and
                             // never match. Because the loop does not stop at a match, the last
                             // schedule with a repeated id is the one fired.
                             for (const Json& s : _read(ctx)) {
                               if (s.value("id", Json(nullptr)) == id) found = s;
                             }
                             // The 404 is decided here, so fire() only ever receives a schedule
                             // that was found.
                             if (found.is_null()) sdk::refuse(404, "not_found", "No schedule has that id.");
                             return sdk::Answer(200, answer_or_refuse([&] { return fire(ctx, host(ctx), found, reason); }));
                           }));
  out.push_back(sdk::Route("POST", "/assistant/runs/{run_id}/message", "message_run", "assistant", "outward",
                           "Give a running agent a new instruction", [ctx](sdk::RequestContext& c) {
                             const Json& body = sdk::object_body(c);
                             // "when" defaults to "now". A missing "text" is passed on as null,
                             // and any TypeError send_message() raises about either value becomes
                             // a 422.
                             const Json when = body.contains("when") ? body["when"] : Json("now");
                             return sdk::Answer(200, answer_or_refuse([&] {
                               return send_message(ctx, host(ctx), c.path_param("run_id"), body.value("text", Json(nullptr)),
                                                   when);
                             }));
                           }));
  for (sdk::Route& r : proposal_routes(ctx)) out.push_back(std::move(r));
  return out;
}

// Copies the DAYS table into a JSON array, keeping its order.
Json days_json() {
  Json out = Json::array();
  for (const char* d : DAYS) out.push_back(d);
  return out;
}

// The same for FIELDS.
Json fields_json() {
  Json out = Json::array();
  for (const char* f : FIELDS) out.push_back(f);
  return out;
}

}  // namespace

// Hands out a new HostSvc on each call. None are shared or cached here.
SvcPtr host_service(const sdk::ModuleContext& ctx) { return std::make_shared<HostSvc>(ctx); }

// Lists the functions callable by name. Several wrap a C++ call to supply the host service or to
// give a JSON answer where the call returns nothing.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  std::vector<sdk::FunctionDef> functions = {
              def("TICK", [] { return TICK; }),
              def("DAYS", [] { return days_json(); }),
              def("FIELDS", [] { return fields_json(); }),
              def("CLI_LOGIN", [] { return std::string(CLI_LOGIN); }),
              def("TEMPLATES", [] { return TEMPLATES(); }),
              def("_DAY_WORDS", [] { return _DAY_WORDS(); }),
              def("__all__", [] { return __all__(); }),
              def("STORE", [](const sdk::ModuleContext& ctx) { return STORE(ctx).string(); }),
              def("_read", &_read),
              def("_public", &_public, arg("s")),
              def("list_schedules", &list_schedules),
              def("next_run", &next_run, arg("when"), arg("after") = Json(nullptr)),
              def("describe", [](const Json& when) { return describe(when); }, arg("when")),
              def("_fold", [](const std::string& s) { return _fold(s); }, arg("s")),
              def("_kind",
                  [](const std::string& task) {
                    // The name/module pair comes back as a two-element array: [name, module].
                    auto [name, mod] = _kind(task);
                    return Json::array({name, mod});
                  },
                  arg("task")),
              def("_short_name", [](const std::string& task) { return _short_name(task); }, arg("task")),
              def("create", &create, arg("spec")),
              def("update", &update, arg("sid"), arg("patch")),
              def("delete", &delete_schedule, arg("sid")),
              def("_note_run",
                  [](const sdk::ModuleContext& ctx, const Json& sid, const Json& entry) {
                    // Functions with no result answer null, so every call has a JSON reply.
                    _note_run(ctx, sid, entry);
                    return Json(nullptr);
                  },
                  arg("sid"), arg("entry")),
              def("_save_state",
                  [](const sdk::ModuleContext& ctx, const Json& sid, const Json& state) {
                    _save_state(ctx, sid, state);
                    return Json(nullptr);
                  },
                  arg("sid"), arg("state")),
              def("SCHEDULED_BRIEF", [] { return core::recipes::get("scheduled_run_brief"); }),
              def("fire",
                  [](const sdk::ModuleContext& ctx, const Json& s, const Json& reason) {
                    // Called by name, the default reason is "schedule", while the fire route
                    // defaults to "now".
                    return fire(ctx, host(ctx), s, reason);
                  },
                  arg("s"), arg("reason") = "schedule"),
              def("_watch", &_watch, arg("s"), arg("reason")),
              def("_notify",
                  [](const sdk::ModuleContext& ctx, const Json& title, const Json& body, bool failed) {
                    _notify(ctx, title, body, failed);
                    return Json(nullptr);
                  },
                  arg("title"), arg("body"), arg("failed") = false),
              def("_settle",
                  [](const sdk::ModuleContext& ctx) {
                    _settle(ctx, host(ctx));
                    return Json(nullptr);
                  }),
              def("_final_text",
                  [](const Json& run) {
                    // Only the run's "events" are copied into an otherwise empty LiveRun. A run
                    // that is not an object, or that has no events, gives an empty array, so
                    // _final_text sees nothing to read.
                    LiveRun r;
                    r.events = run.is_object() ? run.value("events", Json::array()) : Json::array();
                    return _final_text(r);
                  },
                  arg("run")),
              def("send_message",
                  [](const sdk::ModuleContext& ctx, const Json& run_id, const Json& text, const Json& when) {
                    return send_message(ctx, host(ctx), run_id, text, when);
                  },
                  arg("run_id"), arg("text"), arg("when") = "now"),
              def("_claim_due",
                  [](const sdk::ModuleContext& ctx, const std::string& now) {
                    // `now` is ISO text parsed by py::fromisoformat. Malformed text raises before
                    // _claim_due runs.
                    return _claim_due(ctx, py::fromisoformat(now));
                  },
                  arg("now")),
              def("running", [] { return running(); }),
              def("set_on",
                  [](const sdk::ModuleContext& ctx, const Json& on, const Json& remember) {
                    // `remember` defaults to true, so by default the switch is kept for later
                    // starts.
                    return set_on(ctx, host(ctx), on, remember);
                  },
                  arg("on"), arg("remember") = true),
              def("saved_on", &saved_on),
              def("start_if_enabled",
                  [](const sdk::ModuleContext& ctx) {
                    start_if_enabled(ctx, host(ctx));
                    return Json(nullptr);
                  }),
  };
  // The proposal half's functions are appended after this half's own.
  for (sdk::FunctionDef& f : proposal_functions()) functions.push_back(std::move(f));
  return {"core.assistant.timed_agents",
          std::move(functions),
          routes,
          [](const sdk::ModuleContext& ctx) {
            // Registered before the loop starts, so stopping the host always has a hook that waits
            // up to 20 seconds for the loops.
            sdk::on_host_stop([] { _stop_loops(std::chrono::seconds(20)); });
            // The loop starts at load only when start_if_enabled finds it enabled.
            start_if_enabled(ctx, host(ctx));
          }};
}

}  // namespace core::assistant::timed_agents
