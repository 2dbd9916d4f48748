/*
 * Exposes the chat router to scripts as the module "core.assistant.route", with each def binding a
 * name to a lambda or helper that converts between Json and the router's C++ types. Arguments
 * coming in are checked first: score_rows turns a list of score rows into ModuleScore values, and
 * decide_call checks that entities is a list or null. Results go back as Json: rows_json for
 * scores, row_or_none for the single best entity, and rows_of for every matching entity. The HTTP
 * routes are passed to the module record through routes().
 */
#include "core/assistant/route/route.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::assistant::route {

// Declared here so module() can hand the route list to the module record.
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

std::vector<ModuleScore> score_rows(const Json& rows) {
  // Any bad row raises a TypeError that quotes the whole rows argument, not only the row at fault.
  if (!rows.is_array()) sdk::raise_argument_type("rows", "list", rows);
  std::vector<ModuleScore> out;
  for (const auto& r : rows) {
    if (!r.is_object()) sdk::raise_argument_type("rows", "list of ModuleScore", rows);
    ModuleScore s;
    // Reads a required text field of the row, raising the same argument-type error when the key is
    // absent or not a string.
    auto text = [&](const char* key) {
      auto it = r.find(key);
      if (it == r.end() || !it->is_string()) sdk::raise_argument_type("rows", "list of ModuleScore", rows);
      return it->get<std::string>();
    };
    s.id = text("id");
    s.label = text("label");
    s.icon = text("icon");
    auto sc = r.find("score");
    // An integer score is accepted and read as a double, so 2 becomes 2.0; a boolean or missing
    // score is refused.
    if (sc == r.end() || !sc->is_number() || sc->is_boolean()) {
      sdk::raise_argument_type("rows", "list of ModuleScore", rows);
    }
    s.score = sc->get<double>();
    out.push_back(std::move(s));
  }
  return out;
}

Json rows_json(const std::vector<ModuleScore>& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return out;
}

// find_entity returns null when no row matches, which becomes JSON null for the caller.
Json row_or_none(const Json* row) { return row ? *row : Json(nullptr); }

Json rows_of(const std::vector<const Json*>& rows) {
  Json out = Json::array();
  // Each row is copied into the list in the order find_entities gives, so the best row comes
  // first.
  for (const Json* r : rows) out.push_back(*r);
  return out;
}

Json decide_call(const std::string& prompt, const std::optional<std::string>& context_module,
                 const std::optional<std::string>& project_type, const std::optional<std::string>& forced_module,
                 const Json& entities, sdk::StrictInt max_candidates) {
  // Raising here names the entities argument before decide runs, and leaves null and lists for
  // decide to handle.
  if (!entities.is_null() && !entities.is_array()) sdk::raise_argument_type("entities", "list", entities);
  return decide(prompt, context_module, project_type, forced_module, entities, max_candidates);
}

// The router's constants, for scripts and for the callers that read them by name.
Json constants() {
  // The keys spell the C++ constant names, so a script reads them under the same names.
  return Json{{"DIRECT_MIN_SCORE", DIRECT_MIN_SCORE},
              {"DIRECT_MIN_LEAD", DIRECT_MIN_LEAD},
              {"CONTEXT_BONUS", CONTEXT_BONUS},
              {"PROJECT_TYPE_BONUS", PROJECT_TYPE_BONUS},
              {"ENTITY_BONUS", ENTITY_BONUS},
              {"_ENTITY_MIN_LEN", _ENTITY_MIN_LEN}};
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::kw_only;
  // Besides the functions, the module record carries the HTTP routes and a null last field.
  return {"core.assistant.route",
          {
              def("_norm", [](const std::string& text) { return _norm(text); }, arg("text")),
              def("_tokens", [](const std::string& text) { return _tokens(text); }, arg("text")),
              def("_hit",
                  [](const std::string& keyword, const std::vector<std::string>& tokens,
                     const std::string& folded_text) { return _hit(keyword, tokens, folded_text); },
                  arg("keyword"), arg("tokens"), arg("folded_text")),
              def("_names", [](const Json& ent) { return _names(ent); }, arg("ent")),
              def("_matched_name",
                  [](const Json& ent, const std::string& folded) { return _matched_name(ent, folded); }, arg("ent"),
                  arg("folded")),
              def("find_entity",
                  [](const std::string& prompt, const Json& entities) {
                    return row_or_none(find_entity(prompt, entities));
                  },
                  arg("prompt"), arg("entities") = nullptr),
              def("find_entities",
                  [](const std::string& prompt, const Json& entities) {
                    return rows_of(find_entities(prompt, entities));
                  },
                  arg("prompt"), arg("entities") = nullptr),
              def("score",
                  [](const std::string& prompt, const std::optional<std::string>& context_module,
                     const std::optional<std::string>& project_type, const std::optional<std::string>& entity_module) {
                    return rows_json(score(prompt, context_module, project_type, entity_module));
                  },
                  arg("prompt"), kw_only(), arg("context_module") = nullptr, arg("project_type") = nullptr,
                  arg("entity_module") = nullptr),
              def("named_module", [](const std::string& prompt) { return named_module(prompt); }, arg("prompt")),
              def("_menu",
                  [](const Json& rows, sdk::StrictInt n) { return _menu(score_rows(rows), n); },
                  arg("rows"), arg("n")),
              def("decide", &decide_call, arg("prompt"), kw_only(), arg("context_module") = nullptr,
                  arg("project_type") = nullptr, arg("forced_module") = nullptr, arg("entities") = nullptr,
                  arg("max_candidates") = DEFAULT_MAX_CANDIDATES),
              def("constants", &constants),
          },
          routes,
          nullptr};
}

}  // namespace core::assistant::route
