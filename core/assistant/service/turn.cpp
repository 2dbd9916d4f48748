// One turn: the card steps in their order, then the start of a run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/architect/providers.h"
#include "core/assistant/crew_plan/crew_plan.h"
#include "core/assistant/modules/modules.h"
#include "core/assistant/service/internal.h"
#include "core/assistant/timed_agents/proposals.h"
#include "core/db/models/models.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "lib/py/time.h"
#include "sdk/database.h"
#include "sdk/function.h"
#include "sdk/module_context.h"

namespace core::assistant::service {

namespace {


std::string label_of(const std::string& module) {
  const auto* m = core::assistant::modules::BY_ID().find(module);
  return m != nullptr ? m->label() : module;
}

Json card(const std::string& kind, const std::string& module, const TurnRequest& req) {
  Json c = Json::object();
  c.get_ref<Json::object_t&>().reserve(7);  // with the card's own members
  c["status"] = kind;
  c["module"] = module;
  c["module_label"] = module.empty() ? std::string() : label_of(module);
  c["session_id"] = req.session_id.value_or("");
  return c;
}

// Calls another module's function; nothing when it is not loaded. Its failures are logged and taken as nothing, so
// that a broken helper takes its own step away and never the turn.
std::optional<Json> try_call(const std::string& module, const std::string& function, const sdk::Args& args) {
  const sdk::Function* f = other(module, function);
  if (f == nullptr) return std::nullopt;
  try {
    return (*f)(args);
  } catch (const std::exception& e) {
    log().warning(module + "." + function + " failed: " + sdk::describe_error(e));
    return std::nullopt;
  }
}

sdk::Args positional(Json values) {
  sdk::Args a;
  a.positional = std::move(values);
  return a;
}

// A run's id: the local time it starts, then random digits ("20261217-031502-9f3ab2c1"), so that the run log's
// folders sort and group by day.
std::string run_id_at(std::chrono::system_clock::time_point t) {
  return py::fromtimestamp(std::chrono::duration<double>(t.time_since_epoch()).count()).strftime("%Y%m%d-%H%M%S") +
         "-" + random_hex(4);
}

bool autonomous(const TurnRequest& req) { return req.run_mode && *req.run_mode == "autonomous"; }

struct KeyRow {
  const char* provider;
  const char* env;
  const char* label;
};
// The key a provider needs, as the connect card names it (the provider clients look it up).
constexpr KeyRow kKeys[] = {
    {"claude", "ANTHROPIC_API_KEY", "an Anthropic API key"},
    {"openai", "OPENAI_API_KEY", "an OpenAI API key"},
    {"gemini", "GEMINI_API_KEY", "a Google Gemini API key"},
    {"openrouter", "OPENROUTER_API_KEY", "an OpenRouter API key"},
};

// A role of the team card as the conductor places it in its phases; the card's other roles keep their key.
std::string conductor_role(const std::string& key) {
  static const std::pair<const char*, const char*> kRoles[] = {
      {"lead", "tech_lead"},    {"product", "product_manager"}, {"research", "researcher"}, {"design", "designer"},
      {"coder", "developer"},   {"reviewer", "code_reviewer"},  {"qa", "qa"},               {"writer", "writer"}};
  for (const auto& [card, role] : kRoles) {
    if (key == card) return role;
  }
  return key;
}

const KeyRow* key_row(const std::string& provider) {
  for (const auto& row : kKeys) {
    if (provider == row.provider) return &row;
  }
  return nullptr;
}

}  // namespace

const sdk::Function* other(const std::string& module, const std::string& function) {
  const sdk::Registry& registry = sdk::Registry::instance();
  if (!registry.has_module(module)) return nullptr;
  return registry.find(module, function);
}

// ---- the request ------------------------------------------------------------------------------------------------

namespace {

// A run's cap: null or 0 takes the default; a negative, infinite or too large value is refused.
void checked_cap(std::optional<double>& cap, const char* name, double fallback, double most) {
  if (cap && (!std::isfinite(*cap) || *cap < 0 || *cap > most)) {
    throw py::ValueError(std::string("The ") + name + " must be a number from 0 to " +
                         std::to_string(static_cast<long>(most)) + " (0 takes the default).");
  }
  if (!cap || *cap == 0) cap = fallback;
}

}  // namespace

TurnRequest _normalized(TurnRequest req) {
  if (py::strip(req.prompt).empty()) throw py::ValueError("The prompt is empty: say what Qov should do.");
  if (py::len(req.prompt) > MAX_PROMPT) {
    throw py::ValueError("The prompt is longer than " + std::to_string(MAX_PROMPT) + " characters.");
  }
  if (!req.choices.is_null() && !req.choices.is_object()) {
    throw py::ValueError("The choices must be the answer of a choices card (an object of picks).");
  }
  req.provider = py::lower(py::strip(req.provider));
  if (req.provider.empty()) req.provider = "claude";
  if (req.model && py::strip(*req.model).empty()) req.model.reset();
  if (req.module && py::strip(*req.module).empty()) req.module.reset();
  if (req.session_id && req.session_id->empty()) req.session_id.reset();
  if (req.lang.empty()) req.lang = "en";
  // The provider's own tools are a set this server offers, never a list a caller made up.
  if (!req.tools.is_null() && req.tools != RESEARCH_TOOLS()) {
    throw py::ValueError("The tools of a turn must be the research tools or null.");
  }
  checked_cap(req.budget_usd, "budget_usd", DEFAULT_BUDGET_USD, MAX_BUDGET_USD);
  checked_cap(req.max_minutes, "max_minutes", DEFAULT_MAX_MINUTES, MAX_MAX_MINUTES);
  return req;
}

const Json& RESEARCH_TOOLS() {
  static const Json tools = Json::array({Json{{"type", "web_search_20250305"}, {"name", "web_search"}, {"max_uses", 20}},
                                         Json{{"type", "web_fetch_20250910"}, {"name", "web_fetch"}, {"max_uses", 20}}});
  return tools;
}

std::string _provider_of(const std::string& provider) {
  if (provider.empty()) return "claude";
  if (provider == "codex") return "openai";
  if (provider == "anthropic") return "claude";
  if (provider == "gemini_api") return "gemini";
  return provider;
}

std::string _model_of(const std::string& provider, const std::string& model) {
  const std::string p = _provider_of(provider);
  const std::string m = py::lower(py::strip(model));
  if (m.empty()) return "";
  if (p == "claude") {
    if (m.rfind("claude", 0) == 0) return model;
    if (m == "opus") {
      auto defaults = try_call("core.model_defaults", "DEFAULT_MODELS", sdk::Args{});
      if (defaults && defaults->is_object() && (*defaults).contains("claude_opus")) {
        return (*defaults)["claude_opus"].get<std::string>();
      }
    }
    return "";
  }
  if (p == "openai") {
    const bool api_id = m.rfind("gpt", 0) == 0 || m.rfind("chatgpt", 0) == 0 ||
                        (m.size() >= 2 && m[0] == 'o' && m[1] >= '0' && m[1] <= '9');
    return api_id ? model : "";
  }
  return model;
}

bool _model_ready(const sdk::ModuleContext&, const std::string& provider) {
  const std::string p = _provider_of(provider);
  if (p == "ollama") return true;  // a local server: the run says so when it does not answer
  if (key_row(p) == nullptr) return false;
  try {
    return core::architect::has_key(p);  // the look-up the run's provider call makes
  } catch (const std::exception& e) {
    log().warning("the " + p + " key cannot be read: " + sdk::describe_error(e));
    return false;
  }
}

// ---- the card steps ---------------------------------------------------------------------------------------------

Json _route_card(const TurnRequest& req, Json& decision, const std::optional<std::string>& context_module) {
  const sdk::Function* decide = other("core.assistant.route", "decide");
  if (req.module && core::assistant::modules::BY_ID().contains(*req.module)) {
    decision = Json{{"decision", "direct"}, {"module", *req.module}, {"confidence", 1.0},
                    {"candidates", Json::array()}, {"reason", "picked by the user"}};
    return nullptr;
  }
  if (decide == nullptr) {
    decision = Json{{"decision", "direct"}, {"module", "code"}, {"confidence", 0.0},
                    {"candidates", Json::array()}, {"reason", "the router is not loaded"}};
    return nullptr;
  }
  sdk::Args args = positional(Json::array({req.prompt}));
  if (req.module) args.keywords["forced_module"] = *req.module;
  if (context_module) args.keywords["context_module"] = *context_module;
  decision = (*decide)(args);
  if (decision.value("decision", "") == "direct" && decision["module"].is_string()) return nullptr;
  Json c = card("ask", "", req);
  c["decision"] = decision;
  c["candidates"] = decision.value("candidates", Json::array());
  c["reason"] = decision.value("reason", "");
  return c;
}

Json _readiness_card(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
  const sdk::Function* check = other("core.assistant.readiness", "check");
  if (check == nullptr) return nullptr;
  Json need_ids = Json::array();
  if (auto intent = try_call("core.assistant.readiness", "intent_needs", positional(Json::array({module, req.prompt})));
      intent && intent->is_array()) {
    need_ids = *intent;
  }
  Json missing = Json::array();
  auto verdict_of = [&](const Json& ids) {
    sdk::Args a = positional(Json::array({module}));
    if (!ids.is_null()) a.keywords["need_ids"] = ids;
    a.keywords["lang"] = req.lang;
    try {
      Json v = (*check)(a);
      for (const Json& m : v.value("missing", Json::array())) missing.push_back(m);
    } catch (const std::exception& e) {
      log().warning("the readiness check of " + module + " failed: " + sdk::describe_error(e));
    }
  };
  (void)ctx;
  verdict_of(nullptr);
  if (!need_ids.empty()) verdict_of(need_ids);
  if (missing.empty()) return nullptr;
  return _needs_card(req, module, missing);
}

Json _needs_card(const TurnRequest& req, const std::string& module, const Json& missing) {
  // One line per missing requirement, each once.
  std::vector<std::string> seen;
  std::vector<std::string> lines;
  Json unique = Json::array();
  for (const Json& m : missing) {
    const std::string id = m.value("id", "");
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    seen.push_back(id);
    unique.push_back(m);
    std::string line = m.value("label", id);
    if (std::string why = m.value("why", ""); !why.empty()) line += " — " + why;
    if (std::string where = m.value("where_label", ""); !where.empty()) line += " (" + where + ")";
    lines.push_back(line);
  }
  Json c = card("needs", module, req);
  c["reason"] = label_of(module) + " needs this first:\n" + py::join("\n", lines);
  c["missing"] = unique;
  return c;
}

Json _team_card(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
  auto is_team = try_call("core.assistant.crew_plan", "is_team_request", positional(Json::array({req.prompt})));
  if (!is_team || !sdk::py_truth(*is_team)) return nullptr;
  sdk::Args a = positional(Json::array({req.prompt}));
  // What can run here: the card marks the roles whose provider has no key.
  a.keywords["env"] = Json{{"claude_models", Json::array()},
                           {"codex_models", Json::array()},
                           {"claude_available", _model_ready(ctx, "claude")},
                           {"codex_available", _model_ready(ctx, "codex")}};
  if (req.context_project_seq) a.keywords["project_seq"] = *req.context_project_seq;
  auto plan = try_call("core.assistant.crew_plan", "build", a);
  if (!plan || !plan->is_object()) return nullptr;
  Json c = card("crew_plan", module, req);
  c["card"] = std::move(*plan);
  return c;
}

Json _choices_card(const TurnRequest& req, const std::string& module) {
  if (!req.choices.is_null()) return nullptr;  // the answer of the card came back
  auto vertical = try_call("core.assistant.build_cards", "vertical_of", [&] {
    sdk::Args a = positional(Json::array({req.prompt}));
    a.keywords["module"] = module;
    return a;
  }());
  if (!vertical || !vertical->is_string()) return nullptr;
  sdk::Args a = positional(Json::array({vertical->get<std::string>(), req.prompt}));
  a.keywords["chat_lang"] = req.lang;
  auto proposal = try_call("core.assistant.build_cards", "propose", a);
  if (!proposal || !proposal->is_object()) return nullptr;
  Json c = card("choices", module, req);
  c["vertical"] = *vertical;
  c["card"] = std::move(*proposal);
  return c;
}

Json _connect_ai_card(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
  if (_model_ready(ctx, req.provider)) return nullptr;
  const std::string p = _provider_of(req.provider);
  const KeyRow* row = key_row(p);
  Json c = card("connect_ai", module, req);
  c["provider"] = req.provider;
  c["reason"] = row != nullptr ? req.provider + " is not connected on this computer: the Qov server needs " +
                                     row->label + ". Start it with " + row->env + " set."
                               : req.provider + " is not a provider this Qov server can run.";
  return c;
}

std::string _brief_of(const TurnRequest& req, const std::string& module, const std::string& folder) {
  if (req.choices.is_object()) {
    sdk::Args v = positional(Json::array({req.prompt}));
    v.keywords["module"] = module;
    auto vertical = try_call("core.assistant.build_cards", "vertical_of", v);
    if (vertical && vertical->is_string()) {
      auto text = try_call("core.assistant.build_cards", "brief",
                           positional(Json::array({*vertical, req.choices, req.prompt, folder})));
      if (text && text->is_string() && !text->get<std::string>().empty()) return text->get<std::string>();
    }
  }
  return req.prompt;
}

Json _team_of(const sdk::ModuleContext& ctx, const TurnRequest& req, const std::string& module) {
  if (req.crew_plan_id) {
    const std::string store = core::assistant::crew_plan::saved_teams_path(ctx.runtime_home).string();
    auto teams = try_call("core.assistant.crew_plan", "load_saved", positional(Json::array({store})));
    if (teams) {
      auto team = try_call("core.assistant.crew_plan", "find_team", positional(Json::array({*teams, *req.crew_plan_id})));
      if (team && team->is_object() && team->contains("roles") && (*team)["roles"].is_array()) {
        Json members = Json::array();
        int64_t id = 1;
        for (const Json& r : (*team)["roles"]) {
          if (!r.is_object()) continue;
          const std::string key = r.value("key", "developer");
          auto label = try_call("core.assistant.crew_plan", "label_of", positional(Json::array({key, req.prompt})));
          // The card's model key: a provider's own model id runs as it is; the Claude and Codex rows name the
          // command-line tools' aliases, so those run on their provider's default model.
          Json provider = nullptr;
          Json model = nullptr;
          if (r.contains("model") && r["model"].is_string()) {
            sdk::Args look = positional(Json::array({r["model"], nullptr}));
            auto ref = try_call("core.assistant.crew_plan", "MODELS.get", look);
            if (ref && ref->is_object()) {
              const std::string p = ref->value("provider", "");
              if (!p.empty() && p != "openai-image") provider = _provider_of(p);
              if (p != "claude" && p != "codex" && ref->contains("model")) model = (*ref)["model"];
            }
          }
          members.push_back(Json{{"id", id++},
                                 {"name", label && label->is_string() ? *label : Json(key)},
                                 {"role", conductor_role(key)},
                                 {"system_prompt", ""},
                                 {"skill_ids", Json::array()},
                                 {"llm_provider", provider},
                                 {"llm_model", model}});
        }
        if (!members.empty()) return members;
      }
    }
  }
  // The module's builder: one agent of the role that builds what the module makes.
  std::string role = "developer";
  std::string name = "Qov";
  if (module == "web") role = "frontend_developer";
  if (module == "app") role = "ios_developer";
  if (module == "gamedev") role = "game_developer";
  return Json::array({Json{{"id", 1},
                           {"name", name},
                           {"role", role},
                           {"system_prompt", ""},
                           {"skill_ids", Json::array()},
                           {"llm_model", req.model ? Json(*req.model) : Json(nullptr)}}});
}

// ---- the turn -----------------------------------------------------------------------------------------------------

namespace {

// A sentence that asks for a job on a timetable, or to be told when something happens: the card that proposes the
// schedule or watcher, with the connections the job still lacks. The app accepts it through POST
// /assistant/schedules. A turn that skips its card or runs on its own never gets it, and neither does a turn that
// answers a later card (a picked module, project or team, the build or game choices): it has been past this one.
Json schedule_card(const sdk::ModuleContext& ctx, const TurnRequest& req, const Caller& caller) {
  if (req.skip_next_card || autonomous(req)) return nullptr;
  if (req.module || !req.choices.is_null() || req.project_seq || req.crew_plan_id || req.scope || req.skip_style_card ||
      req.no_concepts || req.skip_model_advice) {
    return nullptr;
  }
  auto proposal = try_call("core.assistant.timed_agents", "proposal", positional(Json::array({req.prompt})));
  if (!proposal || !proposal->is_object()) return nullptr;
  Json needs = Json::array();
  try {
    const auto getter = own_api(ctx, caller);
    needs = core::assistant::timed_agents::needs_for(ctx, *proposal, getter ? &*getter : nullptr);
  } catch (const std::exception& e) {
    log().warning("what the proposed schedule needs cannot be read: " + sdk::describe_error(e));
  }
  Json c = card("schedule_proposal", "", req);
  c["card"] = std::move(*proposal);
  c["needs"] = std::move(needs);
  return c;
}

}  // namespace

Json start_turn(const sdk::ModuleContext& ctx, const TurnRequest& given) { return start_turn(ctx, given, Caller{}); }

Json start_turn(const sdk::ModuleContext& ctx, const TurnRequest& given, const Caller& caller) {
  TurnRequest req = _normalized(given);
  auto service = Service::of(ctx);
  const std::string now = service->now();
  req.session_id = service->store().session(req.session_id, req, now);
  // A card that is never answered leaves its session behind: those are kept for a while, not for ever.
  service->store().prune_card_sessions(
      now, py::fromisoformat(now).plus_seconds(-86400.0 * static_cast<double>(card_session_days(ctx))).isoformat("seconds"));

  if (Json c = schedule_card(ctx, req, caller); !c.is_null()) return c;
  // A team described in one sentence is answered with its card whatever module the sentence touches; the card
  // says itself which roles can run here.
  if (!req.crew_plan_id) {
    if (Json c = _team_card(ctx, req, req.module.value_or("team")); !c.is_null()) return c;
  }
  // A conversation keeps working in the project its first build made, unless the turn names another; the router
  // reads that project's module as the one in context.
  if (!req.project_seq && !req.context_project_seq && req.project.is_null() && req.scope.value_or("") != "studio") {
    req.context_project_seq = service->store().session_project(*req.session_id);
  }
  std::optional<std::string> context_module;
  if (const auto seq = req.project_seq ? req.project_seq : req.context_project_seq) {
    try {
      auto type = core::db::models::project_type(*ctx.database(), *seq);
      if (type && core::assistant::modules::BY_ID().contains(*type)) context_module = *type;
    } catch (const std::exception& e) {
      log().warning("the project of the turn cannot be read: " + sdk::describe_error(e));
    }
  }
  Json decision;
  if (Json c = _route_card(req, decision, context_module); !c.is_null()) {
    // Unsure which module, on a project whose module is among the candidates: the project's module does it.
    bool candidate = false;
    for (const Json& m : c.value("candidates", Json::array())) {
      candidate = candidate || (context_module && m.is_object() && m.value("id", "") == *context_module);
    }
    if (!candidate) return c;
    decision["decision"] = "direct";
    decision["module"] = *context_module;
    decision["reason"] = "the project in context";
  }
  const std::string module = decision["module"].get<std::string>();
  if (req.provider == "qov") return card("handoff", module, req);
  if (Json c = _readiness_card(ctx, req, module); !c.is_null()) return c;
  // The choices card is for a new build: a turn on a project that exists works on what is there.
  const bool in_project = req.project_seq || req.context_project_seq || !req.project.is_null();
  if (!in_project && !autonomous(req)) {
    if (Json c = _choices_card(req, module); !c.is_null()) return c;
  } else if (!in_project && req.choices.is_null()) {
    // An autonomous run never waits for a card: it builds with Qov's own picks.
    if (Json c = _choices_card(req, module); !c.is_null()) {
      auto picks = try_call("core.assistant.build_cards", "picks_of", positional(Json::array({c["card"]})));
      req.choices = picks && picks->is_object() ? *picks : Json::object();
    }
  }
  if (Json c = _connect_ai_card(ctx, req, module); !c.is_null()) return c;

  auto run = std::make_shared<Run>();
  run->started_at = py::fromtimestamp(
      std::chrono::duration<double>(ctx.now().time_since_epoch()).count()).isoformat("seconds");
  run->id = run_id_at(ctx.now());
  run->session_id = *req.session_id;
  run->module = module;
  run->module_label = label_of(module);
  run->provider = req.provider;
  run->model = req.model.value_or("");
  run->project = project_of(ctx, req, module);
  if (run->project.id != 0) service->store().set_session_project(run->session_id, run->project.id);
  run->folder = run->project.folder;
  run->max_steps = agent_max_steps(ctx);
  run->shell_network = agent_shell_network(ctx);
  run->brief = _brief_of(req, module, run->folder.string());
  run->team = _team_of(ctx, req, module);
  // A turn of a conversation that went on before: the agents read what it said.
  run->context = service->store().conversation(run->session_id, run->id, 3, 4000);
  if (!run->context.empty()) run->context.insert(run->context.begin(), "Earlier in this conversation:");
  run->req = req;
  run->caller = caller;
  if (!service->launch(run)) throw ShuttingDown("The Qov server is stopping; send the message again once it runs.");
  Json answer = Json::object();
  answer["status"] = "running";
  answer["session_id"] = run->session_id;
  answer["run_id"] = run->id;
  answer["module"] = module;
  answer["project_id"] = run->project.id;
  answer["project_folder"] = run->folder.string();
  return answer;
}

}  // namespace core::assistant::service
