/*
 * Keeps the schedule list in the shared store: it builds new records with their defaults, a
 * watcher config and, for research tasks, a linked research, and it patches and deletes records
 * and records runs and watcher state on them. Every change to the list is made inside a `_locked`
 * callback, which receives the box and sets `dirty` only when something changed. `create` and
 * `delete_schedule` call the watchers and research modules only before or after their `_locked`
 * call, never inside it. The runner calls `_note_run` and `_save_state` as runs start and end, and
 * calls `update` when an `ask` answer picks a module. `_kind` guesses a display name and a module
 * from a task's words.
 */
#include <array>

#include "core/assistant/timed_agents/internal.h"
#include "core/assistant/timed_agents/proposals.h"
#include "core/assistant/timed_agents/timed_agents.h"
#include "lib/fs.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents {

namespace {

using namespace internal;

constexpr const char* kWatchers = "core.assistant.watchers";
constexpr const char* kResearch = "core.assistant.research";

// Schedule ids are matched as text, so a non-text id fails here before any lock is taken.
std::string sid_of(const Json& sid) { return text_of(sid, "a schedule id"); }

// Ten lowercase hex characters from five random bytes, high nibble first; a byte 0xA7 becomes
// "a7".
std::string new_id() {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : qov::fs::random_bytes(5)) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The watcher kinds the watchers module knows.
bool known_watcher(const Json& kind) {
  // `KINDS` may answer a list or an object: a list is matched by its values, and an object by its
  // keys when the kind is text.
  const Json kinds = sdk::import_function(kWatchers, "KINDS")(sdk::Args{});
  for (const Json& k : kinds) {
    if (k == kind) return true;
  }
  if (kinds.is_object()) return kind.is_string() && kinds.contains(kind.get<std::string>());
  return false;
}

// The research id of what the research module's `create` returned.
std::string research_id_of(const Json& made) {
  // Accepts either a bare id string or an object whose `id` is a string; anything else throws
  // RuntimeError.
  if (made.is_string()) return made.get<std::string>();
  if (made.is_object() && made.contains("id") && made["id"].is_string()) return made["id"].get<std::string>();
  throw py::RuntimeError("the research module made no research id");
}

// Links the research to the schedule; `delete_schedule` unlinks by passing null as the schedule.
void attach(const std::string& research_id, const Json& schedule_id) {
  sdk::Args args;
  args.positional = Json::array({research_id, schedule_id});
  sdk::import_function(kResearch, "attach_schedule")(args);
}

}  // namespace

// Rows are tried in order and the first word found wins, so a task naming both a review and a site
// becomes "Reviews digest". Each row gives a display name and a module.
const std::vector<KindRow>& kind_rows() {
  static const std::vector<KindRow> rows = {
      {{"review", "yorum", "rating"}, "Reviews digest", "store"},
      {{"competitor", "rakip", "research", "arastir"}, "Research", "code"},
      {{"post", "social", "instagram", "tiktok", "gonderi"}, "Social posts", "growth"},
      {{"sign-up", "signup", "numbers", "analytics", "sales", "revenue", "satis", "kayit"}, "Numbers", "analytics"},
      {{"newsletter", "bulten", "e-posta"}, "Newsletter", "retention"},
      {{"site", ".app", ".com", "up ", "down", "broken", "link"}, "Site check", "web"},
  };
  return rows;
}

// Lower-cases the text, maps the dotless ı to i and strips accents, so task words compare against
// the plain ASCII row words.
std::string _fold(std::string_view s) { return py::strip_accents(py::replace(py::lower(s), "ı", "i")); }

// Row words are matched as substrings of the folded task, so "download" hits "down" and "setup
// now" hits "up ".
std::pair<std::string, std::string> _kind(std::string_view task) {
  const std::string folded = _fold(task);
  for (const KindRow& row : kind_rows()) {
    for (const char* w : row.words) {
      if (folded.find(w) != std::string::npos) return {row.name, row.module};
    }
  }
  // With no row matched, the name comes from the first four words of the original task, dropping
  // any word with a dot (such as an address). For example "Tidy the inbox folder, then stop" gives
  // "Tidy the inbox folder" once the trailing comma goes; an empty result becomes "Scheduled job"
  // and the module "code".
  std::vector<std::string> kept;
  const auto words = py::split(task);
  for (size_t i = 0; i < words.size() && i < 4; ++i) {
    if (words[i].find('.') == std::string::npos) kept.push_back(words[i]);
  }
  std::string name = py::rstrip(py::join(" ", kept), ",.:");
  if (name.empty()) name = "Scheduled job";
  return {name, "code"};
}

