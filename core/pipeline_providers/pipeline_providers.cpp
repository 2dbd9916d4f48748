/*
 * Supplies the build pipeline with the person's Gemini key from the key store, a preset's live
 * model list, and a model choice for a role. live_models turns any failure except cancellation
 * into an empty list. pick_model matches ids within whatever list it is given, such as one from
 * live_models.
 */
#include "core/pipeline_providers/pipeline_providers.h"

#include <algorithm>

#include "core/assistant/models/models.h"
#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/llm_client/llm_client.h"
#include "core/openai_compat/openai_compat.h"

namespace core::pipeline_providers {

std::string gemini_key() {
  return core::byok::resolve_key(core::config::runtime_home(), "GEMINI_API_KEY", std::string("gemini_api_key"));
}

// CallCancelled passes through so a stopped caller stops; any other error reads as no models.
std::vector<std::string> live_models(const std::string& preset, std::stop_token stop) {
  try {
    return core::openai_compat::list_models(preset, stop);
  } catch (const core::llm_client::CallCancelled&) {
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

std::string pick_model(const std::string& preset, const std::string& role, const std::vector<std::string>& models) {
  if (models.empty()) return "";
  auto has = [&](const std::string& id) { return std::find(models.begin(), models.end(), id) != models.end(); };
  auto first_holding = [&](const std::string& part) -> std::string {
    for (const auto& m : models) {
      if (m.find(part) != std::string::npos) return m;
    }
    return "";
  };
  const bool reasoning = role == "architect" || role == "planner" || role == "reviewer" || role == "supervisor";
  if (reasoning) {
    if (preset == "gemini_api") {
      for (const auto& m : core::assistant::models::GEMINI_MODELS()) {
        if (has(m.id)) return m.id;
      }
    }
    // Example: role "planner", preset other than "gemini_api", models {"a-flash", "b-pro"} gives
    // "b-pro"; any non-reasoning role gives "a-flash"; a list holding neither gives its first id.
    if (auto m = first_holding("pro"); !m.empty()) return m;
  } else if (auto m = first_holding("flash"); !m.empty()) {
    return m;
  }
  return models.front();
}

}  // namespace core::pipeline_providers
