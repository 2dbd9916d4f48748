/*
 * Registers the crew_plan functions as one sdk module, so a caller working in JSON can reach every
 * table and step. Each def turns JSON arguments into typed ones: cards go through from_public,
 * roles through plan_role_from_json, environments through environment_from_json, and a skills
 * object becomes a SkillsFor closure. A card keeps no state between calls; each call rebuilds the
 * plan from the record it is given and, where it returns a plan, returns public_() of the result.
 * Constants and tables are exposed as functions that take no arguments.
 */
#include "core/assistant/crew_plan/crew_plan.h"
#include "sdk/module.h"
#include "sdk/registry.h"

namespace core::assistant::crew_plan {

// The route list handed to the module record built at the end of module().
std::vector<sdk::Route> routes(const sdk::ModuleContext& ctx);

namespace {

// A card argument: the card record, read as from_public reads it.
CrewPlan plan_arg(const Json& v, const std::string& name) {
  // Checking the type first means a list, string or number is reported as a wrong argument type,
  // naming the parameter and "CrewPlan".
  if (!v.is_object()) sdk::raise_argument_type(name, "CrewPlan", v);
  return from_public(v);
}

PlanRole role_arg(const Json& v, const std::string& name) {
  if (!v.is_object()) sdk::raise_argument_type(name, "PlanRole", v);
  return plan_role_from_json(v);
}

// Every element goes through role_arg under the list's own name, so the first bad element raises
// and the order of the roles is kept.
std::vector<PlanRole> roles_arg(const Json& v, const std::string& name) {
  if (!v.is_array()) sdk::raise_argument_type(name, "list", v);
  std::vector<PlanRole> out;
  for (const auto& r : v) out.push_back(role_arg(r, name));
  return out;
}

// The skills function given as a value: an object from role key to that role's skills (a role it lacks has none);
// null gives none for every role.
SkillsFor skills_arg(const Json& v) {
  // Null gives an empty function. annotate fills skills only when the function is set, so no role
  // gets default skills.
  if (v.is_null()) return {};
  if (!v.is_object()) sdk::raise_argument_type("skills_for", "dict", v);
  // Every value is checked up front, so a bad table fails at call time rather than when some role
  // is looked up; for example {"coder": 5} raises at once.
  for (const auto& [key, skills] : v.items()) {
    if (!skills.is_array()) sdk::raise_argument_type("skills_for", "dict of lists", v);
  }
  // The closure holds its own copy of the table. A role key the table lacks gets an empty list:
  // with {"coder": [...]}, "lead" gets no skills.
  return [table = v](const std::string& key) {
    std::vector<Json> out;
    if (auto it = table.find(key); it != table.end()) out.assign(it->begin(), it->end());
    return out;
  };
}

std::optional<int64_t> seq_arg(const Json& v) {
  if (v.is_null()) return std::nullopt;
  // Null means no project; any other non-number raises, and a number is converted by
  // sdk::truncated_int_argument.
  if (!v.is_number() || v.is_boolean()) sdk::raise_argument_type("project_seq", "int", v);
  return sdk::truncated_int_argument(v, "project_seq");
}

Json roles_json(const std::vector<PlanRole>& roles) { return Json(roles); }

// Only the ten fixed rows, keyed by model key; "<provider>/<model id>" keys are resolved on
// look-up, so they never appear here.
Json models_json() {
  Json out = Json::object();
  for (const auto& m : MODELS().values()) out[m.key] = Json(m);
  return out;
}

// Pairs become two-element arrays in table order; an object would lose that order.
Json pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json out = Json::array();
  for (const auto& [a, b] : pairs) out.push_back(Json::array({a, b}));
  return out;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  // Names such as "MODELS.__getitem__" stand for the Models methods, so callers index, get and
  // test membership by name.
  std::vector<sdk::FunctionDef> f = {
      // Vocabulary.
      def("ROLES", [] { return Json(ROLES()); }),
      def("BY_KEY",
          [] {
            // BY_KEY is exposed as the whole key-to-role table instead of a look-up function.
            Json out = Json::object();
            for (const auto& r : ROLES()) out[r.key] = Json(r);
            return out;
          }),
      def("CARD_ROLES", [] { return CARD_ROLES(); }),
      def("NOT_STAFFABLE", [] { return NOT_STAFFABLE(); }),
      def("COMPAT_ROLES", [] { return COMPAT_ROLES(); }),
      def("DEFAULT_SCHEDULE", [] { return std::string(DEFAULT_SCHEDULE); }),
      def("MODELS", [] { return models_json(); }),
      def("MODEL_NAMES", [] { return pairs_json(MODEL_NAMES()); }),
      def("_NAMED_FORMS", [] { return Json::array({_NAMED_FORMS().first, _NAMED_FORMS().second}); }),
      def("_TURKISH", [] { return std::string(_TURKISH); }),
      def("TEAM_INTENT", [] { return TEAM_INTENT(); }),
      def("IMAGE_WANTS", [] { return IMAGE_WANTS(); }),
      def("RESEARCH_WANTS", [] { return RESEARCH_WANTS(); }),
      def("CODE_WANTS", [] { return CODE_WANTS(); }),
      def("_GENERIC_NAMES", [] { return _GENERIC_NAMES(); }),
      def("LINK_KINDS", [] { return Json::array({LINK_KINDS().first, LINK_KINDS().second}); }),
      def("_LINKS_MAX", [] { return _LINKS_MAX; }),
      def("_SAVED_MAX", [] { return _SAVED_MAX; }),
      def("_HANDS", [] { return pairs_json(_HANDS()); }),
      def("TEMPLATES", [] { return TEMPLATES(); }),
      def("_m", &_m, arg("key"), arg("model") = nullptr, arg("modules") = nullptr, arg("extra") = Json::object()),
      // Model keys.
      def("MODELS.__getitem__", [](const std::string& key) { return MODELS().at(key); }, arg("key")),
      def("MODELS.get",
          [](const std::string& key, const Json& dflt) {
            // A key that is neither a fixed row nor a resolvable provider key returns the caller's
            // default, null unless one is given.
            auto m = MODELS().get(key);
            return m ? Json(*m) : dflt;
          },
          arg("key"), arg("default") = nullptr),
      def("MODELS.__contains__", [](const std::string& key) { return MODELS().contains(key); }, arg("key")),
      def("_compat", [](const std::string& key) { return Models::_compat(key); }, arg("key")),
      def("_codex_default", &_codex_default),
      def("named_chat_model", &named_chat_model, arg("prompt")),
      // Reading a sentence.
      def("_fold", &_fold, arg("s")),
      def("label_of", &label_of, arg("key"), arg("prompt")),
      def("is_team_request", &is_team_request, arg("prompt")),
      def("_clauses", &_clauses, arg("prompt")),
      def("_models_in", &_models_in, arg("clause")),
      def("_role_in",
          [](const std::string& clause) {
            const Role* r = _role_in(clause);
            return r ? Json(*r) : Json(nullptr);
          },
          arg("clause")),
      def("parse",
          [](const std::string& prompt) {
            // The pair comes back as [roles, model keys], the roles as card records.
            auto [roles, named] = parse(prompt);
            return Json::array({roles_json(roles), named});
          },
          arg("prompt")),
      // Reachability.
      def("reach",
          [](const std::string& key, const Json& env) {
            // The environment is parsed on every call, so a wrong shape raises a TypeError naming
            // "env"; the result is [ok, reason].
            auto [ok, reason] = reach(key, environment_from_json(env));
            return Json::array({ok, reason});
          },
          arg("key"), arg("env")),
      def("_when", &_when, arg("t")),
      def("annotate",
          [](const Json& role, const Json& env, const Json& skills_for) {
            // The role is read from its card form, with other keys dropped, and annotated on a
            // local copy; the filled role is what comes back.
            PlanRole r = role_arg(role, "role");
            return Json(annotate(r, environment_from_json(env), skills_arg(skills_for)));
          },
          arg("role"), arg("env"), arg("skills_for") = nullptr),
      def("_module_reach",
          [](const Json& plan) {
            // The verdicts it starts from are the card's own, since from_public re-checks nothing;
            // the returned card carries the changed reachable flags and reasons.
            CrewPlan p = plan_arg(plan, "plan");
            _module_reach(p);
            return p.public_();
          },
          arg("plan")),
      def("_labels", &_labels, arg("modules")),
      // Suggestions.
      def("suggestions",
          [](const std::string& prompt, const Json& roles) { return Json(suggestions(prompt, roles_arg(roles, "roles"))); },
          arg("prompt"), arg("roles")),
      def("_measured_model_suggestions",
          [](const std::string& prompt, const Json& roles) {
            return Json(_measured_model_suggestions(prompt, roles_arg(roles, "roles")));
          },
          arg("prompt"), arg("roles")),
      // The card.
      def("build",
          [](const Json& prompt, const Json& env, const Json& skills_for, const Json& project_seq) {
            // A non-string prompt raises as a wrong argument type instead of being converted; the
            // built plan is returned as its card record.
            if (!prompt.is_string()) sdk::raise_argument_type("prompt", "str", prompt);
            return build(prompt.get<std::string>(), environment_from_json(env), skills_arg(skills_for),
                         seq_arg(project_seq))
                .public_();
          },
          arg("prompt"), arg("env"), arg("skills_for") = nullptr, arg("project_seq") = nullptr),
      def("public", [](const Json& plan) { return plan_arg(plan, "plan").public_(); }, arg("plan")),
      def("lead",
          [](const Json& plan) {
            // Null when the card has no role keyed "lead".
            const CrewPlan p = plan_arg(plan, "plan");
            const PlanRole* r = p.lead();
            return r ? Json(*r) : Json(nullptr);
          },
          arg("plan")),
      def("from_public", [](const Json& d) { return from_public(d).public_(); }, arg("d")),
      def("refresh",
          [](const Json& plan, const Json& env, const Json& skills_for) {
            // Refresh runs on the plan rebuilt from the card; the returned card holds the
            // re-checked verdicts.
            CrewPlan p = plan_arg(plan, "plan");
            return refresh(p, environment_from_json(env), skills_arg(skills_for)).public_();
          },
          arg("plan"), arg("env"), arg("skills_for")),
      def("blocking", [](const Json& plan) { return blocking(plan_arg(plan, "plan")); }, arg("plan")),
      def("recheck",
          [](const Json& card, const Json& env, const Json& skills_for) {
            // The card is handed to recheck still raw, because recheck reads the record itself.
            if (!card.is_object()) sdk::raise_argument_type("card", "dict", card);
            return recheck(card, environment_from_json(env), skills_arg(skills_for));
          },
          arg("card"), arg("env"), arg("skills_for") = nullptr),
      // Links and layout.
      def("default_links", &default_links, arg("keys")),
      def("clean_links", &clean_links, arg("links"), arg("keys"), arg("strict") = false),
      def("clean_layout", &clean_layout, arg("layout"), arg("keys")),
      // Teams from the Team screen.
      def("check_spec", &check_spec, arg("roles")),
      def("from_roles",
          [](const std::string& prompt, const Json& roles, const Json& env, const Json& skills_for,
             const Json& project_seq, const Json& links, const Json& source) {
            // Roles, links and source pass through unparsed; from_roles checks them itself.
            return from_roles(prompt, roles, environment_from_json(env), skills_arg(skills_for), seq_arg(project_seq),
                              links, source)
                .public_();
          },
          arg("prompt"), arg("roles"), arg("env"), arg("skills_for") = nullptr, arg("project_seq") = nullptr,
          arg("links") = nullptr, arg("source") = nullptr),
      // The lead's brief.
      def("tool_modules", &tool_modules, arg("plan"), arg("main")),
      def("lead_builtins", &lead_builtins, arg("plan"), arg("base")),
      def("roster", [](const Json& plan) { return roster(plan_arg(plan, "plan")); }, arg("plan")),
      def("_how", [](const Json& r) { return _how(role_arg(r, "r")); }, arg("r")),
      def("links_text", [](const Json& plan) { return links_text(plan_arg(plan, "plan")); }, arg("plan")),
      def("shell_quote", &shell_quote, arg("arg")),
      // Ready teams and role options.
      def("_local", &_local, arg("out"), arg("keys")),
      def("templates", &templates),
      def("role_options", &role_options),
      // Saved teams.
      def("load_saved", &load_saved, arg("path")),
      def("save_team", &save_team, arg("path"), arg("name"), arg("roles"), arg("task") = "",
          arg("team_id") = nullptr, arg("links") = nullptr, arg("layout") = nullptr),
      def("valid_team_id", &valid_team_id, arg("team_id")),
      def("delete_saved", &delete_saved, arg("path"), arg("team_id")),
      def("find_team", &find_team, arg("teams"), arg("team_id")),
      def("team_model", &team_model, arg("team")),
      def("saved_for_prompt", &saved_for_prompt, arg("prompt"), arg("project_team"), arg("teams"),
          arg("named_roles")),
      def("_write_saved", &_write_saved, arg("path"), arg("teams")),
  };
  // The module record holds the module's name, the functions, the route list and a null last
  // field.
  return {"core.assistant.crew_plan", std::move(f), routes, nullptr};
}

}  // namespace core::assistant::crew_plan
