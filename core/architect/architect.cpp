/*
 * Serialises the architect's record types to JSON and holds the Architect's model plumbing. It
 * chooses a provider and model, builds an ordered list of attempts, and sends one system/user pair
 * to each provider's client until one answers. It also pulls a JSON object out of a free-text
 * reply. detect() picks a pair from a developer override, then the configuration repository, then
 * whichever provider has a key, ending with Ollama. _call_llm walks the attempt list from that
 * pair, so a failing provider passes the call on. The mutex guards provider_ and the cache of
 * custom prompts, and the atomic call counter lets stats be read while calls run.
 */
#include "core/architect/architect.h"

#include "core/architect/clients.h"
#include "core/architect/prompts.h"
#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/model_defaults/model_defaults.h"
#include "core/model_overrides/model_overrides.h"
#include "core/runtime/learning/learning.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/num.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::architect {

namespace {

const qov::log::Logger& logger() { return qov::log::get("qov.architect"); }

std::string error_text(const std::exception& e) { return e.what(); }

}  // namespace

// ---- records ------------------------------------------------------------------------------------------------------

namespace {
// Turns an id-keyed map into a JSON object with decimal string keys, because JSON object keys must
// be strings; {7: "check tests"} becomes {"7": "check tests"}.
Json id_map(const std::map<int64_t, std::string>& m) {
  Json out = Json::object();
  for (const auto& [id, text] : m) out[std::to_string(id)] = text;
  return out;
}
}  // namespace

// Keys match the struct members; agent_instructions goes through id_map so its integer agent ids
// become string keys.
void to_json(Json& j, const TaskAnalysis& v) {
  j = Json{{"complexity", v.complexity},
           {"task_type", v.task_type},
           {"risks", v.risks},
           {"recommended_team", v.recommended_team},
           {"agent_instructions", id_map(v.agent_instructions)},
           {"phase_hints", v.phase_hints},
           {"estimated_phases", v.estimated_phases},
           {"confidence", v.confidence},
           {"rewritten_prompt", v.rewritten_prompt},
           {"icon_description", v.icon_description}};
}

// corrections is keyed the same way, by the agent id written as a string.
void to_json(Json& j, const PhaseReview& v) {
  j = Json{{"quality_score", v.quality_score},
           {"issues", v.issues},
           {"corrections", id_map(v.corrections)},
           {"should_reinvoke", v.should_reinvoke},
           {"downstream_context", v.downstream_context}};
}

void to_json(Json& j, const PostTaskReview& v) {
  j = Json{{"success", v.success},
           {"quality_score", v.quality_score},
           {"lessons", v.lessons},
           {"prompt_improvements", v.prompt_improvements},
           {"workflow_suggestions", v.workflow_suggestions}};
}

void to_json(Json& j, const SystemSuggestion& v) {
  j = Json{{"category", v.category},
           {"title", v.title},
           {"description", v.description},
           {"priority", v.priority},
           {"auto_applicable", v.auto_applicable},
           {"change", v.change}};
}

// ---- the object ---------------------------------------------------------------------------------------------------

Architect::Architect(std::string llm_provider, std::string llm_model,
                     std::shared_ptr<const core::config::ConfigRepo> config_repo,
                     std::shared_ptr<core::runtime::learning::LearningStore> learning, bool enabled)
    : provider_(std::move(llm_provider)),
      model_(std::move(llm_model)),
      config_repo_(std::move(config_repo)),
      learning_(std::move(learning)),
      enabled_(enabled) {}

// A missing repository, an absent key, an empty value and a throwing lookup all come back as
// nullopt, so callers only ever receive a non-empty setting.
std::optional<std::string> Architect::config_value(const std::string& key) const {
  if (!config_repo_) return std::nullopt;
  try {
    auto v = config_repo_->get(key);
    if (v && !v->empty()) return v;
  } catch (const std::exception&) {
    // A repository that fails counts as one without the setting.
  }
  return std::nullopt;
}

