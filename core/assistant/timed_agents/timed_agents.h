// core.assistant.timed_agents — scheduled agents: every schedule of the server in one JSON file that two servers may
// share (`timed_agents.json` under <runtime home>/data, or the path in QOV_TIMED_AGENTS), when each is due and its
// timing in words, creating, changing and removing schedules, and the run history each one keeps.
//
// Every operation on the store is one read-change-write of the whole file under an exclusive flock on the `.lock`
// sibling, so neither another thread nor the other server loses a change; a write goes to the `.tmp` sibling and
// reaches the store by one rename. Moments are naive local readings of the module's clock, stepped by the calendar.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "core/assistant/service/svc.h"
#include "lib/json_fwd.h"
#include "lib/py/time.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::assistant::timed_agents {

using qov::Json;

inline constexpr int TICK = 15;
// The day keys, Monday first; a key's position is its weekday number.
extern const char* const DAYS[7];
// The fields a change may set, in order.
extern const char* const FIELDS[12];
// The login-expired sign of a failed run's text (searched without regard to case).
inline constexpr const char* CLI_LOGIN =
    "oauth|not logged in|log ?in|session expired|could not be refreshed|401|invalid api key";

// The ready schedules the Agents screen offers, in order: {id, name, watch {kind} or module, when, task}.
const Json& TEMPLATES();
// Day key -> the English day, its plural and the Turkish day, folded.
const Json& _DAY_WORDS();
// The module's declared public operations.
const Json& __all__();

// What this process remembers of the runs schedules started (lost on restart), behind one mutex: run id -> origin
// {schedule, name, reason}; run id -> follow-ups [{text}]; run ids still to settle; the latest notifications,
// newest first, at most 30.
struct RunState {
  std::mutex mu;
  Json _origin = Json::object();
  Json _queued = Json::object();
  std::set<std::string> _watched;
  Json _notifications = Json::array();
};
RunState& run_state();

// ---- the store ---------------------------------------------------------------------------------------------------

// QOV_TIMED_AGENTS when set and not empty, else <runtime home>/data/timed_agents.json. py::ValueError for a path
// ending in .lock or .tmp (it would be its own lock or temporary file).
std::filesystem::path STORE(const sdk::ModuleContext& ctx);

// What a holder of the store gets: the whole document (always with a `schedules` array) and whether to write it.
struct Box {
  Json data;
  bool dirty = false;
};
// Runs `holder` on the store under its lock and writes the store when the holder set `dirty` and returned
// normally. A store that does not parse counts as empty; it is copied aside to "<store>.bad-<time>" before a
// write replaces it. py::TimeoutError when the lock stays taken for the whole wait.
void _locked(const sdk::ModuleContext& ctx, const std::function<void(Box&)>& holder);
// Copies of every stored schedule, in file order.
Json _read(const sdk::ModuleContext& ctx);
// The shown form of one schedule: its fields plus `when_text` and `next_in_s`.
Json _public(const sdk::ModuleContext& ctx, const Json& s);
Json list_schedules(const sdk::ModuleContext& ctx);

// ---- when a schedule is due --------------------------------------------------------------------------------------

// The local time now, by the module's clock.
py::DateTime local_now(const sdk::ModuleContext& ctx);
// The next moment `when` is due strictly after `after`, or nothing when it will not be due again.
std::optional<py::DateTime> next_moment(const Json& when, const py::DateTime& after);
// As next_moment, `after` an ISO 8601 local moment or null for now; the moment as ISO 8601 text, or null.
Json next_run(const sdk::ModuleContext& ctx, const Json& when, const Json& after);
// The `when` in words: "Every 15 min", "Weekdays at 07:30", "Once, Wed 05 Mar at 09:30".
std::string describe(const Json& when);
// next_moment from now, as stored: ISO 8601 with whole seconds, or null.
Json next_run_stamp(const sdk::ModuleContext& ctx, const Json& when);

// ---- creating, changing and removing -----------------------------------------------------------------------------

// Lower case, dotless i as i, accents removed.
std::string _fold(std::string_view s);
// (name, module) for a task: the first matching row of the kinds table, else the task's first words and "code".
std::pair<std::string, std::string> _kind(std::string_view task);
std::string _short_name(std::string_view task);

