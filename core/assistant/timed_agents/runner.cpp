// Firing a schedule, telling the user, settling the runs that ended and passing on a user's new instructions.
//
// The run maps (run_state()) are touched only under their mutex, and the mutex is never held across the service,
// the store's lock or a message send.
#include <condition_variable>
#include <thread>

#include "core/assistant/notify_channels/notify_channels.h"
#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "core/notification_service/notification_service.h"
#include "core/recipes/recipes.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents {

namespace {

using namespace internal;
namespace svc_ns = core::assistant::service;
namespace nc = core::assistant::notify_channels;
namespace ns = core::notification_service;

// Module names resolved through the registry at call time, not linked directly.
constexpr const char* kWatchersRun = "core.assistant.watchers";
constexpr const char* kResearchRun = "core.assistant.research";
constexpr const char* kLoginBody =
    "Agents that think with Claude cannot log in while Qov runs in the background. Open Settings, API Keys and press "
    "Connect my Claude plan once.";

// Guards the waiter slot; `waiter()` copies the waiter out under this lock so a wait never holds
// it.
std::mutex waiter_mu;
Waiter& waiter_slot() {
  static Waiter w;
  return w;
}

// The predicate is never true, so the wait lasts the full `d` unless a stop is requested. It
// returns true when the time ran out and false when it was stopped.
bool real_wait(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

std::string text_arg(const Json& v, const char* what) { return text_of(v, what); }

// A JSON null becomes no value; anything else must pass `text_of`.
std::optional<std::string> optional_text(const Json& v, const char* what) {
  if (v.is_null()) return std::nullopt;
  return text_arg(v, what);
}

// Null gives no value, and a value that is not numeric throws TypeError naming its type.
std::optional<double> optional_number(const Json& v, const char* what) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_number() || v.is_boolean()) {
    throw py::TypeError(std::string(what) + " must be a number, not " + sdk::py_type_name(v));
  }
  return v.get<double>();
}

// "ValueError: the message", as the error answer and a failed check's summary word a failure.
std::string type_and_message(const std::exception& e) {
  // Errors from outside the py hierarchy are labelled RuntimeError, so a
  // `std::out_of_range("bad")` reads "RuntimeError: bad".
  const auto* pe = dynamic_cast<const py::Exception*>(&e);
  return std::string(pe != nullptr ? pe->type() : "RuntimeError") + ": " + e.what();
}

std::string now_stamp(const sdk::ModuleContext& ctx) { return local_now(ctx).isoformat("seconds"); }

// A watcher check's run id: "w-" and the Unix time in whole seconds.
std::string watcher_run_id(const sdk::ModuleContext& ctx) {
  // Two checks of the same schedule within one second share an id, so `_note_run` merges their
  // history entries.
  return "w-" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ctx.now().time_since_epoch()).count());
}

// Each use of the service goes through this check, so a process without a service fails with
// RuntimeError rather than dereferencing null.
const SvcPtr& need(const SvcPtr& svc) {
  if (!svc) throw py::RuntimeError("the assistant service is not running in this process");
  return svc;
}

// Only positional arguments are passed; the function is looked up by module and name on every
// call.
Json call(const char* module, const char* function, Json positional) {
  sdk::Args args;
  args.positional = std::move(positional);
  return sdk::import_function(module, function)(args);
}

// The origin note a run's log carries: {"kind": "schedule", schedule, name, reason}.
Json origin_note(const Json& origin) {
  Json note = {{"kind", "schedule"}};
  // Origin keys are copied over the defaults, so a "kind" key in the origin would replace
  // "schedule".
  for (auto it = origin.begin(); it != origin.end(); ++it) note[it.key()] = it.value();
  return note;
}

void annotate_origin(const SvcPtr& svc, const std::string& run_id, const Json& origin) {
  // Annotation is skipped without error when the run, its log or the log's annotate hook is
  // missing.
  if (auto run = svc->get(run_id); run && run->log && run->log->annotate) {
    run->log->annotate("origin", origin_note(origin));
  }
}

