/*
 * Holds a fixed catalogue of OpenAI-compatible providers and answers lookups on it. PRESETS builds
 * the table once, on first use, and nothing writes to it afterwards. preset scans it for an exact
 * id match, is_preset tests that result, and presets_json copies every entry into a JSON object
 * keyed by provider id.
 */
#include "core/openai_compat/openai_compat.h"

namespace core::openai_compat {

const std::vector<std::pair<std::string, Preset>>& PRESETS() {
  static const std::vector<std::pair<std::string, Preset>> table = {
      {"gemini_api", {"Gemini API", "cloud", "https://generativelanguage.googleapis.com/v1beta/openai", "GEMINI_API_KEY"}},
      {"groq", {"Groq", "cloud", "https://api.groq.com/openai/v1", "GROQ_API_KEY"}},
      {"deepseek", {"DeepSeek", "cloud", "https://api.deepseek.com/v1", "DEEPSEEK_API_KEY"}},
      {"mistral", {"Mistral", "cloud", "https://api.mistral.ai/v1", "MISTRAL_API_KEY"}},
      {"xai", {"xAI", "cloud", "https://api.x.ai/v1", "XAI_API_KEY"}},
      {"together", {"Together AI", "cloud", "https://api.together.xyz/v1", "TOGETHER_API_KEY"}},
      {"lmstudio", {"LM Studio", "local", "http://127.0.0.1:1234/v1", ""}},
      {"llamacpp", {"llama.cpp server", "local", "http://127.0.0.1:8080/v1", ""}},
      {"vllm", {"vLLM", "local", "http://127.0.0.1:8000/v1", ""}},
  };
  return table;
}

const Preset* preset(std::string_view provider) {
  for (const auto& [id, p] : PRESETS()) {
    // The returned pointer stays valid for the whole program, since it points into the
    // function-local static table.
    if (id == provider) return &p;
  }
  return nullptr;
}

bool is_preset(std::string_view provider) { return preset(provider) != nullptr; }

// An absent provider is never a preset; a present one is only viewed, not copied, for the lookup.
bool is_preset(const std::optional<std::string>& provider) { return provider && is_preset(std::string_view(*provider)); }

Json presets_json() {
  Json out = Json::object();
  for (const auto& [id, p] : PRESETS()) {
    // Each entry becomes its own JSON object with the four fields under their member names.
    out[id] = Json{{"label", p.label}, {"kind", p.kind}, {"base_url", p.base_url}, {"key_name", p.key_name}};
  }
  return out;
}

}  // namespace core::openai_compat
