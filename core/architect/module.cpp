/*
 * Exposes the architect to the module system: named calls for the architect's methods and for the
 * plain provider call, its HTTP routes, and a start hook that builds it. Almost every method call
 * goes through instance(), so the first call made before the start hook has run builds the
 * architect the same way the start hook would, with automatic enabling. Settings and the lesson
 * store are fetched from the context and swallowed to null when that fails, so the architect can
 * still be built without them. Each entry sets the runtime home before any key lookup, because the
 * key search reads it.
 */
#include "core/architect/architect.h"
#include "core/architect/routes.h"
#include "core/config/config.h"
#include "core/runtime/learning/learning.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/module.h"

namespace core::architect {

namespace {

// Any std::exception from the repository lookup becomes null, so building the architect never
// fails for want of settings.
std::shared_ptr<const core::config::ConfigRepo> repo_of(const sdk::ModuleContext& ctx) {
  try {
    return core::config::repository(ctx);
  } catch (const std::exception&) {
    return nullptr;  // no database: the architect works without settings
  }
}

// Same pattern as repo_of: any std::exception from the store lookup yields a null store rather
// than an error, and the architect is then built without one.
std::shared_ptr<core::runtime::learning::LearningStore> learning_of(const sdk::ModuleContext& ctx) {
  try {
    return core::runtime::learning::store(ctx);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The server's architect; a call outside a running server makes it as the server would at start.
std::shared_ptr<Architect> instance(const sdk::ModuleContext& ctx) {
  // Set before init_architect can run, because its key detection resolves keys against the runtime
  // home.
  core::config::set_runtime_home(ctx.runtime_home);
  // An existing architect is returned unchanged; a new one is built only when none is registered.
  // init_architect also registers it, so later calls reuse it.
  if (auto a = get_architect()) return a;
  return init_architect(repo_of(ctx), learning_of(ctx), std::nullopt);
}

// Builds and registers a fresh architect on every call, replacing any earlier one, and answers
// with the same status the status route gives.
Json init_architect_call(const sdk::ModuleContext& ctx, const Json& config_repo, const Json& learning,
                         const Json& enabled) {
  // Only null or a boolean passes. Null means automatic detection (std::nullopt), true or false
  // forces the state. For example, enabled=false gives a disabled architect without checking any
  // key.
  if (!enabled.is_null() && !enabled.is_boolean()) sdk::raise_argument_type("enabled", "bool", enabled);
  core::config::set_runtime_home(ctx.runtime_home);
  std::optional<bool> on;
  if (enabled.is_boolean()) on = enabled.get<bool>();
  // Through a call, a true config_repo or learning means the server's own repository or lesson store.
  init_architect(sdk::py_truth(config_repo) ? repo_of(ctx) : nullptr,
                 sdk::py_truth(learning) ? learning_of(ctx) : nullptr, on);
  // The status is read back from the registry, so it describes the architect just registered.
  return architect_status();
}

// Only reports; unlike the method calls it never builds an architect, so before start it answers
// with "initialized" false.
Json get_architect_call(const sdk::ModuleContext&) { return architect_status(); }

}  // namespace

// Builds the module table: its name, the named calls, the route factory and a start hook run with
// the module context.
sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  using sdk::ModuleContext;
  using S = const std::string&;
  // Shared by every method entry, so each call works on the registered architect and builds one
  // first if none exists.
  auto a = [](const ModuleContext& ctx) { return instance(ctx); };
  return {
      "core.architect",
      {
          def("init_architect", &init_architect_call, arg("config_repo") = nullptr, arg("learning") = nullptr,
              arg("enabled") = nullptr),
          def("get_architect", &get_architect_call),
          def("stats", [a](const ModuleContext& c) { return a(c)->stats(); }),
          def("DEFAULT_PROMPTS",
              [] {
                // Copies the replaceable prompts into a JSON object keyed by prompt name, with the
                // text as the value.
                Json out = Json::object();
                for (const auto& [k, v] : Architect::DEFAULT_PROMPTS()) out[k] = v;
                return out;
              }),
          def("_get_override",
              [](S role) -> Json {
                // A found override comes back as a two-element array of its pair; no override
                // gives JSON null.
                auto p = _get_override(role);
                return p ? Json::array({p->first, p->second}) : Json(nullptr);
              },
              arg("role")),
          def("_get_prompt", [a](const ModuleContext& c, S key) { return a(c)->_get_prompt(key); }, arg("key")),
          def("analyze_task",
              [a](const ModuleContext& c, S task_prompt, const Json& available_agents, S project_context) {
                // The method's result is converted to JSON before it is returned.
                return Json(a(c)->analyze_task(task_prompt, available_agents, project_context));
              },
              arg("task_prompt"), arg("available_agents"), arg("project_context") = ""),
          def("review_phase",
              [a](const ModuleContext& c, int64_t phase_priority, const Json& phase_results, S task_prompt,
                  const Json& all_agents) {
                return Json(a(c)->review_phase(phase_priority, phase_results, task_prompt, all_agents));
              },
              arg("phase_priority"), arg("phase_results"), arg("task_prompt"), arg("all_agents")),
          def("post_task_review",
              [a](const ModuleContext& c, S task_prompt, const Json& all_results, bool build_success,
                  bool deploy_success, int64_t project_id) {
                return Json(a(c)->post_task_review(task_prompt, all_results, build_success, deploy_success,
                                                   project_id));
              },
              arg("task_prompt"), arg("all_results"), arg("build_success") = true, arg("deploy_success") = true,
              arg("project_id") = 0),
          def("suggest_improvements",
              [a](const ModuleContext& c, sdk::TruncatedInt project_id) {  // any number, a fraction dropped
                // The project id is whatever number the caller passed, with any fraction dropped
                // before the call.
                return Json(a(c)->suggest_improvements(project_id));
              },
              arg("project_id") = 0),
          def("optimize_prompt",
              [a](const ModuleContext& c, S agent_role, S current_prompt, const Json& lessons, S feedback) {
                return a(c)->optimize_prompt(agent_role, current_prompt, lessons, feedback);
              },
              arg("agent_role"), arg("current_prompt"), arg("lessons"), arg("feedback") = ""),
          def("verify_task",
              [a](const ModuleContext& c, S task_prompt, const Json& all_results, const Json& file_results,
                  S workspace, bool build_succeeded) {
                return a(c)->verify_task(task_prompt, all_results, file_results, workspace, build_succeeded);
              },
              arg("task_prompt"), arg("all_results"), arg("file_results"), arg("workspace"),
              arg("build_succeeded") = true),
          def("_verify_file_structure",
              [a](const ModuleContext& c, S task_prompt, const Json& file_results, S workspace) {
                return a(c)->_verify_file_structure(task_prompt, file_results, workspace);
              },
              arg("task_prompt"), arg("file_results"), arg("workspace")),
          def("apply_system_fix",
              [a](const ModuleContext& c, S fix_description, int64_t project_id) {
                return a(c)->apply_system_fix(fix_description, project_id);
              },
              arg("fix_description"), arg("project_id") = 0),
          def("_call_llm",
              [a](const ModuleContext& c, S system_prompt, S user_message) {
                return a(c)->_call_llm(system_prompt, user_message);
              },
              arg("system_prompt"), arg("user_message")),
          def("_call_claude", [a](const ModuleContext& c, S model, S system, S user) { return a(c)->_call_claude(model, system, user); },
              arg("model"), arg("system"), arg("user")),
          def("_call_gemini", [a](const ModuleContext& c, S model, S system, S user) { return a(c)->_call_gemini(model, system, user); },
              arg("model"), arg("system"), arg("user")),
          def("_call_openrouter",
              [a](const ModuleContext& c, S model, S system, S user) { return a(c)->_call_openrouter(model, system, user); },
              arg("model"), arg("system"), arg("user")),
          def("_call_openai", [a](const ModuleContext& c, S model, S system, S user) { return a(c)->_call_openai(model, system, user); },
              arg("model"), arg("system"), arg("user")),
          def("_call_ollama", [a](const ModuleContext& c, S model, S system, S user) { return a(c)->_call_ollama(model, system, user); },
              arg("model"), arg("system"), arg("user")),
          def("_detect_best_model", [a](const ModuleContext& c) { return a(c)->_detect_best_model(); }),
          def("_parse_json", [](S text) { return Architect::_parse_json(text); }, arg("text")),
          def("_persist_lessons",
              [a](const ModuleContext& c, const Json& lessons, int64_t project_id) {
                // Returns nothing, so the call answers with no value.
                a(c)->_persist_lessons(lessons, project_id);
              },
              arg("lessons"), arg("project_id")),
          def("call_provider",
              [](const ModuleContext& c, S provider, S model, S system_prompt, S user_message) {
                // Bypasses the architect entirely: it calls the provider directly, with no stop
                // token, so the caller cannot cancel it. The runtime home is still set because the
                // key lookup reads it.
                core::config::set_runtime_home(c.runtime_home);
                return call_provider(provider, model, system_prompt, user_message);
              },
              arg("provider"), arg("model"), arg("system_prompt"), arg("user_message")),
      },
      routes,
      [](const ModuleContext& ctx) {
        // The start hook always builds a new architect with automatic enabling, replacing any one
        // that an earlier call had built through instance().
        core::config::set_runtime_home(ctx.runtime_home);
        init_architect(repo_of(ctx), learning_of(ctx), std::nullopt);
      }};
}

}  // namespace core::architect