// Lookup order is the in-memory cache, then the configuration key "architect_prompt_<key>", then
// DEFAULT_PROMPTS; a key found in none of them gives an empty string.
std::string Architect::_get_prompt(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    for (const auto& [k, text] : custom_prompts_) {
      if (k == key) return text;
    }
  }
  // The configuration is read outside the lock, so two threads may both find the same custom
  // prompt; the insert below therefore rechecks for the key under the lock.
  if (auto custom = config_value("architect_prompt_" + key)) {
    {
      std::lock_guard lock(mu_);
      bool seen = false;
      for (const auto& [k, text] : custom_prompts_) seen = seen || k == key;
      // Only the first finder records the prompt, so each key appears at most once in
      // custom_prompts_ and once in stats.
      if (!seen) custom_prompts_.emplace_back(key, *custom);
    }
    logger().info("Architect: using custom prompt for '" + key + "'");
    return *custom;
  }
  const auto& defaults = DEFAULT_PROMPTS();
  auto it = defaults.find(key);
  return it == defaults.end() ? std::string() : it->second;
}

// Taken under the lock so provider_ and the cached keys are read together; only prompt keys are
// reported, never prompt text.
Json Architect::stats() const {
  std::lock_guard lock(mu_);
  Json keys = Json::array();
  for (const auto& [k, text] : custom_prompts_) keys.push_back(k);
  return Json{{"enabled", enabled_},
              {"provider", provider_},
              {"model", model_},
              {"calls", call_count_.load()},
              {"custom_prompts", keys}};
}

