// Which model reviews a finished build, and which one takes over as the senior developer: the user's override for
// the role, else the first preferred pair whose provider has an API key, else the local Ollama coder model.
#include "core/byok/byok.h"
#include "core/supervisor/web.h"
#include "lib/py/errors.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::supervisor {

namespace model_choice {

// The environment variable that this server's key store falls back to for a provider's key.
std::string key_env(const std::string& provider) {
  if (provider == "claude") return "ANTHROPIC_API_KEY";
  if (provider == "openai") return "OPENAI_API_KEY";
  if (provider == "openrouter") return "OPENROUTER_API_KEY";
  return "";
}

// A (provider, model) pair from an override value; TypeError for anything else.
ModelChoice as_pair(const Json& value) {
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
    return {value[0].get<std::string>(), value[1].get<std::string>()};
  }
  throw py::TypeError("cannot unpack the override into (provider, model)");
}

}  // namespace model_choice

std::optional<std::string> provider_key_name(const std::string& provider) {
  if (provider == "claude") return std::string("claude_api_key");
  if (provider == "openai") return std::string("openai_api_key");
  if (provider == "openrouter") return std::string("openrouter_api_key");
  return std::nullopt;
}

std::optional<ModelChoice> resolve_model_with(const std::string& role, const std::vector<ModelChoice>& candidates,
                                              const ModelChoiceCalls& calls) {
  try {
    if (!calls.get_override) throw py::ModuleNotFoundError("No module named 'core.model_overrides'");
    Json value = calls.get_override(role);
    if (sdk::py_truth(value)) {
      ModelChoice pair = model_choice::as_pair(value);
      log_info("[model-override] " + role + " → %s/%s", {pair.first, pair.second});
      return pair;
    }
  } catch (const std::exception&) {
    // no usable override: the preference list decides
  }
  if (!calls.resolve_api_key) throw py::ModuleNotFoundError("No module named 'api.ws_router'");
  std::optional<ModelChoice> ollama_fallback;
  for (const auto& candidate : candidates) {
    if (candidate.first == "ollama") {
      ollama_fallback = candidate;
      continue;
    }
    std::optional<std::string> key_name = provider_key_name(candidate.first);
    if (!key_name) continue;
    if (!calls.resolve_api_key(candidate.first, *key_name).empty()) return candidate;
  }
  return ollama_fallback;
}

ModelChoiceCalls server_model_choice_calls(const sdk::ModuleContext& ctx) {
  ModelChoiceCalls calls;
  calls.get_override = [](const std::string& role) -> Json {
    const sdk::Function* f = sdk::find_function("core.model_overrides", "get_override");
    if (f == nullptr) throw py::ModuleNotFoundError("No module named 'core.model_overrides'");
    sdk::Args args;
    args.positional.push_back(role);
    return (*f)(args);
  };
  std::filesystem::path home = ctx.runtime_home;
  calls.resolve_api_key = [home](const std::string& provider, const std::string& key_name) -> std::string {
    if (const sdk::Function* f = sdk::find_function("api.ws_router", "_resolve_api_key")) {
      sdk::Args args;
      args.positional.push_back(provider);
      args.positional.push_back(key_name);
      Json key = (*f)(args);
      return key.is_string() ? key.get<std::string>() : (sdk::py_truth(key) ? key.dump() : std::string());
    }
    // This server keeps the keys itself: the stored key of that name, else the provider's environment variable.
    return core::byok::resolve_key(home, model_choice::key_env(provider), key_name);
  };
  return calls;
}

std::optional<ModelChoice> resolve_supervisor_model(const sdk::ModuleContext& ctx) {
  return resolve_model_with("supervisor", SUPERVISOR_MODEL_PREFERENCE(), server_model_choice_calls(ctx));
}

std::optional<ModelChoice> resolve_senior_model(const sdk::ModuleContext& ctx) {
  return resolve_model_with("senior", SENIOR_MODEL_PREFERENCE(), server_model_choice_calls(ctx));
}

}  // namespace core::supervisor