// The turn request of a schedule's occurrence: its task followed by the scheduled-run brief, run on its own.
svc_ns::TurnRequest turn_request(const Json& s) {
  svc_ns::TurnRequest req;
  req.prompt = text_arg(get_or(s, "task", ""), "task") + core::recipes::get("scheduled_run_brief");
  // The provider falls back to its default when missing or falsy. The run mode is always
  // autonomous, and the four skip flags keep scheduled turns free of the interactive extras.
  req.provider = text_arg(truthy_or(s, "provider", "claude"), "provider");
  req.model = optional_text(get_or(s, "model", nullptr), "model");
  req.module = optional_text(get_or(s, "module", nullptr), "module");
  req.project = get_or(s, "project", nullptr);
  req.run_mode = "autonomous";
  req.budget_usd = optional_number(get_or(s, "budget_usd", nullptr), "budget_usd");
  req.max_minutes = optional_number(get_or(s, "max_minutes", nullptr), "max_minutes");
  req.skip_next_card = true;
  req.no_concepts = true;
  req.skip_style_card = true;
  req.skip_model_advice = true;
  return req;
}

// The module an `ask` answer's first candidate names, "code" when it has none or scores nothing.
std::string chosen_module(const Json& answer) {
  // Candidates under `decision` take precedence over top-level ones. For example
  // `{"candidates":[{"id":"web","score":0.8}]}` gives "web", while a score of 0 or a missing score
  // gives "code".
  Json candidates = get_or(get_or(answer, "decision", Json::object()), "candidates", nullptr);
  if (candidates.is_null()) candidates = get_or(answer, "candidates", nullptr);
  if (!candidates.is_array() || candidates.empty()) return "code";
  const Json& first = candidates[0];
  const Json score = get_or(first, "score", nullptr);
  if (score.is_null() || !sdk::py_truth(score)) return "code";
  return text_arg(get_or(first, "id", nullptr), "a candidate's id");
}

// The first `n` code points of `text`.
std::string cut(const std::string& text, int64_t n) { return py::slice(text, 0, n); }

std::vector<std::string> snapshot_ids() {
  RunState& st = run_state();
  std::lock_guard<std::mutex> lock(st.mu);
  // The union of watched and queued ids is taken under the lock and returned as a sorted,
  // de-duplicated copy, so `_settle` can call the service without the lock held.
  std::set<std::string> ids(st._watched.begin(), st._watched.end());
  for (auto it = st._queued.begin(); it != st._queued.end(); ++it) ids.insert(it.key());
  return {ids.begin(), ids.end()};
}

// Settling runs one pass at a time in the process, even while an old loop finishes beside a new one.
std::mutex settle_mu;

}  // namespace

namespace {
std::mutex service_mu;
// A function-local static, guarded by `service_mu` in both the setter and the getter.
SvcPtr& service_slot() {
  static SvcPtr s;
  return s;
}
}  // namespace

void set_service(SvcPtr svc) {
  std::lock_guard<std::mutex> lock(service_mu);
  service_slot() = std::move(svc);
}

// Returns the installed service, which is empty when none was set.
SvcPtr service_override() {
  std::lock_guard<std::mutex> lock(service_mu);
  return service_slot();
}

void set_waiter(Waiter w) {
  std::lock_guard<std::mutex> lock(waiter_mu);
  waiter_slot() = std::move(w);
}

Waiter waiter() {
  std::lock_guard<std::mutex> lock(waiter_mu);
  // An installed waiter replaces the real timed wait in `send_message`'s polling.
  return waiter_slot() ? waiter_slot() : Waiter(real_wait);
}