// A throwing override store reads as "no override", which lets callers test the result without
// their own try block.
std::optional<ProviderModel> _get_override(const std::string& role) {
  try {
    return core::model_overrides::get_override(role);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- model choice and calls ---------------------------------------------------------------------------------------

ProviderModel Architect::detect() {
  // Every branch of detect ends here: provider_ is updated under the lock for stats, but the pair
  // is returned directly, so a concurrent call never reads back another call's choice; model_ is
  // const and is not changed.
  auto choose = [this](const std::string& provider, const std::string& model) {
    std::lock_guard lock(mu_);
    provider_ = provider;
    return ProviderModel{provider, model};
  };
  try {
    // Precedence: developer override, then architect_provider and architect_model together (one
    // without the other is ignored), then a Claude key, then an OpenAI key, then Ollama with no
    // key check.
    if (auto pinned = core::model_overrides::get_override("architect")) {
      logger().info("Architect: dev model-override " + pinned->first + "/" + pinned->second);
      return choose(pinned->first, pinned->second);
    }
  } catch (const std::exception&) {
  }
  if (config_repo_) {
    auto provider = config_value("architect_provider");
    auto model = config_value("architect_model");
    if (provider && model) {
      logger().info("Architect: using user-configured " + *provider + "/" + *model);
      return choose(*provider, *model);
    }
  }
  const auto home = core::config::runtime_home();
  // A provider counts as keyed when the user's key resolves through the environment variable or
  // config key under the runtime home, or, where the platform fallback is allowed, a platform
  // default key exists.
  auto has_key = [&](const char* env, const char* config_key, const char* default_name) {
    if (!core::byok::resolve_key(home, env, std::string(config_key)).empty()) return true;
    return core::byok::platform_fallback_allowed() && !core::config::get_default_key(default_name).empty();
  };
  if (has_key("ANTHROPIC_API_KEY", "claude_api_key", "claude")) {
    return choose("claude", core::model_defaults::default_model("claude_opus"));
  }
  if (has_key("OPENAI_API_KEY", "openai_api_key", "openai")) {
    return choose("openai", core::model_defaults::default_model("openai"));
  }
  return choose("ollama", core::model_defaults::default_model("ollama"));
}

// Has detect()'s side effect of updating provider_ even though only the model id is returned.
std::string Architect::_detect_best_model() { return detect().second; }

namespace {

// Providers _call_llm accepts from an override; gemini_api is not among them, so pinning it raises
// even though call_one can dispatch it as a fallback.
bool dispatchable(const std::string& provider) {
  return provider == "claude" || provider == "anthropic" || provider == "openai" || provider == "openrouter" ||
         provider == "ollama";
}

// The first attempt for the chosen pair, then the fallback rows whose provider is not in the list yet.
std::vector<ProviderModel> attempt_list(const std::string& provider, const std::string& model) {
  namespace md = core::model_defaults;
  // Example: provider "openai" with an empty model gives openai with its default, then claude,
  // gemini_api and ollama rows; an unrecognised provider adds no first attempt, leaving just the
  // four rows; openrouter keeps the model as given, even empty.
  std::vector<ProviderModel> out;
  auto model_or = [&](const char* name) { return model.empty() ? md::default_model(name) : model; };
  if (provider == "claude" || provider == "anthropic") {
    out.emplace_back("claude", model_or("claude_opus"));
  } else if (provider == "openai") {
    out.emplace_back("openai", model_or("openai"));
  } else if (provider == "openrouter") {
    out.emplace_back("openrouter", model);
  } else if (provider == "ollama") {
    out.emplace_back("ollama", model_or("ollama"));
  }
  // A fallback row is skipped only when its provider already heads the list ("anthropic" was
  // mapped to "claude" above), so no provider is tried twice.
  const ProviderModel rows[] = {{"claude", md::default_model("claude_opus")},
                                {"openai", md::default_model("openai")},
                                {"gemini_api", "gemini-3.1-pro-preview"},
                                {"ollama", md::default_model("ollama")}};
  for (const auto& row : rows) {
    bool present = false;
    for (const auto& a : out) present = present || a.first == row.first;
    if (!present) out.push_back(row);
  }
  return out;
}

}  // namespace

// Mirrors _call_llm without calling a model: an override yields a single attempt with no fallback,
// an empty model_ reruns detection (updating provider_), and otherwise the stored provider is read
// through stats(), which takes the lock.
std::vector<ProviderModel> Architect::_attempts() {
  if (auto pinned = _get_override("architect")) return {*pinned};
  ProviderModel chosen = model_.empty() ? detect() : ProviderModel{stats()["provider"].get<std::string>(), model_};
  return attempt_list(chosen.first, chosen.second);
}

// "anthropic" is an alias for "claude"; an unknown id throws py::KeyError, which the fallback loop
// logs and skips like any other failure.
std::string Architect::call_one(const std::string& provider, const std::string& model, const std::string& system,
                                const std::string& user, std::stop_token stop) {
  if (provider == "claude" || provider == "anthropic") return _call_claude(model, system, user, stop);
  if (provider == "openai") return _call_openai(model, system, user, stop);
  if (provider == "openrouter") return _call_openrouter(model, system, user, stop);
  if (provider == "ollama") return _call_ollama(model, system, user, stop);
  if (provider == "gemini_api") return _call_gemini(model, system, user, stop);
  throw py::KeyError(py::repr_str(provider));
}

std::string Architect::_call_llm(const std::string& system_prompt, const std::string& user_message,
                                 std::stop_token stop) {
  // An override bypasses the fallback: one attempt, and any failure propagates unchanged. The
  // counter counts calls rather than attempts, so it is bumped once on either path.
  if (auto pinned = _get_override("architect")) {
    ++call_count_;
    if (!dispatchable(pinned->first)) {
      throw py::RuntimeError("Architect: pinned to unknown provider " + py::repr_str(pinned->first));
    }
    logger().info("Architect: dev model-override " + pinned->first + "/" + pinned->second);
    return call_one(pinned->first, pinned->second, system_prompt, user_message, stop);
  }
  ProviderModel chosen;
  // With model_ empty each call re-detects; with a fixed model the pair is copied under the lock
  // because detect() on another thread may be writing provider_.
  if (model_.empty()) {
    chosen = detect();  // this call's own choice, whatever other calls detect meanwhile
  } else {
    std::lock_guard lock(mu_);
    chosen = {provider_, model_};
  }
  ++call_count_;
  // The stop token is checked before each attempt, and CallCancelled is rethrown rather than
  // logged so cancellation ends the loop instead of trying the next provider; every other
  // exception is logged at debug and the next attempt runs.
  for (const auto& [provider, model] : attempt_list(chosen.first, chosen.second)) {
    if (stop.stop_requested()) throw CallCancelled();
    try {
      return call_one(provider, model, system_prompt, user_message, stop);
    } catch (const CallCancelled&) {
      throw;
    } catch (const std::exception& e) {
      logger().debug("Architect: " + provider + "/" + model + " failed: " + error_text(e));
    }
  }
  // Reached only after every attempt in the list threw.
  throw py::RuntimeError("Architect: no LLM provider available");
}

// Key order: the configuration repository, then the user's key from the environment or the config
// file under the runtime home, then the platform default where allowed; an empty result means
// none, which each caller turns into py::ValueError so the fallback moves on.
std::string Architect::key_for(const std::string& config_key, const std::string& env,
                               const std::string& default_name) const {
  if (auto v = config_value(config_key)) return *v;
  std::string key = core::byok::resolve_key(core::config::runtime_home(), env, config_key);
  if (key.empty() && core::byok::platform_fallback_allowed()) key = core::config::get_default_key(default_name);
  return key;
}

std::string Architect::_call_claude(const std::string& model, const std::string& system, const std::string& user,
                                    std::stop_token stop) {
  std::string key = key_for("claude_api_key", "ANTHROPIC_API_KEY", "claude");
  if (key.empty()) throw py::ValueError("No Claude API key");
  return clients::claude_messages(key, model.empty() ? core::model_defaults::default_model("claude") : model, system,
                                  user, stop);
}

std::string Architect::_call_openai(const std::string& model, const std::string& system, const std::string& user,
                                    std::stop_token stop) {
  std::string key = key_for("openai_api_key", "OPENAI_API_KEY", "openai");
  if (key.empty()) throw py::ValueError("No OpenAI API key");
  return clients::openai_chat(key, model.empty() ? core::model_defaults::default_model("openai") : model, system, user,
                              stop);
}

std::string Architect::_call_openrouter(const std::string& model, const std::string& system, const std::string& user,
                                        std::stop_token stop) {
  std::string key = key_for("openrouter_api_key", "OPENROUTER_API_KEY", "openrouter");
  if (key.empty()) throw py::ValueError("No OpenRouter API key");
  // OpenRouter has no default model here, so an empty model counts as a failure and hands the call
  // to the next provider.
  if (model.empty()) throw py::ValueError("OpenRouter needs an explicit model slug");
  return clients::openrouter_chat(key, model, system, user, stop);
}

std::string Architect::_call_gemini(const std::string& model, const std::string& system, const std::string& user,
                                    std::stop_token stop) {
  // No key lookup happens here; gemini_chat checks its own key and raises when it is missing.
  return clients::gemini_chat(model, system, user, stop);
}

std::string Architect::_call_ollama(const std::string& model, const std::string& system, const std::string& user,
                                    std::stop_token stop) {
  std::string text = clients::ollama_chat(model.empty() ? core::model_defaults::default_model("ollama") : model,
                                          clients::wants_think_off(model), system, user, stop);
  // A local model that answers nothing has not answered: the next provider gets the call.
  if (text.empty()) throw py::ValueError("Ollama gave an empty reply");
  return text;
}

// ---- JSON replies -------------------------------------------------------------------------------------------------

namespace {

// The value when `text` is JSON; nothing when it is not. An object or null is the result; JSON of another kind
// ends the reading with a TypeError.
std::optional<Json> json_step(std::string_view text) {
  // Parse errors and too-deep nesting mean "not JSON here", so _parse_json can try its next
  // extraction; other exceptions propagate.
  Json v;
  try {
    v = py::json::loads(text);
  } catch (const py::ValueError&) {
    return std::nullopt;
  } catch (const py::RecursionError&) {
    return std::nullopt;
  }
  // JSON of another kind, such as an array, is not retried with other extractions: the TypeError
  // escapes _parse_json.
  if (v.is_object() || v.is_null()) return v;
  throw py::TypeError("the reply's JSON is a " + std::string(v.type_name()) + ", not an object");
}

}  // namespace

Json Architect::_parse_json(const std::string& text) {
  // Three tries in order: the whole stripped reply, the first fenced block, then the span from the
  // first "{" to the last "}". For 'Sure: {"a":1} done' the first fails, there is no fence, and
  // the brace span parses to {"a":1}.
  if (auto v = json_step(py::strip(text, " \t\n\r"))) return *v;
  // The fence may be tagged json, must be followed by a newline, and the non-greedy body stops at
  // the first closing fence.
  if (auto m = py::re::search(R"(```(?:json)?\s*\n(.*?)```)", text, py::re::DOTALL)) {
    if (auto v = json_step(py::strip(m->group(1), " \t\n\r"))) return *v;
  }
  if (auto m = py::re::search(R"(\{.*\})", text, py::re::DOTALL)) {
    if (auto v = json_step(m->group(0))) return *v;
  }
  logger().warning("Architect: failed to parse JSON from response");
  // A reply with no usable object gives an empty object, so callers can read fields with their
  // defaults.
  return Json::object();
}

}  // namespace core::architect
