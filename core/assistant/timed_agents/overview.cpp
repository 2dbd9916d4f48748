// The Agents screen's picture: the turns alive in this process, the turns that ended in the last two days (from
// the run log, so also those of earlier processes), the schedules and their templates, the latest alerts, and
// whether schedules run and Telegram is set up. Built afresh on every call; nothing is written.
#include <cmath>
#include <optional>

#include "core/assistant/agents_screen/agents_screen.h"
#include "core/assistant/run_log/run_log.h"
#include "core/assistant/shown_path/shown_path.h"
#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/proposals.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents {

namespace {

using internal::get_or;
using internal::truthy_or;

// 40 run-log records are read, but at most 25 are shown, because records still running or older
// than the limit are dropped. At most 10 alerts are shown.
constexpr size_t kRecentLimit = 25;
constexpr int64_t kRecentRead = 40;
constexpr size_t kNotifications = 10;

// An ISO 8601 moment ("Z" read as UTC) as a local reading: an offset is converted to this machine's zone. Nothing
// for an empty or malformed text.
std::optional<py::DateTime> local_moment(const Json& text) {
  // Non-string or empty text gives nothing.
  if (!text.is_string() || text.get<std::string>().empty()) return std::nullopt;
  try {
    // Every "Z" is replaced before parsing, so a text ending in "Z" parses as UTC.
    py::DateTime t = py::fromisoformat(py::replace(text.get<std::string>(), "Z", "+00:00"));
    // A reading that carries an offset becomes a local reading through its timestamp. One without
    // an offset is kept as already local.
    if (t.utcoffset) t = py::fromtimestamp(t.timestamp());
    return t;
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}

double unix_now(const sdk::ModuleContext& ctx) {
  // Whole microseconds since the epoch, turned into seconds as a double.
  return std::chrono::duration_cast<std::chrono::microseconds>(ctx.now().time_since_epoch()).count() / 1e6;
}

// Gives the first event of the type, else an empty object, so lookups on the result fall back to
// their defaults.
Json first_of_type(const Json& events, const char* type) {
  if (events.is_array()) {
    for (const Json& e : events) {
      if (e.is_object() && e.value("type", Json(nullptr)) == type) return e;
    }
  }
  return Json::object();
}

// Copies of what the runner keeps for the live rows, taken under its lock.
struct Kept {
  Json origin = Json::object();
  Json queued = Json::object();
  Json notifications = Json::array();
};

// Copies are taken while holding the runner's mutex, so the rows can then be built without holding
// it. Only the first 10 alerts, in stored order, are copied.
Kept kept_state() {
  RunState& st = run_state();
  std::lock_guard<std::mutex> lock(st.mu);
  Kept k;
  k.origin = st._origin;
  k.queued = st._queued;
  for (const Json& n : st._notifications) {
    if (k.notifications.size() >= kNotifications) break;
    k.notifications.push_back(n);
  }
  return k;
}

Json queued_texts(const Json& entries) {
  Json out = Json::array();
  if (!entries.is_array()) return out;
  // Queued entries may be objects carrying "text" or plain values. Plain values are shown as they
  // are.
  for (const Json& q : entries) out.push_back(q.is_object() ? q.value("text", Json(nullptr)) : q);
  return out;
}

Json live_row(const sdk::ModuleContext& ctx, const LiveRun& r, const Kept& kept, const std::set<std::string>& stopped) {
  const Json start = first_of_type(r.events, "run_started");
  const Json meta = r.log && r.log->meta.is_object() ? r.log->meta : Json::object();
  const auto started = local_moment(get_or(meta, "started_at", ""));
  // Elapsed time is 0 when the log has no readable start time.
  const double elapsed = started ? unix_now(ctx) - started->timestamp() : 0.0;

  // The origin comes first from what the runner kept for this run id, then from the log's meta,
  // and lastly defaults to a chat origin.
  Json origin = truthy_or(kept.origin, r.run_id.c_str(), nullptr);
  if (origin.is_null()) origin = truthy_or(meta, "origin", Json{{"kind", "chat"}});
  const Json run_mode = get_or(start, "run_mode", nullptr);
  int64_t requests = 0;
  int64_t resolved = 0;
  for (const Json& e : r.events) {
    const Json type = get_or(e, "type", nullptr);
    if (type == "approval_request") ++requests;
    if (type == "approval_resolved") ++resolved;
  }

  Json row = Json::object();
  row["run_id"] = r.run_id;
  row["session_id"] = r.session_id;
  // The service's module name wins over the one named by the run_started event.
  row["module"] = !r.module.empty() ? Json(r.module) : truthy_or(start, "module", "");
  row["module_label"] = get_or(start, "module_label", "");
  row["model"] = get_or(start, "model", nullptr);
  row["provider"] = get_or(start, "provider", nullptr);
  // The mode is taken only from a truthy run_mode object.
  row["run_mode"] = sdk::py_truth(run_mode) ? get_or(run_mode, "mode", nullptr) : Json(nullptr);
  row["task"] = r.log ? _first_line(r.log->dir / "prompt.md") : std::string();
  row["vertical"] = r.vertical;
  // Truncated toward zero, so 12.9 seconds shows as 12.
  row["elapsed_s"] = static_cast<int64_t>(std::trunc(elapsed));
  row["origin"] = std::move(origin);
  row["paused"] = stopped.count(r.session_id) > 0;
  row["queued"] = queued_texts(get_or(kept.queued, r.run_id.c_str(), Json::array()));
  // The count of approvals still pending: for example, 3 requests with 2 resolved gives 1.
  row["approvals"] = requests - resolved;
  const Json activity = _activity(r);
  row["tools"] = activity["tools"];
  row["now"] = activity["now"];
  return row;
}

// The prompt file of a run named by a run-log record; nothing for an id that is not one plain folder name.
std::optional<std::filesystem::path> prompt_of(const sdk::ModuleContext& ctx, const Json& run_id) {
  if (!run_id.is_string()) return std::nullopt;
  try {
    // run_log::_dir raises ValueError for an id that is not a plain folder name, which is caught
    // below and gives nothing.
    return core::assistant::run_log::_dir(ctx, run_id.get<std::string>()) / "prompt.md";
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}

Json recent_row(const sdk::ModuleContext& ctx, const Json& rec) {
  Json row = Json::object();
  row["run_id"] = get_or(rec, "run_id", nullptr);
  for (const char* key : {"module", "status", "ended_at", "duration_s"}) row[key] = get_or(rec, key, nullptr);
  const Json billing = get_or(rec, "billing", nullptr);
  // Runs billed to a plan show no dollar cost.
  row["cost_usd"] = billing == "plan" ? Json(nullptr) : get_or(rec, "cost_usd", nullptr);
  row["cost_line"] = get_or(rec, "cost_line", nullptr);
  row["billing"] = billing;
  const auto prompt = prompt_of(ctx, row["run_id"]);
  row["task"] = prompt ? _first_line(*prompt) : std::string();
  row["origin"] = truthy_or(rec, "origin", Json{{"kind", "chat"}});
  row["cwd"] = get_or(rec, "cwd", nullptr);
  const Json card = get_or(rec, "result_card", nullptr);
  row["result_title"] = sdk::py_truth(card) ? get_or(card, "title", nullptr) : Json(nullptr);
  return row;
}

}  // namespace

// Counts every tool_use and tracks the latest event of the four types that describe activity. The
// text describes only that latest event.
Json _activity(const LiveRun& run) {
  int64_t tools = 0;
  const Json* last = nullptr;
  if (run.events.is_array()) {
    for (const Json& e : run.events) {
      const Json type = get_or(e, "type", nullptr);
      if (type == "tool_use") ++tools;
      if (type == "tool_use" || type == "assistant_text" || type == "delivery_started" || type == "deploy_started") {
        last = &e;
      }
    }
  }
  std::string text;
  if (last != nullptr) {
    const Json type = (*last)["type"];
    if (type == "tool_use") {
      const Json input = truthy_or(*last, "input", Json::object());
      Json arg = "";
      // Takes the first truthy value among these keys, in this order, as the tool's argument.
      for (const char* key : {"command", "file_path", "pattern", "description"}) {
        const Json v = get_or(input, key, nullptr);
        if (sdk::py_truth(v)) {
          arg = v;
          break;
        }
      }
      const Json name = truthy_or(*last, "name", "tool");
      // The argument is cut to 120 characters, for example "Bash: " followed by the start of the
      // command.
      text = py::str(name) + ": " + py::slice(py::str(arg), 0, 120);
    } else if (type == "assistant_text") {
      const Json t = truthy_or(*last, "text", "");
      // Stripped, with line feeds turned into spaces, then cut to 140 characters.
      text = py::slice(py::replace(py::strip(py::str(t)), "\n", " "), 0, 140);
    } else if (type == "delivery_started") {
      text = "Qov is building and filming the product";
    } else {
      text = "deploying";
    }
  }
  // The text is masked by shown_path::mask before it is shown.
  return Json{{"tools", tools}, {"now", core::assistant::shown_path::mask(text)}};
}

std::string _first_line(const std::filesystem::path& path, int64_t n) {
  std::error_code ec;
  // A directory gives "", as does a file that cannot be read.
  if (std::filesystem::is_directory(path, ec)) return "";
  auto raw = qov::fs::read_file(path);
  if (!raw.ok()) return "";
  std::string text = py::decode_utf8(*raw, py::Errors::Replace);
  // The cut at "\n\n---\n" comes first, then the cut at "BUILD BRIEF", so only text before both
  // can be returned.
  if (const auto cut = text.find("\n\n---\n"); cut != std::string::npos) text.resize(cut);
  if (const auto brief = text.find("BUILD BRIEF"); brief != std::string::npos) text.resize(brief);
  for (const std::string& line : py::splitlines(text)) {
    // Spaces, "#", "-" and "*" are stripped from both ends, so "## Fix login" gives "Fix login".
    // Lines left empty, and the outputs note, are skipped.
    const std::string s = py::strip(line, " #-*");
    if (s.empty() || py::startswith(s, "(This turn's outputs")) continue;
    return py::slice(s, 0, n);
  }
  return "";
}

Json overview(const sdk::ModuleContext& ctx, const SvcPtr& svc, const std::set<std::string>& stopped) {
  const Kept kept = kept_state();
  Json live = Json::array();
  for (const LiveRun& r : svc->runs()) {
    // Runs the service reports as done are left out of the live list.
    if (!r.done) live.push_back(live_row(ctx, r, kept, stopped));
  }

  // Two days and three hours back, 2*86400 + 3*3600 = 183600 seconds, from the local time now.
  const py::DateTime limit = local_now(ctx).plus_seconds(-(2 * 86400.0 + 3 * 3600.0));
  Json recent = Json::array();
  for (const Json& rec : core::assistant::run_log::list_runs(ctx, kRecentRead)) {
    if (get_or(rec, "status", nullptr) == "running") continue;
    const auto ended = local_moment(get_or(rec, "ended_at", ""));
    // A record whose end time is missing or unreadable is kept, not dropped.
    if (ended && *ended < limit) continue;
    recent.push_back(recent_row(ctx, rec));
  }
  // The cut to 25 comes after filtering, so the shown rows are the first 25 that passed.
  if (recent.size() > kRecentLimit) recent.erase(recent.begin() + kRecentLimit, recent.end());

  // Both lists go through agents_screen::dress before they are put into the answer.
  core::assistant::agents_screen::dress(live, recent);

  Json out = Json::object();
  out["scheduler_on"] = running();
  out["running"] = std::move(live);
  out["scheduled"] = list_schedules(ctx);
  out["recent"] = std::move(recent);
  out["templates"] = TEMPLATES();
  out["notifications"] = kept.notifications;
  out["telegram"] = _tg_ready(ctx);
  out["now"] = local_now(ctx).isoformat("seconds");
  return out;
}

}  // namespace core::assistant::timed_agents
