/*
 * Sends one system prompt and one user message to a named model provider and returns the reply
 * text. Each provider's key is resolved fresh on every call: first the user's key through the key
 * store, then a platform default key when fallback is allowed. Each provider then has its own
 * client call. Claude, OpenAI and Ollama fill an empty model with a default; OpenRouter refuses an
 * empty model. The stop token is checked before any key lookup, and the streamed variant is the
 * only path that hands over partial text.
 */
#include "core/architect/providers.h"

#include "core/architect/clients.h"
#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/model_defaults/model_defaults.h"
#include "core/pipeline_providers/pipeline_providers.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"

namespace core::architect {

namespace {

// The user's key from the key store (or its environment variable), else the platform's default where allowed.
// Where a provider's key is looked for: the environment, then the key store, then (where allowed) the platform's.
struct KeyName {
  // Environment variable name passed to the key store lookup.
  const char* env;
  // Name of the key store entry for this provider.
  const char* config_key;
  // Name used to fetch the platform default key when fallback is allowed.
  const char* default_name;
};
// Only the three key-based providers are listed, and "anthropic" maps to the same entry as
// "claude". Gemini has its own key source and Ollama needs no key, so both get null here, as does
// any unknown name.
std::optional<KeyName> key_name(const std::string& provider) {
  if (provider == "claude" || provider == "anthropic") return KeyName{"ANTHROPIC_API_KEY", "claude_api_key", "claude"};
  if (provider == "openai") return KeyName{"OPENAI_API_KEY", "openai_api_key", "openai"};
  if (provider == "openrouter") return KeyName{"OPENROUTER_API_KEY", "openrouter_api_key", "openrouter"};
  return std::nullopt;
}

// The platform default is consulted only when the user's key is empty and fallback is allowed. For
// example, with no user Claude key and fallback on, get_default_key("claude") supplies it. The
// result may still be empty.
std::string key_of(const KeyName& k) {
  std::string key = core::byok::resolve_key(core::config::runtime_home(), k.env, std::string(k.config_key));
  if (key.empty() && core::byok::platform_fallback_allowed()) key = core::config::get_default_key(k.default_name);
  return key;
}

// An empty model means the configured default for that provider name; any other model passes
// through unchanged.
std::string or_default(const std::string& model, const char* name) {
  return model.empty() ? core::model_defaults::default_model(name) : model;
}

}  // namespace

// Answers true for "ollama" without contacting any server, and false for every name it does not
// know.
bool has_key(const std::string& provider) {
  if (auto k = key_name(provider)) return !key_of(*k).empty();
  if (provider == "gemini" || provider == "gemini_api") return !core::pipeline_providers::gemini_key().empty();
  return provider == "ollama";
}

std::string call_provider(const std::string& provider, const std::string& model, const std::string& system_prompt,
                          const std::string& user_message, std::stop_token stop) {
  // Null tools means no server tools are sent.
  return call_provider(provider, model, system_prompt, user_message, stop, nullptr);
}

std::string call_provider(const std::string& provider, const std::string& model, const std::string& system_prompt,
                          const std::string& user_message, std::stop_token stop, const qov::Json& tools) {
  // Checked once before the key lookup and before any network work.
  if (stop.stop_requested()) throw CallCancelled();
  if (provider == "claude" || provider == "anthropic") {
    // key_name always has a value for these fixed names, so the dereference is on a filled
    // optional.
    std::string key = key_of(*key_name("claude"));
    if (key.empty()) throw py::ValueError("No Claude API key");
    // Only Claude receives the tools; the other branches drop them.
    return clients::claude_messages(key, or_default(model, "claude"), system_prompt, user_message, stop, tools);
  }
  if (provider == "openai") {
    std::string key = key_of(*key_name("openai"));
    if (key.empty()) throw py::ValueError("No OpenAI API key");
    return clients::openai_chat(key, or_default(model, "openai"), system_prompt, user_message, stop);
  }
  if (provider == "openrouter") {
    std::string key = key_of(*key_name("openrouter"));
    if (key.empty()) throw py::ValueError("No OpenRouter API key");
    // Rejected before any request, since OpenRouter has no default model here.
    if (model.empty()) throw py::ValueError("OpenRouter needs an explicit model slug");
    return clients::openrouter_chat(key, model, system_prompt, user_message, stop);
  }
  if (provider == "gemini" || provider == "gemini_api") {
    // No model named: Gemini's strongest, or the live list's pick for the role when it lacks that one.
    return clients::gemini_chat(model.empty() ? "gemini-3.1-pro-preview" : model, system_prompt, user_message, stop);
  }
  if (provider == "ollama") {
    std::string text = clients::ollama_chat(or_default(model, "ollama"), clients::wants_think_off(model),
                                            system_prompt, user_message, stop);
    // An empty answer from a local model is no answer: the caller moves on.
    if (text.empty()) throw py::ValueError("Ollama gave an empty reply");
    return text;
  }
  throw py::ValueError("unknown model provider: " + py::repr_str(provider));
}

std::string call_provider_streamed(const std::string& provider, const std::string& model,
                                   const std::string& system_prompt, const std::string& user_message,
                                   const std::function<void(const std::string& piece)>& on_piece,
                                   std::stop_token stop) {
  // Every other provider answers whole through call_provider, so on_piece is never called for
  // them.
  if (provider != "openrouter") return call_provider(provider, model, system_prompt, user_message, stop);
  if (stop.stop_requested()) throw CallCancelled();
  std::string key = key_of(*key_name("openrouter"));
  if (key.empty()) throw py::ValueError("No OpenRouter API key");
  if (model.empty()) throw py::ValueError("OpenRouter needs an explicit model slug");
  std::string out;
  core::llm_client::call_openrouter_chat(
      model, system_prompt, user_message, key, 4096,
      [&](const std::string& piece) {
        // Pieces accumulate so that the complete text is returned even when on_piece is empty or
        // ignores them.
        out += piece;
        if (on_piece) on_piece(piece);
      },
      stop);
  return out;
}

}  // namespace core::architect
