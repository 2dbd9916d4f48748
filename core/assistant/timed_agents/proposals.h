// core.assistant.timed_agents, the user-facing half: chat sentences read as timetables and the cards proposed for
// them, what a proposed job still lacks, the Agents screen's picture and the report of what lets agents run while
// the app is closed.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/assistant/readiness/readiness.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/json_fwd.h"
#include "lib/py/time.h"

namespace sdk {
struct FunctionDef;
struct Route;
}  // namespace sdk

namespace core::assistant::timed_agents {

// ---- sentences ---------------------------------------------------------------------------------------------------

// One row of the kinds table: folded words found anywhere in a task, the job's name and the module that does it.
struct KindRow {
  std::vector<const char*> words;
  const char* name;
  const char* module;
};
const std::vector<KindRow>& kind_rows();
// The kinds table as data: [{words, name, module}], in the order tried.
const Json& _KINDS();
// The watcher sentences: [{kind, subject, trigger, name, when}], in the order tried.
const Json& _WATCH_INTENTS();
// Every fixed sentence pattern by name (every_n, hourly, weekday, weekend, daily, time, tomorrow, connector, ask).
const std::vector<std::pair<std::string, std::string>>& sentence_patterns();
// The pattern that finds one day word (with "every", "each", "on" or "her" before it and a Turkish ending after).
std::string day_pattern(const std::string& word);

// The timetable a chat sentence asks for and the task left once its timing words are cut out (in the letters typed,
// first one upper case), or nothing. "tomorrow" counts from `now`, a local reading.
std::optional<std::pair<Json, std::string>> parse_when(std::string_view text, const py::DateTime& now);
std::optional<std::pair<Json, std::string>> parse_when(const sdk::ModuleContext& ctx, std::string_view text);
// More than 600 characters or 4 line feeds: a brief for an agent, never a schedule.
bool is_long_brief(std::string_view text);
// A watcher card for a "tell me when ..." sentence, else null.
Json watch_proposal(const sdk::ModuleContext& ctx, std::string_view text);
// The card the chat offers for a sentence: a watcher card, a schedule card, or null.
Json proposal(const sdk::ModuleContext& ctx, std::string_view text);
// Telegram's bot token and chat id are both set (the channels as they stand, not read again).
bool _tg_ready(const sdk::ModuleContext& ctx);

// ---- what a proposed job lacks -----------------------------------------------------------------------------------

// The readiness auditor's verdict on a module's own needs ({status, module, missing, warnings, ...}); tests put in
// their own (an empty function puts back the auditor).
using Auditor = std::function<Json(const sdk::ModuleContext& ctx, const std::string& module,
                                   const readiness::HttpGet* http)>;
void set_auditor(Auditor a);

// One missing connection, in the readiness auditor's public requirement shape. TypeError naming the argument when a
// text argument is not text or `guide` is neither text nor null.
Json _need(const Json& nid, const Json& label, const Json& why, const Json& where, const Json& where_label,
           const Json& optional = false, const Json& kind = "account", const Json& guide = nullptr);
// The connections the job of `spec` (a proposed schedule or watcher) still lacks: the mailbox of an email watcher
// or the missing needs of an agent job's module, then the optional Telegram row when nothing reaches the user
// outside the app. TypeError for a spec that is not an object.
Json needs_for(const sdk::ModuleContext& ctx, const Json& spec, const readiness::HttpGet* http = nullptr);

// ---- the Agents screen -------------------------------------------------------------------------------------------

// What a live run is doing: {tools, now} (the text masked for showing).
Json _activity(const LiveRun& run);
// The first line of the task in a run's prompt file, at most `n` characters; "" when there is none.
std::string _first_line(const std::filesystem::path& path, int64_t n = 160);
// The screen's picture: live turns, recent turns, schedules, templates, the latest alerts. `stopped` holds the
// conversations the user paused.
Json overview(const sdk::ModuleContext& ctx, const SvcPtr& svc, const std::set<std::string>& stopped = {});

// ---- running in the background -----------------------------------------------------------------------------------

// Whether this system is macOS; tests put in their own answer (an empty function puts back uname's).
void set_is_mac(std::function<bool()> is_mac);
// The steps that let agents run with the app closed, each "ok", "warn" or "todo" with its fix; ready when all are ok.
Json background_status(const sdk::ModuleContext& ctx);

// The service the routes and `qov-server call` use: the one set_service put in, else the host's, looked up at each
// use.
SvcPtr host_service(const sdk::ModuleContext& ctx);

// The functions and routes of this half, added to the module's.
std::vector<sdk::FunctionDef> proposal_functions();
std::vector<sdk::Route> proposal_routes(const sdk::ModuleContext& ctx);

}  // namespace core::assistant::timed_agents