Json create(const sdk::ModuleContext& ctx, const Json& spec);
Json update(const sdk::ModuleContext& ctx, const Json& sid, const Json& patch);
bool delete_schedule(const sdk::ModuleContext& ctx, const Json& sid);

// ---- history and run state ---------------------------------------------------------------------------------------

// Merges `entry` into the schedule's history by run id, newest first, at most 20; `last` follows.
void _note_run(const sdk::ModuleContext& ctx, const Json& sid, const Json& entry);
// Replaces the watcher state of the schedule.
void _save_state(const sdk::ModuleContext& ctx, const Json& sid, const Json& state);

// ---- firing, settling, follow-ups ---------------------------------------------------------------------------------

using core::assistant::service::LiveRun;
using core::assistant::service::Svc;
using SvcPtr = std::shared_ptr<Svc>;

// The service the routes, `qov-server call` and the start-up loop use in place of the host's (tests); null puts the
// host's back.
void set_service(SvcPtr svc);
SvcPtr service_override();

// How the loop sleeps and send_message polls: waits `d` unless `stop` is requested first; true when the time
// passed, false when stopped. Tests put in their own (an empty waiter puts back the real one).
using Waiter = std::function<bool(std::stop_token stop, std::chrono::milliseconds d)>;
void set_waiter(Waiter w);
Waiter waiter();

// Starts one occurrence of `s`: its watcher check, its research run, or one autonomous turn of the service. Always
// answers a record (a start that fails becomes {"status": "error", "reason"}); the run is recorded in the history.
Json fire(const sdk::ModuleContext& ctx, const SvcPtr& svc, const Json& s, const Json& reason = "schedule");
// A watcher schedule's check: {"status": "checked", "alerts": <how many>, "summary"} or {"status": "error", "reason"}.
Json _watch(const sdk::ModuleContext& ctx, const Json& s, const Json& reason);
// Tells the user: message channels, the recent notifications (newest first, at most 30), the app's notification.
void _notify(const sdk::ModuleContext& ctx, const Json& title, const Json& body, bool failed = false);
// Records and reports the runs that ended, then sends the follow-ups queued for them.
void _settle(const sdk::ModuleContext& ctx, const SvcPtr& svc);
// The run's last non-empty "result" or "assistant_text" text; "" when there is none.
std::string _final_text(const LiveRun& run);
// A new instruction for a running agent: "after" queues it for the end of its turn while it runs; anything else
// interrupts it (waiting up to 30 s for its end) and continues the conversation with it.
Json send_message(const sdk::ModuleContext& ctx, const SvcPtr& svc, const Json& run_id, const Json& text,
                  const Json& when = "now");

// ---- the loop ----------------------------------------------------------------------------------------------------

// In one store block: the enabled schedules due at `now` that run here, each moved on to its next time (a "once"
// schedule also disabled); copies as written back, in file order. Nothing is written when none is due.
Json _claim_due(const sdk::ModuleContext& ctx, const py::DateTime& now);
// Passes until `stop` is requested: claim, fire each, settle, then sleep TICK seconds.
void _loop(const sdk::ModuleContext& ctx, const SvcPtr& svc, std::stop_token stop);
// Whether a loop runs in this process.
bool running();
// Switches the loop on or off (remembering the choice in the store's `on` when `remember`); what running() says
// after. Switching off asks the loop to stop and returns at once.
bool set_on(const sdk::ModuleContext& ctx, const SvcPtr& svc, const Json& on, const Json& remember = true);
// Asks every loop of the process to stop and waits up to `bound` for each; false when one did not end in time.
bool _stop_loops(std::chrono::milliseconds bound);
// The kept choice: the store's `on`, false when absent. Never writes.
bool saved_on(const sdk::ModuleContext& ctx);
// At start: the loop on (not remembered) when QOV_ENABLE_TIMED_AGENTS is "1" or the kept choice is on.
void start_if_enabled(const sdk::ModuleContext& ctx, const SvcPtr& svc);

sdk::Module module();

}  // namespace core::assistant::timed_agents
