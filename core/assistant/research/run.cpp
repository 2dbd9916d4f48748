// One research run: the prompt of the turn and its start in the research folder.
#include <set>

#include "core/assistant/research/research.h"
#include "core/assistant/service/service.h"
#include "core/assistant/writing_style/writing_style.h"
#include "core/recipes/recipes.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::research {

namespace fs = std::filesystem;
namespace service = core::assistant::service;

namespace {

// The researches whose turn is being asked for right now (their record has no marker yet).
std::set<std::string>& starting() {
  static std::set<std::string> ids;
  return ids;
}

// Holds a research in starting() for the life of the object.
class Starting {
 public:
  explicit Starting(std::string rid) : rid_(std::move(rid)) {}
  ~Starting() {
    std::lock_guard lock(record_lock());
    starting().erase(rid_);
  }
  Starting(const Starting&) = delete;
  Starting& operator=(const Starting&) = delete;

 private:
  std::string rid_;
};

}  // namespace

std::string prompt_for(const Json& item) {
  std::string out = "Research this on the web for the user: " + text_of(item.value("topic", Json(""))) + "\n";
  if (auto q = item.find("question"); q != item.end() && sdk::py_truth(*q)) {
    out += "What they want to know: " + text_of(*q) + "\n";
  }
  out += core::recipes::get("research_search_rules");
  auto runs = item.find("runs");
  if (runs != item.end() && runs->is_array() && !runs->empty()) {
    const Json& last = runs->back();
    auto findings = last.is_object() ? last.find("findings") : last.end();
    if (last.is_object() && findings != last.end() && findings->is_array() && !findings->empty()) {
      std::vector<std::string> lines;
      for (const Json& f : *findings) {
        if (lines.size() >= MAX_PROMPT_SOURCES) break;
        lines.push_back("- " + (f.is_object() && f.contains("url") ? text_of(f["url"]) : std::string()));
      }
      out += "\nSources found last time (say what is NEW or CHANGED since then):\n" + py::join("\n", lines) + "\n";
    }
  }
  out += core::recipes::get("research_result_shape");
  out += std::string(core::assistant::writing_style::RULES);
  return out;
}

Json run(const sdk::ModuleContext& ctx, Svc& svc, const std::string& rid, const std::string& reason,
         const std::string& provider, const std::optional<std::string>& model) {
  Json item;
  {
    std::lock_guard lock(record_lock());
    item = _load(ctx, rid);
    // A second turn while the marked one still runs would leave the first without anyone to close it.
    if (auto marked = marked_run(item)) {
      auto live = svc.get(*marked);
      if (live && !live->done) {
        throw py::ValueError("The research " + rid + " is running already; its run " + *marked + " has not ended.");
      }
    }
    if (!starting().insert(rid).second) throw py::ValueError("The research " + rid + " is being started already.");
  }
  Starting held(rid);
  const fs::path folder = _path(ctx, rid);
  std::error_code ec;
  fs::remove(folder / "research.json", ec);
  if (ec) throw py::OSError("The last result of research " + rid + " cannot be removed: " + ec.message());

  service::TurnRequest req;
  req.prompt = prompt_for(item);
  req.provider = provider;
  req.model = model;
  req.module = "code";
  req.project = folder.string();
  req.run_mode = "autonomous";
  req.max_minutes = 20;
  req.budget_usd = 0;
  req.skip_next_card = true;
  req.no_concepts = true;
  req.skip_style_card = true;
  req.skip_model_advice = true;
  req.tools = provider == "claude" ? service::RESEARCH_TOOLS() : Json(nullptr);
  Json result = svc.start_turn(req);
  if (!result.is_object() || result.value("status", Json()) != "running") return result;

  const std::string run_id = text_of(result.value("run_id", Json("")));
  if (auto live = svc.get(run_id); live && live->log && live->log->annotate) {
    live->log->annotate("origin", Json{{"kind", "research"},
                                       {"name", "Research: " + py::cut(text_of(item.value("topic", Json(""))), 60)},
                                       {"research", rid}});
  }
  std::lock_guard lock(record_lock());
  // The record as it stands now: a schedule attached meanwhile stays attached. A research deleted meanwhile is
  // not made again.
  Json now_item;
  try {
    now_item = _load(ctx, rid);
  } catch (const py::FileNotFoundError&) {
    return result;
  }
  now_item["running"] = Json{{"run_id", result["run_id"]}, {"since", local_now(ctx)}, {"reason", reason}};
  _save(ctx, now_item);
  return result;
}

}  // namespace core::assistant::research