Json fire(const sdk::ModuleContext& ctx, const SvcPtr& svc, const Json& s, const Json& reason) {
  if (!s.is_object()) throw py::TypeError("a schedule must be an object, not " + sdk::py_type_name(s));
  // The reason must be text; this call only validates it, and the value is not used.
  text_arg(reason, "reason");
  // A truthy `watch` sends the schedule to a watcher check instead of starting a turn.
  if (sdk::py_truth(get_or(s, "watch", nullptr))) return _watch(ctx, s, reason);

  svc_ns::TurnRequest req = turn_request(s);
  Json answer;
  try {
    const Json research = get_or(s, "research", nullptr);
    if (sdk::py_truth(research)) {
      // The research module's `run` takes null, the research id, the reason, the provider and the
      // schedule's raw model.
      answer = call(kResearchRun, "run",
                    Json::array({nullptr, get_or(research, "id", nullptr), reason, req.provider, get_or(s, "model", nullptr)}));
    } else {
      answer = need(svc)->start_turn(req);
    }
    // An `ask` answer is retried once with the module `chosen_module` picks, and that module is
    // saved on the schedule so later occurrences start directly; a second `ask` is not retried.
    if (get_or(answer, "status", nullptr) == "ask") {
      req.module = chosen_module(answer);
      update(ctx, get_or(s, "id", nullptr), {{"module", *req.module}});
      answer = need(svc)->start_turn(req);
    }
  } catch (const std::exception& e) {
    // Any exception while starting becomes an error answer, so a failed start is still recorded
    // and reported below instead of escaping.
    answer = {{"status", "error"}, {"reason", type_and_message(e)}};
  }
  if (!answer.is_object()) answer = {{"status", "error"}, {"reason", "the service gave no answer"}};

  const std::string at = now_stamp(ctx);
  const Json sid = get_or(s, "id", nullptr);
  if (get_or(answer, "status", nullptr) == "running") {
    const std::string run_id = text_arg(get_or(answer, "run_id", nullptr), "a running answer's run_id");
    const Json origin = {{"schedule", sid}, {"name", get_or(s, "name", "")}, {"reason", reason}};
    {
      RunState& st = run_state();
      std::lock_guard<std::mutex> lock(st.mu);
      // The origin is stored before the run is watched, and the run joins the watched set only
      // after its "running" history entry exists, so a concurrent `_settle` pass cannot record the
      // ending first.
      st._origin[run_id] = origin;
    }
    annotate_origin(need(svc), run_id, origin);
    _note_run(ctx, sid, {{"run_id", run_id}, {"at", at}, {"status", "running"}, {"reason", reason}});
    RunState& st = run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    st._watched.insert(run_id);
  } else {
    const Json why = truthy_or(answer, "reason", nullptr);
    // The detail is the answer's reason when truthy, else its status. Each "not started" entry
    // uses the empty run_id, and the user is told with `failed` set.
    const Json detail = why.is_null() ? get_or(answer, "status", nullptr) : why;
    _note_run(ctx, sid, {{"run_id", ""}, {"at", at}, {"status", "not started"}, {"detail", detail}});
    const std::string body = detail.is_string() ? detail.get<std::string>() : py::str(detail);
    _notify(ctx, py::str(get_or(s, "name", nullptr)) + ": did not start", body, true);
  }
  return answer;
}

