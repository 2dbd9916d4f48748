// The service object: live runs on their worker threads, their events, their approvals, and the stored runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>

#include "core/assistant/run_log/run_log.h"
#include "core/assistant/service/internal.h"
#include "core/assistant/service/svc.h"
#include "core/runtime/orchestrator/orchestrator.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "sdk/publisher.h"
#include "sdk/runtime/common.h"

namespace core::assistant::service {

namespace {


// A function-local static, so the mutex exists on first use whatever the order in which static
// objects are initialized; it guards every read and write of the service table below.
std::mutex& services_mu() {
  static std::mutex mu;
  return mu;
}
// One Service per runtime home, keyed by the home's path text; this file only adds entries, so a
// service stays in the table for the rest of the process.
std::map<std::string, std::shared_ptr<Service>>& services() {
  static std::map<std::string, std::shared_ptr<Service>> table;
  return table;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  // Rounds to tenths: 12.34 s becomes 123.4, rounds to 123 and returns 12.3.
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  return std::round(s * 10.0) / 10.0;
}

// A time cap as a person reads it: "30 minutes", "1.5 minutes", "20 seconds".
std::string qov_minutes(double minutes) {
  // Under 59.5 seconds the cap reads as whole seconds, at least 1: 0.25 gives "15 seconds", 0.001
  // gives 0.06 s, rounds to 0 and is raised to "1 second". A whole number of minutes prints
  // without decimals (30.0 gives "30 minutes"), anything else with one (1.5 gives "1.5 minutes").
  if (minutes * 60 < 59.5) {
    const int64_t seconds = std::max<int64_t>(1, std::llround(minutes * 60));
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  const double whole = std::round(minutes);
  if (std::fabs(minutes - whole) < 1e-9) {
    return std::to_string(static_cast<int64_t>(whole)) + (whole == 1 ? " minute" : " minutes");
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f minutes", minutes);
  return buf;
}

// What a run cost, as the run log's cost line shows it.
std::string cost_line_of(double usd) {
  char buf[48];
  // Four decimals, rounded by printf: 0.012345 shows as "$0.0123".
  std::snprintf(buf, sizeof buf, "$%.4f (estimated from the tokens used)", usd);
  return buf;
}

// The run log's status of a run's end: "ok" for a finished run.
std::string logged_status(const std::string& status) { return status == "done" ? "ok" : status; }

}  // namespace

const qov::log::Logger& log() { return qov::log::get("qov.assistant"); }

// Each random byte becomes two lowercase hex digits, high nibble first (0xA7 gives "a7"), so the
// result has twice `bytes` characters.
std::string random_hex(size_t bytes) {
  static const char* digits = "0123456789abcdef";
  std::string raw = qov::fs::random_bytes(bytes);
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The lookup and the creation happen under one lock, so two concurrent first calls for the same
// home share one instance instead of each building its own.
std::shared_ptr<Service> Service::of(const sdk::ModuleContext& ctx) {
  std::lock_guard lock(services_mu());
  auto& table = services();
  const std::string key = ctx.runtime_home.string();
  auto it = table.find(key);
  if (it != table.end()) return it->second;
  auto s = std::make_shared<Service>(ctx);
  table.emplace(key, s);
  return s;
}

// Copies the pointers under the lock so callers such as shutdown() can work on the services
// without holding the table's mutex.
std::vector<std::shared_ptr<Service>> Service::all() {
  std::lock_guard lock(services_mu());
  std::vector<std::shared_ptr<Service>> out;
  for (auto& [k, s] : services()) out.push_back(s);
  return out;
}

Service::Service(const sdk::ModuleContext& ctx) : ctx_(ctx), store_(std::make_unique<Store>(ctx.database())) {}

// Stops and joins every run thread before the members those threads use (store, maps, mutex) are
// destroyed.
Service::~Service() { shutdown(); }

std::string Service::now() const { return sdk::runtime::now_iso(); }

void Service::reap() {
  // Called with mu_ held: the threads of finished runs are joined (at once: they have ended) and forgotten.
  for (auto it = runs_.begin(); it != runs_.end();) {
    // `done` is the last thing execute() sets, so a done run's thread has only its return left and
    // the join returns at once.
    if (it->second->done.load() && it->second->thread.joinable()) {
      it->second->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

// Everything below runs under mu_, so shutdown() either refuses this run (closing_) or finds it in
// runs_ and joins its thread. If add_run throws, the run is neither registered nor started and the
// exception reaches the caller.
bool Service::launch(const std::shared_ptr<Run>& run) {
  std::lock_guard lock(mu_);
  if (closing_) return false;
  reap();
  // Set before anything else: live_runs() sorts by it and execute() measures the duration from it.
  run->started = std::chrono::steady_clock::now();
  Json row = Json::object();
  row["run_id"] = run->id;
  row["session_id"] = run->session_id;
  row["module"] = run->module;
  row["module_label"] = run->module_label;
  row["provider"] = run->provider;
  row["model"] = run->model;
  row["prompt"] = run->req.prompt;
  row["started_at"] = now();
  row["outputs_dir"] = run->folder.string();
  row["project_id"] = run->project.id;
  store_->add_run(row);
  // The run's folder in the run log: its prompt and its record, for the screens that read runs after this process.
  try {
    // A failure here is only logged; the run still starts, and HostSvc::view later finds no log
    // for it.
    core::assistant::run_log::begin(ctx_, run->id, run->req.prompt,
                                    Json{{"run_id", run->id},
                                         {"status", "running"},
                                         {"started_at", run->started_at.empty() ? now() : run->started_at},
                                         {"session_id", run->session_id},
                                         {"module", run->module},
                                         {"provider", run->provider},
                                         {"model", run->model},
                                         {"cwd", run->folder.string()},
                                         {"origin", nullptr}});
  } catch (const std::exception& e) {
    log().warning("run " + run->id + ": its run log could not be written: " + sdk::describe_error(e));
  }
  // The run is registered before its thread starts, so live() and answer() find it as soon as its
  // first event is out.
  runs_[run->id] = run;
  // The jthread's own stop token is unused; runs are stopped through run->stop. The lambda holds
  // `this` raw, which holds because the destructor's shutdown() joins every thread.
  run->thread = std::jthread([this, run](std::stop_token) { execute(run); });
  return true;
}

std::vector<std::shared_ptr<Run>> Service::live_runs() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Run>> out;
  for (auto& [id, run] : runs_) out.push_back(run);
  // Oldest start first; finished runs that are not yet reaped are included with done set.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->started < b->started; });
  return out;
}

std::shared_ptr<Run> Service::live(const std::string& run_id) {
  std::lock_guard lock(mu_);
  auto it = runs_.find(run_id);
  return it == runs_.end() ? nullptr : it->second;
}

namespace {

// The audit action of a run event, or "" for the events the audit trail leaves out (the agents' words, budgets).
std::string audit_action(const std::string& type) {
  // Linear scan over a fixed table; any type not listed yields "" and is left off the audit trail:
  // "files" gives "file.write", "assistant_text" gives "".
  static const std::vector<std::pair<std::string, std::string>> actions = {
      {"run_started", "run.start"},       {"run_finished", "run.finish"},     {"stopped", "run.stop"},
      {"error", "run.error"},             {"phase", "step.phase"},            {"analysis", "step.analysis"},
      {"checkpoint", "step.checkpoint"},  {"gate", "step.gate"},              {"review", "step.review"},
      {"escalation", "step.escalation"},  {"quality", "step.quality"},        {"memory", "step.memory"},
      {"delivery", "step.delivery"},      {"repair", "step.repair"},          {"deploy", "step.deploy"},
      {"files", "file.write"},            {"tool_use", "tool.use"},           {"tool_result", "tool.result"},
      {"tool_refused", "tool.refused"},   {"step_cap", "agent.step_cap"},     {"approval_resolved", "approval.resolve"},
  };
  for (const auto& [t, action] : actions) {
    if (t == type) return action;
  }
  return "";
}

std::string event_text(const Json& event, const char* key) {
  auto it = event.find(key);
  // A missing key and a non-string value both give "", so an event whose "type" is a number counts
  // as having no type.
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Each step of a build run goes on the agent runtime's audit trail too (when the runtime is up), under the run's
// project, with the run id as its correlation id: `qov runtime audit` and `summary` read it there.
void Service::audit(Run& run, const Json& event) {
  const std::string action = audit_action(event_text(event, "type"));
  // Filtering first means unaudited events never touch the runtime.
  if (action.empty()) return;
  std::shared_ptr<core::runtime::orchestrator::RuntimeOrchestrator> rt;
  try {
    rt = core::runtime::orchestrator::get_runtime();
  } catch (const py::RuntimeError&) {
    // Only RuntimeError means there is no runtime here; any other exception from get_runtime
    // leaves audit() and emit().
    return;  // no runtime in this process (a module call, a test without one)
  }
  Json details{{"correlation_id", run.id}};
  // The detail is the first non-empty of text, message, reason, a file count and name:
  // {"type":"files","files":[a,b,c]} gives "3 file(s)".
  std::string detail = event_text(event, "text");
  if (detail.empty()) detail = event_text(event, "message");
  if (detail.empty()) detail = event_text(event, "reason");
  if (detail.empty() && event.contains("files") && event["files"].is_array()) {
    detail = std::to_string(event["files"].size()) + " file(s)";
  }
  if (detail.empty()) detail = event_text(event, "name");
  details["detail"] = detail;
  const std::string type = event_text(event, "type");
  // A run_finished event carries its own status and error, its duration in milliseconds
  // (duration_s 12.3 gives 12300) and the dollars spent as cost_credits. Other events map a
  // boolean "ok" to ok or failed, tool_refused and error to failed, and everything else to ok.
  if (type == "run_finished") {
    details["status"] = event_text(event, "status");
    details["error"] = event_text(event, "error");
    details["duration_ms"] = std::llround(event.value("duration_s", 0.0) * 1000.0);
    details["cost_credits"] = run.spent_usd.load();
  } else if (event.contains("ok") && event["ok"].is_boolean()) {
    details["status"] = event["ok"].get<bool>() ? "ok" : "failed";
  } else if (type == "tool_refused" || type == "error") {
    details["status"] = "failed";
  } else {
    details["status"] = "ok";
  }
  const std::string agent = event_text(event, "agent");
  try {
    // A project id of 0 or less is sent as no project, and an event without an agent is credited
    // to "build". Write failures are only logged, so a broken audit trail never ends a run.
    rt->audit.record(run.project.id > 0 ? std::optional<int64_t>(run.project.id) : std::nullopt,
                     agent.empty() ? "build" : agent, action, std::move(details));
  } catch (const std::exception& e) {
    log().warning("run " + run.id + ": a step could not go on the audit trail: " + sdk::describe_error(e));
  }
}

void Service::emit(Run& run, Json event) {
  // The audit record sees the event before run_id is added to it.
  audit(run, event);
  event["run_id"] = run.id;
  int64_t seq = 0;
  {
    std::lock_guard lock(run.mu);
    // Each event of a run gets the next number under the run's own mutex, starting at 1, so
    // concurrent emitters never share a number.
    seq = ++run.seq;
  }
  try {
    store_->add_event(run.id, seq, now(), event);
  } catch (const std::exception& e) {
    // A store failure is only logged; the event is still published to live listeners.
    log().warning("run " + run.id + ": an event could not be kept: " + sdk::describe_error(e));
  }
  if (ctx_.publisher != nullptr) ctx_.publisher->publish(sdk::Publisher::run_channel(run.id), event);
}

// The whole life of a run on its worker thread: run_started, the team's work, the end events, the
// run log and store updates, run_finished, and the done flag last.
void Service::execute(const std::shared_ptr<Run>& run) {
  Json started = Json::object();
  started["type"] = "run_started";
  started["session_id"] = run->session_id;
  started["module"] = run->module;
  started["module_label"] = run->module_label;
  started["provider"] = run->provider;
  started["model"] = run->model;
  emit(*run, started);

  std::string status = "done";
  std::string error;
  // The run's time cap: when it passes, the run is stopped as a user's stop would, and says why.
  std::atomic<bool> timed_out{false};
  std::mutex timer_mu;
  std::condition_variable timer_cv;
  bool ended = false;
  // The timer waits up to the cap; wait_for returns false only if the cap passed while `ended` was
  // still false, and then it requests the same stop a user's stop would.
  std::thread timer([&] {
    // A duration in minutes, cast down to milliseconds: a max_minutes of 1.5 waits 90000 ms.
    const auto cap = std::chrono::duration<double, std::ratio<60>>(run->req.max_minutes.value_or(DEFAULT_MAX_MINUTES));
    std::unique_lock lock(timer_mu);
    if (!timer_cv.wait_for(lock, std::chrono::duration_cast<std::chrono::milliseconds>(cap), [&] { return ended; })) {
      timed_out = true;
      run->stop.request_stop();
    }
  });
  try {
    // Any exception from the team's run becomes status "error" with its described message.
    Json outcome = run_team_of(*this, *run, run->stop.get_token());
    status = outcome.value("status", "done");
    error = outcome.value("error", "");
  } catch (const std::exception& e) {
    status = "error";
    error = sdk::describe_error(e);
  }
  {
    // `ended` is set under the timer's mutex before the notify, so the timer cannot miss the
    // wakeup. The join must come before this function returns, because the timer lambda captures
    // these locals by reference.
    std::lock_guard lock(timer_mu);
    ended = true;
  }
  timer_cv.notify_all();
  timer.join();
  // A run that ended "done" after any stop request (user, session, budget, time cap or shutdown)
  // is reported as "stopped".
  if (run->stop.stop_requested() && status == "done") status = "stopped";
  // The budget reason takes precedence over the time cap. With no budget given and 2.034 spent:
  // "The run used its budget of $2.00 ($2.03 spent) and was stopped."
  if (run->over_budget && status == "stopped") {
    char spent[64];
    std::snprintf(spent, sizeof spent, "$%.2f ($%.2f spent)", run->req.budget_usd.value_or(DEFAULT_BUDGET_USD),
                  run->spent_usd.load());
    error = std::string("The run used its budget of ") + spent + " and was stopped.";
  } else if (timed_out && status == "stopped") {
    error = "The run reached its time cap of " + qov_minutes(run->req.max_minutes.value_or(DEFAULT_MAX_MINUTES)) +
            " and was stopped.";
  }
  if (status == "stopped") emit(*run, Json{{"type", "stopped"}});
  // A stopped run gets no error event; its reason travels only in run_finished's "error".
  if (status == "error" && !error.empty()) {
    emit(*run, Json{{"type", "error"}, {"message", error}, {"hint", "See qov assistant run " + run->id + "."}});
  }
  // Drops this run's approvals before run_finished; approvals marked outlives_run are kept.
  forget_approvals(run->id);

  const double duration = seconds_since(run->started);
  Json finished = Json::object();
  finished["type"] = "run_finished";
  finished["status"] = status;
  finished["duration_s"] = duration;
  if (!error.empty()) finished["error"] = error;
  finished["outputs_dir"] = run->folder.string();
  try {
    namespace run_log = core::assistant::run_log;
    // Rounded to six decimals: 0.01234567 becomes 0.012346.
    const double cost = std::round(run->spent_usd.load() * 1e6) / 1e6;
    run_log::update(ctx_, run->id,
                    Json{{"status", logged_status(status)},
                         {"ended_at", now()},
                         {"duration_s", duration},
                         {"cost_usd", cost},
                         {"billing", "api"},
                         {"cost_line", cost_line_of(cost)},
                         {"error", error.empty() ? Json(nullptr) : Json(error)}});
  } catch (const std::exception& e) {
    log().warning("run " + run->id + ": its run log could not be finished: " + sdk::describe_error(e));
  }
  try {
    store_->finish_run(run->id, status, error, now(), duration);
  } catch (const std::exception& e) {
    log().warning("run " + run->id + " could not be recorded as finished: " + sdk::describe_error(e));
  }
  // The run log and the store are written before this event, so listeners that react to
  // run_finished read the end state unless those writes failed.
  emit(*run, finished);
  // The channel is closed only after the last event is published on it.
  if (ctx_.publisher != nullptr) ctx_.publisher->finish(sdk::Publisher::run_channel(run->id));
  run->done.store(true);
}

// ---- approvals ----------------------------------------------------------------------------------------------------

std::string Service::ask_approval(Run& run, Approval approval) {
  // "ap-" followed by 12 hex characters.
  approval.id = "ap-" + random_hex(6);
  // Filed before the event goes out, so an answer sent as soon as the event is seen finds the
  // approval.
  const std::shared_ptr<Approval> a = file_approval(run, std::move(approval));
  Json event = Json::object();
  event["type"] = "approval_required";
  event["approval_id"] = a->id;
  event["summary"] = a->summary;
  event["tool"] = a->tool;
  event["class"] = a->cls;
  event["session_id"] = run.session_id;
  if (!a->choices.empty()) event["choices"] = a->choices;
  emit(run, event);
  return a->id;
}

// Files an approval without announcing it and keeps the id the caller gave it.
void Service::adopt_approval(Run& run, Approval approval) { file_approval(run, std::move(approval)); }

std::shared_ptr<Approval> Service::file_approval(Run& run, Approval approval) {
  // The run's ids and the asking time are stamped here; an approval whose id is already filed
  // replaces the earlier one.
  auto a = std::make_shared<Approval>(std::move(approval));
  a->run_id = run.id;
  a->session_id = run.session_id;
  a->module = run.module;
  a->asked = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  approvals_[a->id] = a;
  return a;
}

Json Service::pending(const std::optional<std::string>& session) {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Approval>> list;
  for (auto& [id, a] : approvals_) {
    // `allowed` is set once an approval is answered, whether allowed or denied, so any answered
    // approval is skipped.
    if (a->allowed) continue;
    // An empty session text filters nothing, just like no session.
    if (session && !session->empty() && a->session_id != *session) continue;
    list.push_back(a);
  }
  std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x->asked < y->asked; });
  Json out = Json::array();
  for (const auto& a : list) {
    out.push_back(Json{{"approval_id", a->id},
                       {"run_id", a->run_id},
                       {"session_id", a->session_id},
                       {"module", a->module},
                       {"class", a->cls},
                       {"tool", a->tool},
                       {"summary", a->summary},
                       {"choices", a->choices},
                       {"age_s", static_cast<int64_t>(seconds_since(a->asked))}});
  }
  return Json{{"approvals", out}};
}

Json Service::answer(const std::string& approval_id, bool allow, const std::optional<std::string>& choice) {
  std::shared_ptr<Approval> a;
  std::shared_ptr<Run> run;
  {
    // The check and the recording share one lock, so of two concurrent answers only the first
    // passes the already-answered check.
    std::lock_guard lock(mu_);
    auto it = approvals_.find(approval_id);
    if (it == approvals_.end()) throw py::KeyError("No approval waits under the id " + approval_id + ".");
    a = it->second;
    if (a->allowed) throw py::ValueError("The approval " + approval_id + " was already answered.");
    const std::string picked = choice.value_or("");
    // Choices are checked only when a choice was picked and the approval lists choices. "stop" is
    // always accepted and forces a denial: allow=true with "stop" gives "denied". Without listed
    // choices, any choice text passes.
    if (!picked.empty() && !a->choices.empty()) {
      bool known = picked == "stop";
      for (const Json& c : a->choices) known = known || (c.is_object() && c.value("id", "") == picked);
      if (!known) throw py::ValueError("The approval " + approval_id + " has no choice " + picked + ".");
    }
    a->allowed = allow && picked != "stop";
    a->choice = picked;
    // Only a run that is still registered gets the approval_resolved event; the answer and the
    // callback happen either way.
    auto r = runs_.find(a->run_id);
    if (r != runs_.end()) run = r->second;
  }
  const std::string status = *a->allowed ? "allowed" : "denied";
  if (run) {
    Json event{{"type", "approval_resolved"}, {"approval_id", a->id}, {"status", status}};
    if (!a->choice.empty()) event["choice"] = a->choice;
    emit(*run, event);
  }
  // An approval that outlives its run is removed once answered; the others stay, marked answered,
  // until forget_approvals() at the end of their run.
  if (a->outlives_run) {
    std::lock_guard lock(mu_);
    approvals_.erase(a->id);
  }
  // Called after mu_ is released, so the callback may call back into the service.
  if (a->on_answer) a->on_answer(*a->allowed, a->choice);
  Json out{{"status", status}, {"approval_id", a->id}};
  if (!a->choice.empty()) out["choice"] = a->choice;
  return out;
}

// Counts the runs of the session that were still going and were asked to stop; each ends at its
// next check of its token.
int64_t Service::stop_session(const std::string& session_id) {
  std::lock_guard lock(mu_);
  int64_t n = 0;
  for (auto& [id, run] : runs_) {
    if (run->session_id != session_id || run->done.load()) continue;
    run->stop.request_stop();
    ++n;
  }
  return n;
}

void Service::forget_approvals(const std::string& run_id) {
  std::lock_guard lock(mu_);
  for (auto it = approvals_.begin(); it != approvals_.end();) {
    it = it->second->run_id == run_id && !it->second->outlives_run ? approvals_.erase(it) : std::next(it);
  }
}

// Runs are copied out and joined without mu_ held, because an ending run takes mu_ in
// forget_approvals() and joining under the lock would wait forever. Every run is asked to stop
// before any join, so they wind down together. A second call, as from the destructor, finds an
// empty map.
void Service::shutdown() {
  std::map<std::string, std::shared_ptr<Run>> runs;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    runs = runs_;
  }
  for (auto& [id, run] : runs) run->stop.request_stop();
  for (auto& [id, run] : runs) {
    if (run->thread.joinable()) run->thread.join();
  }
  std::lock_guard lock(mu_);
  runs_.clear();
}

// ---- the module's functions ---------------------------------------------------------------------------------------

Json list_runs(const sdk::ModuleContext& ctx, int64_t limit) {
  // Clamped to 1..500: 0 becomes 1, 1000 becomes 500.
  if (limit < 1) limit = 1;
  if (limit > 500) limit = 500;
  return Json{{"runs", Service::of(ctx)->store().runs(limit)}};
}

Json get_run(const sdk::ModuleContext& ctx, const std::string& run_id, int64_t events) {
  auto service = Service::of(ctx);
  Json meta = service->store().run(run_id);
  if (meta.is_null()) throw py::KeyError("No run has the id " + run_id + ".");
  // Clamped to 0..5000; 0 returns an empty list without reading the store.
  if (events < 0) events = 0;
  if (events > 5000) events = 5000;
  return Json{{"meta", meta}, {"events", events == 0 ? Json::array() : service->store().events(run_id, events)}};
}

Json stop_run(const sdk::ModuleContext& ctx, const std::string& run_id) {
  auto service = Service::of(ctx);
  // Only a registered run that is not done is stopped; a done run that is not yet reaped is
  // answered from the store like any finished run.
  if (auto run = service->live(run_id); run && !run->done.load()) {
    run->stop.request_stop();
    return Json{{"status", "stopping"}, {"stopped", true}, {"run_id", run_id}};
  }
  Json meta = service->store().run(run_id);
  if (meta.is_null()) throw py::KeyError("No run has the id " + run_id + ".");
  return Json{{"status", meta["status"]}, {"stopped", false}, {"run_id", run_id}};
}

Json list_approvals(const sdk::ModuleContext& ctx, const std::optional<std::string>& session) {
  return Service::of(ctx)->pending(session);
}

Json resolve_approval(const sdk::ModuleContext& ctx, const std::string& approval_id, bool allow,
                      const std::optional<std::string>& choice) {
  return Service::of(ctx)->answer(approval_id, allow, choice);
}

void shutdown() {
  // Each service copy comes from all(), so the table's lock is not held while runs are joined.
  for (auto& s : Service::all()) s->shutdown();
}

void interrupt(const sdk::ModuleContext& ctx, const std::string& session_id) {
  // The number of stopped runs is discarded.
  Service::of(ctx)->stop_session(session_id);
}

// ---- the service as its neighbours use it ---------------------------------------------------------------------------

namespace {

// How many of a live run's newest events its neighbours read.
constexpr int64_t kLiveEvents = 500;

// Every call resolves Service::of(ctx_), so each HostSvc shares the one service of its runtime
// home.
class HostSvc : public Svc {
 public:
  explicit HostSvc(const sdk::ModuleContext& ctx) : ctx_(ctx) {}

  std::vector<LiveRun> runs() const override {
    std::vector<LiveRun> out;
    // Each run's view reads the store and the run log, once per run.
    for (const auto& run : Service::of(ctx_)->live_runs()) out.push_back(view(*run));
    return out;
  }
  std::optional<LiveRun> get(const std::string& run_id) const override {
    auto run = Service::of(ctx_)->live(run_id);
    if (!run) return std::nullopt;
    return view(*run);
  }
  Json start_turn(const TurnRequest& req) override { return service::start_turn(ctx_, req); }
  void interrupt(const std::string& session_id) override { service::interrupt(ctx_, session_id); }

 private:
  // Neither read can fail the view: a store error leaves the events empty, and a run log error
  // leaves `log` unset.
  LiveRun view(Run& run) const {
    LiveRun v;
    v.run_id = run.id;
    v.done = run.done.load();
    v.session_id = run.session_id;
    v.module = run.module;
    try {
      v.events = Service::of(ctx_)->store().events(run.id, kLiveEvents);
    } catch (const std::exception& e) {
      log().warning("run " + run.id + ": its events cannot be read: " + sdk::describe_error(e));
    }
    try {
      namespace run_log = core::assistant::run_log;
      RunLog l;
      l.meta = run_log::meta(ctx_, run.id);
      l.dir = run_log::_dir(ctx_, run.id);
      // Captures copies of the context and the id, so the callback stays usable after the Run is
      // gone.
      l.annotate = [ctx = ctx_, id = run.id](const std::string& key, const Json& value) {
        run_log::annotate(ctx, id, key, value);
      };
      v.log = std::move(l);
    } catch (const std::exception&) {
      // A run whose log could not be written has none.
    }
    return v;
  }

  sdk::ModuleContext ctx_;
};

}  // namespace

// A new adapter for each call; they all share the one Service that Service::of keeps for the
// context's runtime home.
std::shared_ptr<Svc> svc(const sdk::ModuleContext& ctx) { return std::make_shared<HostSvc>(ctx); }

}  // namespace core::assistant::service
