// The refresh run, its log, its thread and the permission to run here.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/assistant/design_library/design_library.h"
#include "core/assistant/design_library/feed/feed.h"
#include "core/assistant/design_library/update/internal.h"
#include "core/assistant/design_library/update/update.h"
#include "core/feature_status/feature_status.h"
#include "lib/fs.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::design_library::update {

namespace fs = std::filesystem;

namespace {

// The log file keeps only this many records, the oldest dropped first.
constexpr size_t kLogRecords = 20;
// How many of the latest log records status shows as history.
constexpr size_t kHistory = 5;
constexpr const char* kOff = "New examples come from Qov's published feed; writing them on this computer is turned off.";

// One run thread and whether it is still going.
struct Job {
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
  bool alive() {
    std::lock_guard lock(mu);
    return !done;
  }
};

std::mutex g_paths_mu;
std::optional<fs::path> g_log, g_candidates;  // guarded by g_paths_mu

// Because start tests and starts a thread under this lock, and stop_runs holds it while waiting,
// no start can slip in during a stop.
std::mutex g_job_mu;             // held while a start tests and begins the thread, and while runs are stopped
std::shared_ptr<Job> g_job;      // guarded by g_job_mu: the latest run thread, kept after it ends
std::mutex g_stop_mu;
// A stopped source stays stopped, so stop_runs puts a fresh one in place for later runs.
std::stop_source g_stop;         // guarded by g_stop_mu; replaced after the runs were stopped

// The context clock floored to whole seconds in local ISO form. A run uses it as the "at" that
// identifies its log record, and its first ten characters as the "added" date.
std::string local_iso(const sdk::ModuleContext& ctx) {
  const double secs = std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
  return py::fromtimestamp(std::floor(secs)).isoformat("seconds");
}

double seconds(const sdk::ModuleContext& ctx) {
  return std::chrono::duration<double>(ctx.now().time_since_epoch()).count();
}

// Makes the parent folders first; either failure becomes an OSError.
void write_file(const fs::path& path, const std::string& text) {
  if (auto made = qov::fs::make_dirs(path.parent_path()); !made) throw py::OSError(made.error().message());
  if (auto written = qov::fs::write_atomic(path, text); !written) throw py::OSError(written.error().message());
}

// The file of an item or candidate: its id must be a plain name.
fs::path named_file(const fs::path& folder, const Json& id) {
  if (!id.is_string() || !py::re::fullmatch("[a-z0-9-]{1,40}", id.get<std::string>())) {
    throw py::ValueError("bad item id " + py::repr(id));
  }
  return folder / (id.get<std::string>() + ".json");
}

// Adds the running flag and up to the last five log records. For example, with 8 records, indices
// 3 to 7 are kept.
Json record_with(Json last, bool running, const Json& log) {
  last["running"] = running;
  Json history = Json::array();
  for (size_t i = log.size() > kHistory ? log.size() - kHistory : 0; i < log.size(); ++i) history.push_back(log[i]);
  last["history"] = std::move(history);
  return last;
}

bool job_alive() {
  std::lock_guard lock(g_job_mu);
  return g_job && g_job->alive();
}

// Errors of the py layer are described by the sdk; any other std::exception reads as
// "RuntimeError: " plus its message.
std::string error_line(const std::exception& e) {
  if (dynamic_cast<const py::Exception*>(&e) != nullptr) return sdk::describe_error(e);
  return std::string("RuntimeError: ") + e.what();
}

// The thread body. Stopping ends the run without a record, so its last "running" record stays in
// the log. Any other failure appends a "failed" record with a fresh "at"; if even that can't be
// written, a warning is logged.
void go(const sdk::ModuleContext& ctx, int64_t n) {
  try {
    run(ctx, n, nullptr);
  } catch (const Stopping&) {
  } catch (const std::exception& e) {
    try {
      _log(ctx, Json{{"at", local_iso(ctx)}, {"state", "failed"}, {"error", error_line(e)}});
    } catch (const std::exception& again) {
      if (ctx.logger) ctx.logger->warning(std::string("could not log the failed library refresh: ") + again.what());
    }
  }
}

}  // namespace

// Copied under the lock because stop_runs replaces g_stop.
std::stop_token stop_token() {
  std::lock_guard lock(g_stop_mu);
  return g_stop.get_token();
}

void stop_point() {
  if (stop_token().stop_requested()) throw Stopping{};
}

// Overrides the log path; nullopt goes back to updates.json in the local folder.
void set_LOG(std::optional<fs::path> path) {
  std::lock_guard lock(g_paths_mu);
  g_log = std::move(path);
}

