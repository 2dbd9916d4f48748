/*
 * Exposes the readiness functions to the server's module registry under their table names, with
 * keyword arguments and defaults. Arguments that arrive as JSON are converted before the engine
 * runs: an `http` object becomes an HttpGet through getter_of, a `blocks` object becomes Blocks,
 * and the results go back as JSON. asgi_getter turns a canned application into exactly the table
 * form that getter_of reads, so its result can be passed on as `http`. check_data runs when the
 * server starts serving, so a broken table stops it before any route answers.
 */
#include "core/assistant/readiness/readiness.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::assistant::readiness {

// Handed to the module record below as its route provider.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

// A getter given as a value: an object from path to [status, body]; a path it lacks fails as a refused request.
std::optional<HttpGet> getter_of(const Json& http) {
  // Without a table there is no getter, so every http probe evaluates to unknown.
  if (http.is_null()) return std::nullopt;
  if (!http.is_object()) sdk::raise_argument_type("http", "HttpGet", http);
  // The table is captured by value, so the getter stays valid after the caller's argument is gone.
  return HttpGet([table = http](const std::string& path) -> std::pair<int, Json> {
    auto it = table.find(path);
    if (it == table.end()) throw py::OSError("no answer for " + py::repr_str(path));
    // Each answer must be a two-element array whose first item is an integer status; the body may
    // be any JSON.
    if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number_integer()) {
      throw py::ValueError("a malformed answer for " + py::repr_str(path));
    }
    return {(*it)[0].get<int>(), (*it)[1]};
  });
}

std::optional<Blocks> blocks_of(const Json& blocks) {
  // Null means no blocks, so check adds no blocks field; otherwise every value must be a list of
  // strings or the whole argument is rejected.
  if (blocks.is_null()) return std::nullopt;
  if (!blocks.is_object()) sdk::raise_argument_type("blocks", "dict", blocks);
  Blocks out;
  for (const auto& [id, what] : blocks.items()) {
    if (!what.is_array()) sdk::raise_argument_type("blocks", "dict of lists of str", blocks);
    std::vector<std::string> texts;
    for (const auto& t : what) {
      if (!t.is_string()) sdk::raise_argument_type("blocks", "dict of lists of str", blocks);
      texts.push_back(t.get<std::string>());
    }
    out.emplace_back(id, texts);
  }
  return out;
}

Json blocks_json(const Blocks& b) {
  Json out = Json::object();
  // Turns Blocks back into an object keyed by requirement id; a repeated id would keep its last
  // list.
  for (const auto& [id, what] : b) out[id] = what;
  return out;
}

Json probe_call(const sdk::ModuleContext& ctx, const Probe& p, const Json& http) {
  const auto getter = getter_of(http);
  const auto answer = _probe(ctx, p, getter ? &*getter : nullptr);
  // Unknown comes back as JSON null, while true and false come back as themselves.
  return answer ? Json(*answer) : Json(nullptr);
}

std::string evaluate_call(const sdk::ModuleContext& ctx, const Requirement& req, const Json& http) {
  const auto getter = getter_of(http);
  return evaluate(ctx, req, getter ? &*getter : nullptr);
}

Json check_call(const sdk::ModuleContext& ctx, const std::string& module_id,
                const std::optional<std::vector<std::string>>& need_ids, const Json& http,
                const std::vector<std::string>& skip, const std::optional<std::string>& tool,
                const std::optional<std::string>& lang, const Json& blocks) {
  const auto getter = getter_of(http);
  const auto b = blocks_of(blocks);
  // With no table the getter pointer is null, so _probe treats every http probe as unknown.
  return check(ctx, module_id, need_ids, getter ? &*getter : nullptr, skip, tool, lang, b);
}

Json check_screen_call(const sdk::ModuleContext& ctx, const std::string& panel, const Json& http,
                       const std::optional<std::string>& lang, const std::optional<std::string>& screen) {
  const auto getter = getter_of(http);
  return check_screen(ctx, panel, getter ? &*getter : nullptr, lang, screen);
}

Json all_requirements_call(const sdk::ModuleContext& ctx, const Json& http, const std::optional<std::string>& lang) {
  const auto getter = getter_of(http);
  return all_requirements(ctx, getter ? &*getter : nullptr, lang);
}

