// Closing research runs: each finished (or forgotten) run kept in its record, a kept run found by its id, and the
// prompt of a chat turn about a research.
#include <algorithm>
#include <vector>

#include "core/assistant/research/research.h"
#include "core/assistant/service/service.h"
#include "core/recipes/recipes.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::research {

namespace fs = std::filesystem;
using core::assistant::service::LiveRun;

namespace {

// The turn's last text: the newest "result" or "assistant_text" event with a text.
std::string last_text(const std::optional<LiveRun>& live) {
  if (!live || !live->events.is_array()) return "";
  for (auto e = live->events.rbegin(); e != live->events.rend(); ++e) {
    if (!e->is_object()) continue;
    const std::string type = e->value("type", Json("")).is_string() ? (*e)["type"].get<std::string>() : "";
    if (type != "result" && type != "assistant_text") continue;
    auto t = e->find("text");
    if (t != e->end() && t->is_string() && !t->get_ref<const std::string&>().empty()) return t->get<std::string>();
  }
  return "";
}

// What the turn left in research.json, else what it said last, else the sentence that it left nothing.
Json result_of(const fs::path& folder, const std::optional<LiveRun>& live) {
  if (auto text = qov::fs::read_file(folder / "research.json"); text.ok()) {
    try {
      Json r = py::json::loads(*text);
      // A file of another shape counts as no report, as a damaged one does.
      if (r.is_object()) return r;
    } catch (const py::Exception&) {
    }
  }
  const std::string said = last_text(live);
  return Json{{"summary", said.empty() ? std::string(NO_REPORT) : py::cut(said, MAX_FALLBACK_SUMMARY)},
              {"findings", Json::array()},
              {"follow_ups", Json::array()}};
}

Json list_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : Json::array();
}

// The urls of the findings of a kept run.
std::vector<Json> urls_of(const Json& run) {
  std::vector<Json> out;
  for (const Json& f : list_or_empty(run, "findings")) {
    if (f.is_object() && f.contains("url")) out.push_back(f["url"]);
  }
  return out;
}

// Closes the marked run of `item` into its runs and clears the marker.
void close_run(const sdk::ModuleContext& ctx, Json& item, const std::string& run_id, const std::optional<LiveRun>& live) {
  const fs::path folder = _path(ctx, item["id"].get<std::string>());
  const Json result = result_of(folder, live);
  Json& runs = item["runs"];
  const bool had_runs = !runs.empty();
  const std::vector<Json> before = had_runs ? urls_of(runs.back()) : std::vector<Json>{};

  Json findings = Json::array();
  for (const Json& f : list_or_empty(result, "findings")) {
    if (findings.size() >= MAX_FINDINGS) break;
    if (!f.is_object()) continue;
    auto url = f.find("url");
    if (url == f.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) continue;
    findings.push_back(f);
  }
  Json fresh = Json::array();
  if (had_runs) {
    for (const Json& f : findings) {
      if (std::find(before.begin(), before.end(), f["url"]) == before.end()) fresh.push_back(f["url"]);
    }
  }
  Json follow_ups = Json::array();
  for (const Json& f : list_or_empty(result, "follow_ups")) {
    if (follow_ups.size() >= MAX_FOLLOW_UPS) break;
    follow_ups.push_back(text_of(f));
  }
  Json cost = nullptr;
  if (live && live->log && live->log->meta.is_object()) cost = live->log->meta.value("cost_usd", Json());
  const Json& marker = item["running"];
  auto summary = result.find("summary");

  Json kept = Json::object();
  kept["at"] = local_now(ctx);
  kept["run_id"] = run_id;
  kept["summary"] = summary == result.end() ? std::string() : py::cut(text_of(*summary), MAX_SUMMARY);
  kept["findings"] = std::move(findings);
  kept["follow_ups"] = std::move(follow_ups);
  kept["new"] = std::move(fresh);
  kept["cost_usd"] = cost;
  kept["reason"] = marker.value("reason", Json());
  runs.push_back(std::move(kept));
  if (runs.size() > MAX_RUNS) runs.erase(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(runs.size() - MAX_RUNS));
  item["running"] = nullptr;
  _save(ctx, item);
}

}  // namespace

Json collect(const sdk::ModuleContext& ctx, const Svc& svc) {
  Json closed = Json::array();
  for (const fs::path& folder : folders(ctx)) {
    Json item = readable_item(folder);
    if (item.is_null()) continue;
    const auto run_id = marked_run(item);
    if (!run_id) continue;
    std::optional<LiveRun> live = svc.get(*run_id);
    if (live && !live->done) continue;  // its turn is still going
    std::lock_guard lock(record_lock());
    // The record again under the lock: only the run marked now is closed, and only once.
    item = readable_item(folder);
    if (item.is_null() || marked_run(item) != run_id) continue;
    close_run(ctx, item, *run_id, live);
    closed.push_back(item["id"]);
  }
  return closed;
}

Json run_result(const sdk::ModuleContext& ctx, const std::string& run_id) {
  for (const fs::path& folder : folders(ctx)) {
    Json item = readable_item(folder);
    if (item.is_null()) continue;
    for (const Json& r : item["runs"]) {
      if (r.is_object() && r.contains("run_id") && r["run_id"] == run_id) return r;
    }
  }
  return nullptr;
}

Json ask_prompt(const sdk::ModuleContext& ctx, const std::string& rid, const std::string& question) {
  const Json item = _load(ctx, rid);
  const fs::path folder = _path(ctx, rid);
  if (!item.contains("topic")) throw py::KeyError("'topic'");
  const std::string text =
      core::recipes::render("research_ask", Json{{"topic", text_of(item["topic"])}, {"question", question}});
  return Json::array({text, folder.string()});
}

}  // namespace core::assistant::research