Json _watch(const sdk::ModuleContext& ctx, const Json& s, const Json& reason) {
  if (!s.is_object()) throw py::TypeError("a schedule must be an object, not " + sdk::py_type_name(s));
  text_arg(reason, "reason");
  const std::string at = now_stamp(ctx);
  const Json w = get_or(s, "watch", Json::object());
  const Json sid = get_or(s, "id", nullptr);
  // Called before the check starts; its result is unused here.
  nc::_load(ctx);

  Json result;
  try {
    if (!w.is_object() || !w.contains("kind")) throw py::KeyError("'kind'");
    const Json kind = w["kind"];
    const Json cfg = truthy_or(w, "config", Json::object());
    const Json state = truthy_or(s, "state", Json::object());
    // Only the "brief" kind receives the full schedule list; other kinds get null.
    const Json schedules = kind == "brief" ? _read(ctx) : Json(nullptr);
    // The check is plain blocking code: it runs on a worker thread of its own, given copies, while this one waits.
    std::exception_ptr failed;
    std::thread worker([&] {
      try {
        result = call(kWatchersRun, "run", Json::array({kind, cfg, state, schedules}));
      } catch (...) {
        failed = std::current_exception();
      }
    });
    worker.join();
    if (failed) std::rethrow_exception(failed);
    if (!result.is_object()) throw py::TypeError("a watcher answered " + sdk::py_type_name(result));
  } catch (const std::exception& e) {
    // A failed check is logged, recorded as an error entry with its summary capped at 400 code
    // points, and answered as an error instead of rethrowing.
    logger().warning("watcher " + py::str(get_or(s, "name", nullptr)) + " failed: " + e.what());
    _note_run(ctx, sid,
              {{"run_id", watcher_run_id(ctx)},
               {"at", at},
               {"ended", at},
               {"status", "error"},
               {"summary", cut("Could not check: " + type_and_message(e), 400)},
               {"reason", reason}});
    return {{"status", "error"}, {"reason", e.what()}};
  }

  // The state is saved before the alerts are validated, so a malformed alert list still keeps the
  // new state but throws before any history entry is written.
  _save_state(ctx, sid, truthy_or(result, "state", Json::object()));
  const Json alerts = truthy_or(result, "alerts", Json::array());
  if (!alerts.is_array()) throw py::TypeError("a watcher's alerts must be a list");
  Json kept = Json::array();
  // History keeps the first 10 alerts and the user is told of the first 5, but the answer reports
  // the full count; 12 alerts give 10 kept, 5 notifications and `"alerts": 12`.
  for (size_t i = 0; i < alerts.size() && i < 10; ++i) kept.push_back(alerts[i]);
  const Json summary = truthy_or(result, "summary", "");
  _note_run(ctx, sid,
            {{"run_id", watcher_run_id(ctx)},
             {"at", at},
             {"ended", now_stamp(ctx)},
             {"status", "ok"},
             {"summary", summary},
             {"alerts", kept},
             {"attention", !alerts.empty()},
             {"reason", reason},
             {"needs", get_or(result, "needs", nullptr)}});
  for (size_t i = 0; i < alerts.size() && i < 5; ++i) {
    const Json& a = alerts[i];
    Json title = truthy_or(a, "title", nullptr);
    // An alert without a truthy title is sent under the schedule's name.
    if (title.is_null()) title = get_or(s, "name", "Qov");
    _notify(ctx, title, truthy_or(a, "body", ""), false);
  }
  return {{"status", "checked"}, {"alerts", alerts.size()}, {"summary", summary}};
}

void _notify(const sdk::ModuleContext& ctx, const Json& title, const Json& body, bool failed) {
  const std::string t = text_arg(title, "title");
  const std::string b = text_arg(body, "body");
  Json sent;
  try {
    // A throwing channel send is logged and treated as nothing sent, so the notice is still
    // listed; a malformed answer, though, throws KeyError before listing.
    sent = nc::send(ctx, t, b);
  } catch (const std::exception& e) {
    logger().warning(std::string("notify channels failed: ") + e.what());
    sent = {{"telegram", false}, {"push", 0}};
  }
  if (!sent.is_object() || !sent.contains("telegram") || !sent.contains("push")) {
    throw py::KeyError("the notification channels answered without telegram and push");
  }
  {
    RunState& st = run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    // The in-memory notice list is newest first, holds at most 30 entries and stores bodies cut to
    // 600 code points.
    st._notifications.insert(st._notifications.begin(), Json{{"title", t},
                                                             {"body", cut(b, 600)},
                                                             {"failed", failed},
                                                             {"telegram", sent["telegram"]},
                                                             {"push", sent["push"]},
                                                             {"at", now_stamp(ctx)}});
    while (st._notifications.size() > 30) st._notifications.erase(st._notifications.end() - 1);
  }
  try {
    ns::Notification n;
    // Failures go out as TASK_FAILED and everything else as AGENT_NEEDS_INPUT, with the body cut
    // to 400 code points and priority 4; a failing service is only logged.
    n.type = ns::to_string(failed ? ns::NotificationType::TASK_FAILED : ns::NotificationType::AGENT_NEEDS_INPUT);
    n.title = t;
    n.body = cut(b, 400);
    n.project_id = 0;
    n.priority = 4;
    ns::get_notification_service(ctx).send(n);
  } catch (const std::exception& e) {
    logger().warning(std::string("notification failed: ") + e.what());
  }
}

std::string _final_text(const LiveRun& run) {
  if (!run.events.is_array()) return "";
  // Scans from the newest event and returns the first non-empty text of a `result` or
  // `assistant_text` event, or "" when there is none.
  for (auto it = run.events.rbegin(); it != run.events.rend(); ++it) {
    const Json type = get_or(*it, "type", nullptr);
    if (type != "result" && type != "assistant_text") continue;
    const Json text = get_or(*it, "text", nullptr);
    if (text.is_string() && !text.get<std::string>().empty()) return text.get<std::string>();
  }
  return "";
}

