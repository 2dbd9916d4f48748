// Judging requirements by their probes, the needs of a tool call and of a prompt, the module verdict, the screen
// strips and the Setup Guide's list.
#include <algorithm>
#include <cstdlib>

#include "core/assistant/modules/modules.h"
#include "core/assistant/readiness/readiness.h"
#include "core/assistant/route/route.h"
#include "core/byok/byok.h"
#include "core/get_ready/get_ready.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::readiness {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Appends each id not yet present, so the result keeps first-seen order without duplicates, even
// for ids repeated within `ids`.
void add_once(std::vector<std::string>& out, const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    if (!contains(out, id)) out.push_back(id);
  }
}

std::string env_of(const char* name) {
  // An unset variable reads as the empty string, so callers cannot tell it from one set to empty.
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::vector<std::string> undeclared_modules() {
  std::vector<std::string> out;
  for (const auto& m : core::assistant::modules::MODULES()) {
    if (!declared(m.id())) out.push_back(m.id());
  }
  return out;
}

// ---- probes and states -------------------------------------------------------------------------------------------

Json _field(const Json& obj, const std::string& dotted) {
  // Walks the dotted path one member at a time; a step into a non-object or a missing member gives
  // JSON null, so "data.ready" on {"data":{"ready":true}} gives true and "data.ready.x" gives
  // null.
  const Json* cur = &obj;
  for (const auto& part : py::split(dotted, ".")) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(part);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return *cur;
}

std::vector<std::string> _evidence_only(const std::string& name) {
  // Active only when QOV_EVIDENCE_SERVER is exactly "1"; otherwise every caller gets an empty list
  // and the hide and fake hooks do nothing.
  if (env_of("QOV_EVIDENCE_SERVER") != "1") return {};
  std::vector<std::string> out;
  // Splits the named variable on commas, trims each piece and drops blanks: "a, ,b" gives
  // ["a","b"].
  for (const auto& item : py::split(env_of(name.c_str()), ",")) {
    std::string t = py::strip(item);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

// Answers true, false, or nullopt for "could not tell"; evaluate treats nullopt differently from
// false.
std::optional<bool> _probe(const sdk::ModuleContext& ctx, const Probe& p, const HttpGet* http) {
  if (p.kind == "env") {
    try {
      // An env probe is true when a key resolves to a non-empty value; a throw while resolving
      // counts as unknown.
      return !core::byok::resolve_key(ctx, p.env, p.config_key).empty();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (p.kind == "package") {
    try {
      // A package still being installed counts as present, so an in-progress download does not
      // show as missing.
      if (core::get_ready::package_ready(ctx.runtime_home, p.path)) return true;
      return core::get_ready::in_progress(ctx.runtime_home, p.path);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Any other kind, or an http probe without a usable getter, is unknown rather than false.
  if (p.kind != "http" || http == nullptr || !*http) return std::nullopt;
  std::pair<int, Json> answer;
  try {
    answer = (*http)(p.path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Error statuses say nothing about the field, so 4xx and 5xx answers are unknown.
  if (answer.first >= 400) return std::nullopt;
  const Json value = _field(answer.second, p.field);
  if (p.any_item) {
    // With any_item the probe asks whether the field is a list holding an object whose named
    // member equals the wanted string; a pair of the wrong size or a non-list field is a plain
    // false.
    if (p.any_item->size() != 2 || !value.is_array()) return false;
    const std::string& key = (*p.any_item)[0];
    const std::string& want = (*p.any_item)[1];
    return std::any_of(value.begin(), value.end(), [&](const Json& item) {
      if (!item.is_object()) return false;
      auto it = item.find(key);
      return it != item.end() && it->is_string() && it->get<std::string>() == want;
    });
  }
  // Otherwise the field's truthiness decides, so a missing field (null), 0, "" or [] is false.
  return sdk::py_truth(value);
}

std::string evaluate(const sdk::ModuleContext& ctx, const Requirement& req, const HttpGet* http) {
  // A hidden id reads as missing before any probe runs.
  if (contains(_evidence_only("QOV_READINESS_HIDE"), req.id)) return "missing";
  if (req.probes.empty()) return "missing";
  // One true probe makes it ok; missing needs every probe to answer false; any unknown without a
  // true gives unknown. Answers (false, nullopt) give "unknown", (false, false) "missing",
  // (nullopt, true) "ok".
  bool any_yes = false;
  bool all_no = true;
  for (const auto& p : req.probes) {  // every probe runs, one after another
    const auto answer = _probe(ctx, p, http);
    if (answer && *answer) any_yes = true;
    if (!answer || *answer) all_no = false;
  }
  if (any_yes) return "ok";
  return all_no ? "missing" : "unknown";
}

// ---- needs -------------------------------------------------------------------------------------------------------

std::vector<std::string> tool_needs(const std::string& module_id, const std::optional<std::string>& path,
                                    const std::string& method, const Json& body, bool any_args) {
  // A body that is neither null nor an object is rejected first, even when the module has no
  // declaration.
  if (!body.is_null() && !body.is_object()) sdk::raise_argument_type("body", "dict", body);
  const ModuleNeeds* decl = declaration(module_id);
  if (decl == nullptr || !path || path->empty()) return {};
  // Methods are compared in upper case, so "post" matches a row listing "POST".
  const std::string m = py::upper(method);
  const Json fields = body.is_object() ? body : Json::object();
  std::vector<std::string> out;
  for (const auto& row : decl->tools) {
    if (!contains(row.methods, m)) continue;
    // The row's path pattern is searched, not fully matched, so an unanchored pattern also matches
    // longer paths.
    if (!py::re::search(row.path, *path)) continue;
    // any_args skips the `when` filters and counts every row whose method and path match;
    // otherwise all of a row's `when` entries must hold.
    if (!any_args && !row.when.empty()) {
      bool all = true;
      for (const auto& [key, pattern] : row.when) {
        auto it = fields.find(key);
        // An absent or falsy field is tested as the empty string, others as their lower-cased
        // string form: with {"mode":"Video"} the pattern "^video$" matches.
        const std::string value =
            (it == fields.end() || !sdk::py_truth(*it)) ? std::string() : py::lower(py::str(*it));
        if (!py::re::search(pattern, value)) {
          all = false;
          break;
        }
      }
      if (!all) continue;
    }
    add_once(out, row.needs);
  }
  return out;
}

bool _only_negated(const std::string& word, const std::string& folded) {
  const std::string w = core::assistant::route::_norm(word);
  // True only when the word occurs at least once and every occurrence has a negation from
  // _NEGATIONS in the 14 code points before it; one bare mention returns false at once.
  if (w.empty()) return false;
  bool any = false;
  size_t pos = 0;
  while ((pos = folded.find(w, pos)) != std::string::npos) {
    any = true;
    // The 14 characters (code points) before the mention.
    size_t start = pos;
    // Steps back by whole code points, skipping UTF-8 continuation bytes, so the window never
    // starts inside a character; near the start of the text the window is shorter.
    for (int k = 0; k < 14 && start > 0; ++k) {
      --start;
      while (start > 0 && (static_cast<unsigned char>(folded[start]) & 0xC0) == 0x80) --start;
    }
    const std::string window = folded.substr(start, pos - start);
    const bool negated = std::any_of(_NEGATIONS().begin(), _NEGATIONS().end(),
                                     [&](const std::string& n) { return window.find(n) != std::string::npos; });
    if (!negated) return false;
    // Searching resumes after this mention, so overlapping occurrences are not counted.
    pos += w.size();
  }
  return any;
}

std::vector<std::string> intent_needs(const std::string& module_id, const std::string& prompt) {
  const ModuleNeeds* decl = declaration(module_id);
  if (decl == nullptr || prompt.empty()) return {};
  // The tokens and the normalized prompt are computed once and shared by every word test;
  // _only_negated gets the same normalized text.
  const auto tokens = core::assistant::route::_tokens(prompt);
  const std::string folded = core::assistant::route::_norm(prompt);
  std::vector<std::string> out;
  for (const auto& row : decl->tools) {
    if (row.intent.empty()) continue;
    // A row counts when any intent word is hit and is not only mentioned in negated form; its
    // needs are then merged without duplicates.
    const bool asked = std::any_of(row.intent.begin(), row.intent.end(), [&](const std::string& word) {
      return core::assistant::route::_hit(word, tokens, folded) && !_only_negated(word, folded);
    });
    if (asked) add_once(out, row.needs);
  }
  return out;
}

// ---- the verdict -------------------------------------------------------------------------------------------------

std::vector<std::string> module_needs(const std::string& module_id) {
  std::vector<std::string> out;
  // Starts from the declared module-wide needs, or an empty list for an undeclared module.
  if (const ModuleNeeds* decl = declaration(module_id)) out = decl->needs;
  // Each evidence entry is "module:rid", split at the first colon; entries without a colon or with
  // an empty id are ignored, and a fake id for this module is appended once.
  for (const auto& entry : _evidence_only("QOV_READINESS_FAKE")) {
    const auto colon = entry.find(':');
    if (colon == std::string::npos) continue;
    const std::string module = entry.substr(0, colon);
    const std::string rid = entry.substr(colon + 1);
    if (module == module_id && !rid.empty() && !contains(out, rid)) out.push_back(rid);
  }
  return out;
}

Requirement _requirement(const std::string& rid) {
  // An id outside the catalogue becomes a non-optional setting with no probes, which evaluate
  // reports as missing, so it always lands in check's missing list.
  if (const Requirement* r = find_requirement(rid)) return *r;
  Requirement r;
  r.id = rid;
  r.kind = "setting";
  r.label = "Sahte ön koşul (" + rid + ")";
  r.why = "Kanıt sunucusunun pozitif kontrolü: bildirilmiş ama karşılanmamış bir gereksinim.";
  r.where = "qov://guide/apiKeys";
  r.where_label = "Setup Guide";
  r.guide = "apiKeys";
  return r;
}

Json _package_size(const std::string& rid) {
  try {
    // Drops a leading "package." (8 characters), so "package.x" is looked up as "x".
    const std::string id = rid.starts_with("package.") ? rid.substr(8) : rid;
    if (core::get_ready::find(id) == nullptr) return Json::object();
    const Json row = core::get_ready::package_row(id);
    Json out = Json::object();
    // Any of the four fields absent gives an empty object rather than a partial one, as does any
    // error, so the caller then merges nothing.
    for (const char* key : {"id", "size_text", "download_mb", "minutes"}) {
      if (!row.contains(key)) return Json::object();
    }
    out["package"] = row["id"];
    out["size_text"] = row["size_text"];
    out["download_mb"] = row["download_mb"];
    out["minutes"] = row["minutes"];
    return out;
  } catch (const std::exception&) {
    return Json::object();
  }
}

Json check(const sdk::ModuleContext& ctx, const std::string& module_id,
           const std::optional<std::vector<std::string>>& need_ids, const HttpGet* http,
           const std::vector<std::string>& skip, const std::optional<std::string>& tool,
           const std::optional<std::string>& lang, const std::optional<Blocks>& blocks) {
  // Explicit need_ids replace the module's own list; an empty one checks nothing and gives
  // "ready".
  const std::vector<std::string> ids = need_ids ? *need_ids : module_needs(module_id);
  Json missing = Json::array();
  Json warnings = Json::array();
  Json ok = Json::array();
  for (const auto& id : ids) {
    const Requirement req = _requirement(id);
    const std::string state = evaluate(ctx, req, http);
    // ok goes to ok; a required missing one to missing; an optional missing one named in skip
    // counts as ok; anything else, unknown states and unskipped optional gaps, becomes a warning.
    if (state == "ok") {
      ok.push_back(id);
    } else if (state == "missing" && !req.optional) {
      missing.push_back(req.public_("missing"));
    } else if (state == "missing" && contains(skip, id)) {
      ok.push_back(id);
    } else {
      warnings.push_back(req.public_(state));
    }
  }
  // Any missing item makes the status "missing", else any warning makes it "warning", else
  // "ready".
  const std::string status = !missing.empty() ? "missing" : !warnings.empty() ? "warning" : "ready";
  // Reads kind, state and id from each public object; only missing packages get their size merged,
  // and with blocks given every item gets a blocks list, empty when its id has none.
  auto finish = [&](Json& list) {
    for (auto& item : list) {
      if (item["kind"] == "package" && item["state"] == "missing") {
        const Json size = _package_size(item["id"].get<std::string>());
        for (const auto& [k, v] : size.items()) item[k] = v;
      }
      if (blocks) {
        Json b = Json::array();
        for (const auto& [rid, what] : *blocks) {
          if (rid == item["id"]) {
            b = what;
            break;
          }
        }
        item["blocks"] = b;
      }
    }
    // Localizing runs after the size and blocks fields are added.
    for (auto& item : list) item = localize(item, lang);
  };
  finish(missing);
  finish(warnings);
  Json out = Json::object();
  out["status"] = status;
  out["module"] = module_id;
  out["tool"] = tool ? Json(*tool) : Json(nullptr);
  out["missing"] = missing;
  out["warnings"] = warnings;
  // The ok list holds bare ids, not public objects.
  out["ok"] = ok;
  out["checked"] = ids;
  return out;
}

// ---- strips and the guide ------------------------------------------------------------------------------------------

Blocks all_needs(const std::string& module_id) {
  Blocks out;
  // Finds the entry for an id or appends an empty one, so entries keep first-seen order; each
  // returned reference is used before the next call grows out.
  auto list_of = [&](const std::string& id) -> std::vector<std::string>& {
    for (auto& [rid, what] : out) {
      if (rid == id) return what;
    }
    out.emplace_back(id, std::vector<std::string>{});
    return out.back().second;
  };
  for (const auto& id : module_needs(module_id)) {
    auto& what = list_of(id);
    // Module-wide needs are marked "module" before any tool path.
    if (!contains(what, "module")) what.push_back("module");
  }
  const ModuleNeeds* decl = declaration(module_id);
  if (decl == nullptr) return out;
  for (const auto& row : decl->tools) {
    // The pattern with "^" and "$" taken off both ends, then every backslash removed.
    size_t b = 0;
    // For "^/api/x\.y$" the text kept is "/api/x.y".
    size_t e = row.path.size();
    while (b < e && (row.path[b] == '^' || row.path[b] == '$')) ++b;
    while (e > b && (row.path[e - 1] == '^' || row.path[e - 1] == '$')) --e;
    std::string text = row.path.substr(b, e - b);
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    // One requirement can block "module" and several paths, each listed once.
    for (const auto& id : row.needs) {
      auto& what = list_of(id);
      if (!contains(what, text)) what.push_back(text);
    }
  }
  return out;
}

std::optional<std::vector<std::string>> screen_needs(const std::string& panel,
                                                     const std::optional<std::string>& screen) {
  // nullopt means the panel has no screen table; an engaged but empty list means the screen
  // requires nothing, and check_screen then shows no strip.
  for (const auto& [pid, screens] : SCREEN_NEEDS()) {
    if (pid != panel) continue;
    // An absent screen is looked up as the empty screen id; rows with the same id are
    // concatenated.
    const std::string sid = screen.value_or("");
    std::vector<std::string> out;
    for (const auto& [s, ids] : screens) {
      if (s != sid) continue;
      for (const auto& id : ids) {
        // Optional requirements are left out.
        if (!_requirement(id).optional) out.push_back(id);
      }
    }
    return out;
  }
  return std::nullopt;
}

Json check_screen(const sdk::ModuleContext& ctx, const std::string& panel, const HttpGet* http,
                  const std::optional<std::string>& lang, const std::optional<std::string>& screen) {
  std::optional<std::string> module;
  // The last PANEL_MODULES row naming the panel wins; an unmapped panel gets null.
  for (const auto& [pid, mid] : PANEL_MODULES()) {
    if (pid == panel) module = mid;
  }
  if (!module) return nullptr;
  Blocks blocks = all_needs(*module);
  // With a screen table only its ids are kept, in its order, each with what all_needs says it
  // blocks or ["module"] when all_needs has no entry; without one, every need from all_needs is
  // checked.
  if (const auto ids = screen_needs(panel, screen)) {
    if (ids->empty()) return nullptr;
    Blocks narrowed;
    for (const auto& id : *ids) {
      std::vector<std::string> what = {"module"};
      for (const auto& [rid, w] : blocks) {
        if (rid == id) what = w;
      }
      narrowed.emplace_back(id, what);
    }
    blocks = narrowed;
  }
  Blocks kept;
  std::vector<std::string> need_ids;
  for (const auto& [id, what] : blocks) {
    // Optional requirements are dropped here too, so each remaining gap is a missing item or, when
    // unknown, a warning.
    if (_requirement(id).optional) continue;
    kept.emplace_back(id, what);
    need_ids.push_back(id);
  }
  Json out = check(ctx, *module, need_ids, http, {}, std::nullopt, lang, kept);
  out["panel"] = panel;
  out["screen"] = screen ? Json(*screen) : Json(nullptr);
  return out;
}

Json all_requirements(const sdk::ModuleContext& ctx, const HttpGet* http, const std::optional<std::string>& lang) {
  Json out = Json::array();
  // Every catalogue requirement, in catalogue order, in its public form with its evaluated state.
  for (const auto& [id, req] : REQUIREMENTS()) out.push_back(localize(req.public_(evaluate(ctx, req, http)), lang));
  return out;
}

HttpGet asgi_getter(Transport app) {
  // The status passes through unchanged; a body that fails to parse as JSON is kept as a JSON
  // string, so callers get text instead of an error.
  return [app = std::move(app)](const std::string& path) -> std::pair<int, Json> {
    auto [status, text] = app(path);
    try {
      return {status, py::json::loads(text)};
    } catch (const std::exception&) {
      return {status, Json(text)};
    }
  };
}

}  // namespace core::assistant::readiness