// Called with a canned application (path -> [status, body text]): the getter over it, as a value that the other
// functions take as `http` (each body parsed as JSON, or kept as text).
Json asgi_getter_call(const Json& app) {
  if (!app.is_object()) sdk::raise_argument_type("app", "dict", app);
  Json out = Json::object();
  for (const auto& [path, answer] : app.items()) {
    // Each answer must be [integer status, body text]; one malformed entry rejects the whole
    // application.
    if (!answer.is_array() || answer.size() != 2 || !answer[0].is_number_integer() || !answer[1].is_string()) {
      throw py::ValueError("the application's answer for " + py::repr_str(path) + " is not [status, body]");
    }
    const std::string body = answer[1].get<std::string>();
    // The lambda answers only this path's pair and is called at once within this loop step, so the
    // body goes through the same parse as a live getter.
    HttpGet get = asgi_getter([&](const std::string&) { return std::make_pair(answer[0].get<int>(), body); });
    auto [status, parsed] = get(path);
    // Stored as [status, parsed body], the shape getter_of accepts, so the result can be passed as
    // `http`.
    out[path] = Json::array({status, parsed});
  }
  return out;
}

Json tool_needs_call(const std::string& module_id, const std::optional<std::string>& path, const std::string& method,
                     const Json& body, bool any_args) {
  return tool_needs(module_id, path, method, body, any_args);
}

Json package_needs_call(const std::string& module) {
  Json out = Json::array();
  // Each ToolNeeds becomes its JSON form through to_json.
  for (const auto& t : _package_needs(module)) out.push_back(Json(t));
  return out;
}

Json tables() {
  Json requirements = Json::object();
  // Each table is exported as an object keyed by its id, with records converted by their to_json;
  // KINDS and _NEGATIONS go out as lists.
  for (const auto& [id, r] : REQUIREMENTS()) requirements[id] = Json(r);
  Json en = Json::object();
  for (const auto& [id, t] : EN()) en[id] = t;
  Json declarations = Json::object();
  for (const auto& [id, m] : DECLARATIONS()) declarations[id] = Json(m);
  Json panels = Json::object();
  for (const auto& [p, m] : PANEL_MODULES()) panels[p] = m;
  Json screens = Json::object();
  for (const auto& [p, s] : SCREEN_NEEDS()) {
    Json m = Json::object();
    for (const auto& [sid, ids] : s) m[sid] = ids;
    screens[p] = m;
  }
  return Json{{"KINDS", KINDS},          {"REQUIREMENTS", requirements}, {"EN", en},
              {"DECLARATIONS", declarations}, {"PANEL_MODULES", panels}, {"SCREEN_NEEDS", screens},
              {"_NEGATIONS", _NEGATIONS()}};
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  sdk::on_serve_check([] { check_data(); });  // a broken table stops the server at start
  return {"core.assistant.readiness",
          {
              def("Requirement.public", [](const Requirement& self, const std::string& state) {
                    return self.public_(state);
                  },
                  arg("self"), arg("state") = "missing"),
              def("_key", &_key, arg("rid"), arg("env"), arg("cfg"), arg("label"), kw_only(),
                  arg("guide") = "apiKeys", arg("optional") = false, arg("why") = nullptr),
              def("_package_needs", &package_needs_call, arg("module")),
              def("declared", &declared, arg("module_id")),
              def("undeclared_modules", &undeclared_modules),
              def("declared_modules", &declared_modules),
              def("localize", &localize, arg("item"), arg("lang")),
              def("screen_needs", &screen_needs, arg("panel"), arg("screen")),
              def("all_needs", [](const std::string& module_id) { return blocks_json(all_needs(module_id)); },
                  arg("module_id")),
              def("_evidence_only", &_evidence_only, arg("name")),
              def("_field", &_field, arg("obj"), arg("dotted")),
              def("_probe", &probe_call, arg("p"), arg("http")),
              def("evaluate", &evaluate_call, arg("req"), arg("http")),
              def("tool_needs", &tool_needs_call, arg("module_id"), kw_only(), arg("path"), arg("method") = "POST",
                  arg("body") = nullptr, arg("any_args") = false),
              def("intent_needs", &intent_needs, arg("module_id"), arg("prompt")),
              def("_only_negated", &_only_negated, arg("word"), arg("folded")),
              def("module_needs", &module_needs, arg("module_id")),
              def("_requirement", &_requirement, arg("rid")),
              def("check", &check_call, arg("module_id"), kw_only(), arg("need_ids") = nullptr,
                  arg("http") = nullptr, arg("skip") = Json::array(), arg("tool") = nullptr, arg("lang") = nullptr,
                  arg("blocks") = nullptr),
              def("_package_size", &_package_size, arg("rid")),
              def("check_screen", &check_screen_call, arg("panel"), kw_only(), arg("http") = nullptr,
                  arg("lang") = nullptr, arg("screen") = nullptr),
              def("all_requirements", &all_requirements_call, kw_only(), arg("http") = nullptr,
                  arg("lang") = nullptr),
              def("asgi_getter", &asgi_getter_call, arg("app")),
              def("tables", &tables),
          },
          routes,
          nullptr};
}

}  // namespace core::assistant::readiness
