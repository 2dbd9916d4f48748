// The server's one architect: made at start, enabled only when a Claude or OpenAI key is found or a local Ollama
// server answers.
#include <mutex>

#include "core/architect/architect.h"
#include "core/architect/clients.h"
#include "core/byok/byok.h"
#include "core/config/config.h"
#include "lib/log.h"

namespace core::architect {

namespace {

// g_mu guards only the pointer swap and read. The architect is built outside the lock, and a new
// one replaces the old; callers that still hold the old shared_ptr keep using it.
std::mutex g_mu;
std::shared_ptr<Architect> g_architect;

}  // namespace

std::shared_ptr<Architect> init_architect(std::shared_ptr<const core::config::ConfigRepo> config_repo,
                                          std::shared_ptr<core::runtime::learning::LearningStore> learning,
                                          std::optional<bool> enabled) {
  const auto& log = qov::log::get("qov.architect");
  // Loaded first, so that the fallback checks below can see the platform default keys.
  core::config::load_default_keys_from_env();
  // Detection runs only when the caller left the state unset; an explicit true or false skips
  // every key check and the Ollama probe.
  if (!enabled) {
    const auto home = core::config::runtime_home();
    bool has_claude = !core::byok::resolve_key(home, "ANTHROPIC_API_KEY", std::string("claude_api_key")).empty();
    bool has_openai = !core::byok::resolve_key(home, "OPENAI_API_KEY", std::string("openai_api_key")).empty();
    if (core::byok::platform_fallback_allowed()) {
      if (!has_claude) has_claude = !core::config::get_default_key("claude").empty();
      if (!has_openai) has_openai = !core::config::get_default_key("openai").empty();
    }
    bool has_ollama = false;
    // The local server is probed only when neither cloud key was found, so having a cloud key
    // avoids that network call.
    if (!has_claude && !has_openai) has_ollama = clients::ollama_answers(3000);
    enabled = has_claude || has_openai || has_ollama;
  }
  auto architect = std::make_shared<Architect>("claude", "", std::move(config_repo), std::move(learning), *enabled);
  {
    std::lock_guard lock(g_mu);
    g_architect = architect;
  }
  // detect() is called only for an enabled architect, and its result is used here only in the log
  // line.
  if (*enabled) {
    auto [provider, model] = architect->detect();
    log.info("The Architect initialized (provider=" + provider + ", model=" + model + ")");
  } else {
    log.info("The Architect: disabled (no cloud API key available)");
  }
  return architect;
}

std::shared_ptr<Architect> get_architect() {
  std::lock_guard lock(g_mu);
  return g_architect;
}

// Before any architect exists, a fixed shape with zeros and nulls is returned. Otherwise every
// field from stats() is copied in next to "initialized".
Json architect_status() {
  auto architect = get_architect();
  Json out{{"initialized", architect != nullptr}};
  if (!architect) {
    out["enabled"] = false;
    out["provider"] = nullptr;
    out["model"] = nullptr;
    out["calls"] = 0;
    out["custom_prompts"] = Json::array();
    return out;
  }
  const Json stats = architect->stats();
  for (auto it = stats.begin(); it != stats.end(); ++it) out[it.key()] = it.value();
  return out;
}

}  // namespace core::architect