void _settle(const sdk::ModuleContext& ctx, const SvcPtr& svc) {
  // Held for the whole pass, including service calls and sends, so two passes never record or
  // forward the same run at once.
  std::lock_guard<std::mutex> one_pass(settle_mu);
  try {
    // A failed research collection is logged and the pass goes on settling runs.
    call(kResearchRun, "collect", Json::array({nullptr}));
  } catch (const std::exception& e) {
    logger().error(std::string("research collect failed: ") + sdk::describe_error(e));
  }
  for (const std::string& id : snapshot_ids()) {
    const std::optional<LiveRun> run = need(svc)->get(id);
    // Runs still going, or unknown to the service, stay in place for a later pass.
    if (!run || !run->done) continue;
    Json origin = nullptr;
    bool first_time = false;
    {
      RunState& st = run_state();
      std::lock_guard<std::mutex> lock(st.mu);
      // Only the pass whose erase removed the id reports the run. A run that was only queued, or
      // that has no origin, is not recorded here but still has its follow-ups sent.
      first_time = st._watched.erase(id) > 0;
      if (st._origin.contains(id)) origin = st._origin[id];
    }
    const Json meta = run->log ? run->log->meta : Json(nullptr);
    // A run is recorded and reported once: the pass that takes it out of the watched runs does it, also when its
    // follow-ups have to wait for a later pass.
    if (!origin.is_null() && first_time) {
      const Json status_v = truthy_or(meta, "status", "ok");
      const std::string status = status_v.is_string() ? status_v.get<std::string>() : py::str(status_v);
      std::string text = py::strip(_final_text(*run));
      Json kept = nullptr;
      // When the research module offers `run_result`, its answer replaces the run's final text.
      // For example three new items and summary "x" give "ATTENTION: 3 new since the last check.
      // x".
      if (const sdk::Function* result = sdk::find_function(kResearchRun, "run_result")) {
        sdk::Args args;
        args.positional = Json::array({id});
        kept = (*result)(args);
      }
      if (kept.is_object()) {
        const Json fresh = get_or(kept, "new", Json::array());
        const std::string summary = py::str(get_or(kept, "summary", ""));
        text = (sdk::py_truth(fresh) ? "ATTENTION: " + std::to_string(fresh.size()) + " new since the last check. "
                                     : std::string("OK: ")) +
               summary;
      }
      // Attention is read from a case-insensitive "ATTENTION" prefix of the final text, so an
      // agent's own reply can raise it.
      const bool attention = py::startswith(py::upper(text), "ATTENTION");
      _note_run(ctx, origin["schedule"],
                {{"run_id", id},
                 {"status", status},
                 {"summary", cut(text, 600)},
                 {"attention", attention},
                 {"cost_usd", meta.is_object() ? get_or(meta, "cost_usd", nullptr) : Json(nullptr)},
                 {"ended", now_stamp(ctx)}});
      const Json error_v = meta.is_object() ? truthy_or(meta, "error", "") : Json("");
      const std::string error = error_v.is_string() ? error_v.get<std::string>() : py::str(error_v);
      const std::string name = py::str(get_or(origin, "name", ""));
      // When a failed run's error or text matches the login pattern, the fixed login notice is
      // sent in place of the ending notice.
      if (status != "ok" && py::re::search(CLI_LOGIN, error + " " + text, py::re::IGNORECASE)) {
        _notify(ctx, name + ": Claude's login ran out", kLoginBody, true);
      } else if (status != "ok" || attention) {
        _notify(ctx, name + ": " + (attention ? std::string("needs you") : "ended " + status),
                text.empty() ? "(no final message)" : text, status != "ok");
      }
    }
    // Each follow-up leaves the queue only once it has been sent: a pass that fails on the way loses none.
    while (true) {
      Json next = nullptr;
      {
        RunState& st = run_state();
        std::lock_guard<std::mutex> lock(st.mu);
        auto it = st._queued.find(id);
        if (it == st._queued.end()) break;
        // A malformed or emptied queue entry is dropped and ends this run's loop.
        if (!it->is_array() || it->empty()) {
          st._queued.erase(it);
          break;
        }
        next = it->front();
      }
      // The run is done at this point, so `send_message` starts a new turn in the same session
      // without interrupting. If the run had an origin, the new run is watched in turn.
      send_message(ctx, svc, id, get_or(next, "text", ""), "now");
      RunState& st = run_state();
      std::lock_guard<std::mutex> lock(st.mu);
      auto it = st._queued.find(id);
      // The front is popped only after a send that did not throw; an exception leaves it queued
      // and ends the pass.
      if (it != st._queued.end() && it->is_array() && !it->empty()) it->erase(it->begin());
    }
  }
}