std::string _short_name(std::string_view task) { return _kind(task).first; }

Json create(const sdk::ModuleContext& ctx, const Json& spec) {
  if (!spec.is_object()) throw py::TypeError("a schedule spec must be an object, not " + sdk::py_type_name(spec));
  Json rec = Json::object();
  rec["id"] = new_id();
  const Json raw_task = truthy_or(spec, "task", "");
  const std::string task = py::strip(text_of(raw_task, "task"));
  // The default name is the first 48 code points of the unstripped task, stripped afterwards; an
  // empty name is stored as "Agent".
  const Json raw_name = truthy_or(spec, "name", Json(py::slice(text_of(raw_task, "task"), 0, 48)));
  std::string name = py::strip(text_of(raw_name, "name"));
  rec["name"] = name.empty() ? "Agent" : name;
  rec["task"] = task;
  // Falsy or missing `when`, `provider` and `task` take defaults; the others use `get_or`, so an
  // explicit null or false stays as given.
  rec["when"] = truthy_or(spec, "when", Json{{"kind", "daily"}, {"time", "09:00"}});
  rec["enabled"] = get_or(spec, "enabled", true);
  rec["module"] = get_or(spec, "module", nullptr);
  rec["provider"] = truthy_or(spec, "provider", "claude");
  rec["model"] = get_or(spec, "model", nullptr);
  rec["budget_usd"] = get_or(spec, "budget_usd", 1.0);
  rec["max_minutes"] = get_or(spec, "max_minutes", 20);
  rec["project"] = get_or(spec, "project", nullptr);
  rec["notify"] = get_or(spec, "notify", "when_needed");
  rec["created_at"] = local_now(ctx).isoformat("seconds");
  rec["history"] = Json::array();
  rec["last"] = nullptr;

  const Json watch = truthy_or(spec, "watch", nullptr);
  if (!watch.is_null()) {
    if (!watch.is_object()) throw py::TypeError("watch must be an object, not " + sdk::py_type_name(watch));
    const Json kind = get_or(watch, "kind", nullptr);
    // The kind is checked before the task is checked, so an unknown watcher is reported even when
    // the task is empty.
    if (!known_watcher(kind)) throw py::ValueError("unknown watcher " + py::repr(kind));
    Json copy = watch;
    sdk::Args args;
    args.positional = Json::array({kind, task});
    // The config read from the task text comes first, and the spec's own config keys overwrite it;
    // the merged config replaces the one the spec carried.
    Json config = sdk::import_function(kWatchers, "config_from_text")(args);
    if (!config.is_object()) config = Json::object();
    const Json own = get_or(watch, "config", Json::object());
    if (own.is_object()) {
      for (auto it = own.begin(); it != own.end(); ++it) config[it.key()] = it.value();
    }
    copy["config"] = std::move(config);
    rec["watch"] = std::move(copy);
    rec["state"] = Json::object();
  }
  if (task.empty()) throw py::ValueError("a schedule needs a task");

  // The first due moment is worked out before a research is made, so an unreadable `when` leaves none behind.
  const Json next = next_run_stamp(ctx, rec["when"]);

  Json r = get_or(spec, "research", nullptr);
  const Json& module = rec["module"];
  // A research is made automatically only for a non-watcher schedule whose module is unset or
  // "code" and whose task `_kind` names "Research".
  if (r.is_null() && !rec.contains("watch") && (module.is_null() || module == "code") &&
      _kind(task).first == "Research") {
    r = Json::object();
  }
  if (!r.is_null()) {
    if (!r.is_object()) throw py::TypeError("research must be an object, not " + sdk::py_type_name(r));
    std::string rid;
    // An existing research id is reused; otherwise the research module creates one from the task.
    // In both cases the schedule's module is forced to "code".
    if (const Json id = truthy_or(r, "id", nullptr); !id.is_null()) {
      rid = text_of(id, "a research id");
    } else {
      sdk::Args args;
      args.positional = Json::array({task});
      rid = research_id_of(sdk::import_function(kResearch, "create")(args));
    }
    rec["research"] = Json{{"id", rid}};
    rec["module"] = "code";
  }
  rec["next_run"] = next;

  _locked(ctx, [&](Box& box) {
    box.data["schedules"].push_back(rec);
    box.dirty = true;
  });
  // The link is made after the record is stored and outside the lock. If it throws, the schedule
  // stays saved and the error reaches the caller.
  if (rec.contains("research")) attach(rec["research"]["id"].get<std::string>(), rec["id"]);
  return _public(ctx, rec);
}