void set_CANDIDATES(std::optional<fs::path> path) {
  std::lock_guard lock(g_paths_mu);
  g_candidates = std::move(path);
}

fs::path _logf(const sdk::ModuleContext& ctx) {
  std::lock_guard lock(g_paths_mu);
  return g_log ? *g_log : local_dir(ctx) / "updates.json";
}

fs::path _cand(const sdk::ModuleContext& ctx) {
  std::lock_guard lock(g_paths_mu);
  return g_candidates ? *g_candidates : local_dir(ctx) / "candidates";
}

// A missing or unreadable file, bad JSON or a non-list all read as an empty log.
Json read_log(const sdk::ModuleContext& ctx) {
  auto text = qov::fs::read_file(_logf(ctx));
  if (!text) return Json::array();
  try {
    Json log = py::json::loads(*text);
    return log.is_array() ? log : Json::array();
  } catch (const py::Exception&) {
    return Json::array();
  }
}

// Drops any record with the same "at", appends the entry and keeps the last 20. Because a run
// reuses one "at", each step update replaces that run's record instead of adding one. Entries
// without "at" all match as null and replace each other.
void _log(const sdk::ModuleContext& ctx, const Json& entry) {
  if (!entry.is_object()) sdk::raise_argument_type("entry", "dict", entry);
  const Json at = entry.value("at", Json(nullptr));
  Json kept = Json::array();
  for (const Json& r : read_log(ctx)) {
    const Json other = r.is_object() ? r.value("at", Json(nullptr)) : Json(nullptr);
    if (other != at) kept.push_back(r);
  }
  kept.push_back(entry);
  Json last = Json::array();
  for (size_t i = kept.size() > kLogRecords ? kept.size() - kLogRecords : 0; i < kept.size(); ++i) last.push_back(kept[i]);
  write_file(_logf(ctx), stored_json(last));
}

// Gathers links, picks ideas, then writes and checks each idea. Passing items are stored with
// their verdicts and failures go to the candidates folder. The step shown in the log is updated
// before each stage.
Json run(const sdk::ModuleContext& ctx, const Json& n, const Json& kinds) {
  const int64_t count = whole(n, "n");
  if (!kinds.is_null() && !kinds.is_array()) {
    throw py::TypeError("kinds must be a list or None, not " + sdk::py_type_name(kinds));
  }
  const double t0 = seconds(ctx);
  const std::string at = local_iso(ctx);
  Json rec = {{"at", at}, {"state", "running"}, {"step", "Reading this week's design writing"}};
  _log(ctx, rec);

  const Json links = inspiration(ctx);
  stop_point();
  std::vector<std::string> sources;
  for (const Json& l : links) {
    const std::string from = text_member(l, "from");
    if (std::find(sources.begin(), sources.end(), from) == sources.end()) sources.push_back(from);
  }
  // Sorted so the sources listed in the log don't depend on link order.
  std::sort(sources.begin(), sources.end());  // UTF-8 byte order is code point order
  rec["step"] = "Picking new ideas from " + std::to_string(links.size()) + " links";
  rec["sources"] = sources;
  _log(ctx, rec);

  // An empty kinds list is passed as null, the same as no kinds.
  auto [picks, total] = ideas(ctx, links, count, kinds.is_array() && !kinds.empty() ? kinds : Json(nullptr));
  Json added = Json::array();
  Json failed = Json::array();
  const fs::path items_dir = local_dir(ctx) / "items";
  for (size_t i = 0; i < picks.size(); ++i) {
    // Stops are checked only between items, so a stop waits for the current item's model calls.
    stop_point();
    const Json& idea = picks[i];
    rec["step"] = "Writing and checking " + std::to_string(i + 1) + " of " + std::to_string(picks.size()) + ": " +
                  text_form(member(idea, "name"));
    _log(ctx, rec);
    auto [item, checks, usd] = _write_item(ctx, idea);
    total += usd;
    if (!item.is_null() && call_passed(checks)) {
      // The item's "added" date is the date part of the run's start time.
      item["added"] = py::slice(at, 0, 10);
      const Json& id = member(item, "id");
      write_file(named_file(items_dir, id), stored_json(item));
      const fs::path verified_file = local_dir(ctx) / "verified.json";
      Json verified = Json::object();
      // A missing verified.json starts as {}; an unreadable or non-record file raises and fails
      // the run.
      if (qov::fs::exists(verified_file)) {
        auto text = qov::fs::read_file(verified_file);
        if (!text) throw py::OSError(text.error().message());
        verified = py::json::loads(*text);
        if (!verified.is_object()) throw py::TypeError("verified.json must hold a record");
      }
      verified[id.get<std::string>()] = checks;
      // Verdicts are stored with sorted keys, keyed by item id, replacing any earlier verdict for
      // that id.
      write_file(verified_file, stored_json(verified, false, true));
      // Clears the library's load cache so the next read includes the new item.
      _load_cache_clear();
      added.push_back(Json{{"id", id},
                           {"name", member(item, "name")},
                           {"kind", member(item, "kind")},
                           {"inspired_by", item.value("inspired_by", Json::array())}});
    } else {
      const fs::path candidates = _cand(ctx);
      // The candidates folder is made even when there is no item to write.
      if (auto made = qov::fs::make_dirs(candidates); !made) throw py::OSError(made.error().message());
      if (!item.is_null()) {
        Json candidate = item;
        candidate["checks"] = checks;
        // Stored with its checks and ASCII escapes, named by the idea's id; _write_item set the
        // item's id to the same value.
        write_file(named_file(candidates, member(idea, "id")), stored_json(candidate, true));
      }
      failed.push_back(Json{{"id", member(idea, "id")},
                            {"name", member(idea, "name")},
                            {"why", checks.is_object() ? checks.value("notes", Json(nullptr)) : Json(nullptr)}});
    }
  }
  rec["state"] = "done";
  rec["step"] = "Done";
  rec["added"] = added;
  rec["failed"] = failed;
  // Rounds the cost to 3 decimals and the time to 1 decimal of a minute.
  rec["usd"] = py::round(total, 3);
  rec["minutes"] = py::round((seconds(ctx) - t0) / 60, 1);
  _log(ctx, rec);
  return rec;
}