Json send_message(const sdk::ModuleContext& ctx, const SvcPtr& svc, const Json& run_id, const Json& text,
                  const Json& when) {
  (void)ctx;
  const std::string id = text_arg(run_id, "run_id");
  const std::string instruction = text_arg(text, "text");
  const std::string mode = text_arg(when, "when");
  std::optional<LiveRun> run = need(svc)->get(id);
  if (!run) return {{"ok", false}, {"detail", "no such run in this server"}};
  // Any `when` other than "after" acts as "now", and "after" on a finished run sends immediately.
  if (mode == "after" && !run->done) {
    RunState& st = run_state();
    std::lock_guard<std::mutex> lock(st.mu);
    if (!st._queued.contains(id)) st._queued[id] = Json::array();
    st._queued[id].push_back({{"text", instruction}});
    return {{"ok", true}, {"queued", true}};
  }

  Json start = Json::object();
  if (run->events.is_array()) {
    for (const Json& e : run->events) {
      // The first `run_started` event supplies the provider, model, module, mode and working
      // folder to reuse; without one, defaults apply.
      if (get_or(e, "type", nullptr) == "run_started") {
        start = e;
        break;
      }
    }
  }
  if (!run->done) {
    // The live turn is interrupted and then polled every 500 ms, up to 60 times (about 30
    // seconds). The default stop token never stops, and the new turn starts even if the old one
    // has not finished.
    svc->interrupt(run->session_id);
    const Waiter wait = waiter();
    for (int i = 0; i < 60; ++i) {
      const std::optional<LiveRun> now = svc->get(id);
      if (!now || now->done) break;
      wait(std::stop_token{}, std::chrono::milliseconds(500));
    }
  }

  svc_ns::TurnRequest req;
  req.prompt = instruction;
  req.provider = text_arg(truthy_or(start, "provider", "claude"), "provider");
  req.model = optional_text(get_or(start, "model", nullptr), "model");
  // The run's own module takes precedence over the one recorded at its start.
  req.module = !run->module.empty() ? std::optional<std::string>(run->module)
                                    : optional_text(get_or(start, "module", nullptr), "module");
  req.session_id = run->session_id;
  // The mode is read from `run_started.run_mode.mode` and defaults to "supervised".
  const Json mode_v = truthy_or(get_or(start, "run_mode", Json::object()), "mode", "supervised");
  req.run_mode = text_arg(mode_v, "run_mode");
  req.project = get_or(start, "cwd", nullptr);
  req.skip_next_card = true;
  req.no_concepts = true;
  req.skip_style_card = true;
  req.skip_model_advice = true;
  Json answer = svc->start_turn(req);
  if (!answer.is_object()) answer = Json::object();
  const Json status = get_or(answer, "status", nullptr);
  const Json new_id = get_or(answer, "run_id", nullptr);
  if (status == "running" && new_id.is_string()) {
    Json origin = nullptr;
    {
      RunState& st = run_state();
      std::lock_guard<std::mutex> lock(st.mu);
      // A follow-up inherits the original run's origin and joins the watched runs only when that
      // run came from a schedule, so its ending is reported against the same schedule.
      if (st._origin.contains(id)) {
        origin = st._origin[id];
        st._origin[new_id.get<std::string>()] = origin;
        st._watched.insert(new_id.get<std::string>());
      }
    }
    if (!origin.is_null()) annotate_origin(svc, new_id.get<std::string>(), origin);
  }
  // `ok` is true only for a running answer; the detail carries the service's reason or "".
  return {{"ok", status == "running"},
          {"run_id", new_id},
          {"status", status},
          {"detail", truthy_or(answer, "reason", "")}};
}

}  // namespace core::assistant::timed_agents