Json update(const sdk::ModuleContext& ctx, const Json& sid, const Json& patch) {
  const std::string id = sid_of(sid);
  if (!patch.is_object()) throw py::TypeError("a patch must be an object, not " + sdk::py_type_name(patch));
  Json found = nullptr;
  _locked(ctx, [&](Box& box) {
    for (Json& s : box.data["schedules"]) {
      // Only the first schedule with the id is patched, and only keys listed in FIELDS are copied
      // from the patch; other keys are ignored.
      if (!s.is_object() || s.value("id", Json(nullptr)) != id) continue;
      for (const char* field : FIELDS) {
        if (patch.contains(field)) s[field] = patch[field];
      }
      // Changing `when` or enabling the schedule recomputes `next_run`; disabling it leaves the
      // old stamp in place.
      if (patch.contains("when") || (patch.contains("enabled") && sdk::py_truth(patch["enabled"]))) {
        s["next_run"] = next_run_stamp(ctx, truthy_or(s, "when", Json::object()));
      }
      box.dirty = true;
      found = s;
      return;
    }
  });
  // Null means no schedule had that id.
  if (found.is_null()) return nullptr;
  return _public(ctx, found);
}

bool delete_schedule(const sdk::ModuleContext& ctx, const Json& sid) {
  const std::string id = sid_of(sid);
  std::vector<Json> removed;
  // Every record with the id is removed, including duplicates, and the list is rewritten only when
  // something matched.
  _locked(ctx, [&](Box& box) {
    Json kept = Json::array();
    for (const Json& s : box.data["schedules"]) {
      if (s.is_object() && s.value("id", Json(nullptr)) == id) {
        removed.push_back(s);
      } else {
        kept.push_back(s);
      }
    }
    if (removed.empty()) return;
    box.data["schedules"] = std::move(kept);
    box.dirty = true;
  });
  for (const Json& s : removed) {
    const Json link = get_or(s, "research", nullptr);
    if (!link.is_object() || !link.contains("id")) continue;
    // Unlinking failures of these two kinds are ignored, so the delete still reports success;
    // other exceptions propagate after the store has already dropped the record.
    try {
      sdk::Args args;
      args.positional = Json::array({link["id"], nullptr});
      sdk::import_function(kResearch, "attach_schedule")(args);
    } catch (const py::OSError&) {
    } catch (const py::ValueError&) {
    }
  }
  return !removed.empty();
}

void _note_run(const sdk::ModuleContext& ctx, const Json& sid, const Json& entry) {
  const std::string id = sid_of(sid);
  if (!entry.is_object()) throw py::TypeError("a run entry must be an object, not " + sdk::py_type_name(entry));
  const Json run_id = get_or(entry, "run_id", nullptr);
  // Every schedule record with the id is updated, not just the first.
  _locked(ctx, [&](Box& box) {
    for (Json& s : box.data["schedules"]) {
      if (!s.is_object() || s.value("id", Json(nullptr)) != id) continue;
      const Json history = truthy_or(s, "history", Json::array());
      Json rest = Json::array();
      Json merged = Json::object();
      bool seen = false;
      // Earlier history entries with the same run_id collapse into the first one found. The new
      // entry's keys are laid over it, and the result goes to the front, so a run's "running"
      // entry is later completed by its ending entry.
      for (const Json& h : history) {
        if (get_or(h, "run_id", nullptr) == run_id) {
          if (!seen) merged = h;
          seen = true;
        } else {
          rest.push_back(h);
        }
      }
      for (auto it = entry.begin(); it != entry.end(); ++it) merged[it.key()] = it.value();
      Json out = Json::array({merged});
      for (const Json& h : rest) {
        // History keeps the merged entry plus at most 19 older ones, 20 in all, newest first;
        // `last` always mirrors the front entry.
        if (out.size() >= 20) break;
        out.push_back(h);
      }
      s["history"] = std::move(out);
      s["last"] = merged;
      box.dirty = true;
    }
  });
}

void _save_state(const sdk::ModuleContext& ctx, const Json& sid, const Json& state) {
  const std::string id = sid_of(sid);
  _locked(ctx, [&](Box& box) {
    for (Json& s : box.data["schedules"]) {
      if (!s.is_object() || s.value("id", Json(nullptr)) != id) continue;
      // The watcher's state replaces the stored one wholesale; keys are not merged.
      s["state"] = state;
      box.dirty = true;
    }
  });
}

}  // namespace core::assistant::timed_agents