// The state shown is the last log record (or "never"); "running" comes from the thread, not from
// that record.
Json status(const sdk::ModuleContext& ctx) {
  const Json log = read_log(ctx);
  Json last = log.empty() ? Json{{"state", "never"}} : log.back();
  if (!last.is_object()) last = Json{{"state", "never"}};
  return record_with(std::move(last), job_alive(), log);
}

// Dev tools allow it outright; otherwise the feed setting allow_user_updates must be truthy.
bool allowed(const sdk::ModuleContext& ctx) {
  if (core::feature_status::dev_tools_enabled()) return true;
  return sdk::py_truth(feed::settings(ctx).value("allow_user_updates", Json(false)));
}

// Validates `n` before locking. When runs are not allowed, it answers "off" with the status. When
// a run is alive, it returns that run's status without starting another. It then joins a finished
// thread before replacing g_job.
Json start(const sdk::ModuleContext& ctx, const Json& n) {
  const int64_t count = whole(n, "n");
  std::unique_lock lock(g_job_mu);
  if (!allowed(ctx)) {
    lock.unlock();
    Json answer = status(ctx);
    answer["state"] = "off";
    answer["message"] = kOff;
    return answer;
  }
  if (g_job && g_job->alive()) {
    lock.unlock();
    return status(ctx);
  }
  if (g_job && g_job->thread.joinable()) g_job->thread.join();  // it has finished
  auto job = std::make_shared<Job>();
  // The lambda holds its own shared_ptr to the Job, so setting done stays valid even after g_job
  // is replaced or the thread is detached.
  job->thread = std::thread([job, ctx, count] {
    go(ctx, count);
    std::lock_guard done(job->mu);
    job->done = true;
    job->cv.notify_all();
  });
  g_job = job;
  lock.unlock();
  // Gives the new thread a moment to write its first record before status is read; nothing waits
  // for that record.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return status(ctx);
}

// Asks every run to stop and waits up to `bound` for the latest thread. It joins the thread when
// it finished, detaches it and returns false otherwise, and then installs a fresh stop source.
bool stop_runs(std::chrono::milliseconds bound) {
  std::lock_guard lock(g_job_mu);
  {
    std::lock_guard stop(g_stop_mu);
    g_stop.request_stop();
  }
  bool left = false;
  if (g_job) {
    std::unique_lock job_lock(g_job->mu);
    const bool finished = g_job->cv.wait_for(job_lock, bound, [] { return g_job->done; });
    job_lock.unlock();
    if (finished && g_job->thread.joinable()) g_job->thread.join();
    if (!finished) {
      g_job->thread.detach();
      left = true;
    }
  }
  std::lock_guard stop(g_stop_mu);
  g_stop = std::stop_source();
  return !left;
}

}  // namespace core::assistant::design_library::update
