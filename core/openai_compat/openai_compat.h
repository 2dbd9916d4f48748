// core.openai_compat — the catalogue of OpenAI-compatible model providers a user can connect: hosted services and
// model runners on the user's own computer that answer the OpenAI chat protocol. Each preset has a display label,
// a kind ("cloud" or "local"), the base address of its API and the key name it is reached with (empty for local
// runners, which need none). The model fit, the team card and the architect read it; nothing here changes at run
// time.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace core::openai_compat {

using qov::Json;

struct Preset {
  std::string label;     // the provider's display name
  std::string kind;      // "cloud" or "local"
  std::string base_url;  // the OpenAI-compatible API root
  std::string key_name;  // the key the user stores for it; empty for local runners
};

// PRESETS: provider id -> preset, in catalogue order.
const std::vector<std::pair<std::string, Preset>>& PRESETS();

// The preset of `provider` (exact id: no trimming, no case folding), or nullptr.
const Preset* preset(std::string_view provider);

// Whether `provider` names one of the presets; an absent provider is none.
bool is_preset(std::string_view provider);
bool is_preset(const std::optional<std::string>& provider);

// The base address a preset is reached at: the environment setting named after its key with "_BASE_URL" in place
// of "_API_KEY" (GEMINI_BASE_URL for "gemini_api"), or "<ID>_BASE_URL" for a local runner, else the catalogue's.
std::string base_url_of(const std::string& provider);

// The key of a preset: the user's stored key (key store, named after the key in lower case) or the environment
// variable of that name; empty for a local runner or when there is none.
std::string key_of(const std::string& provider);

// Sends one chat completion (a system and a user message) through the preset `provider` with its own key, and
// returns the reply text (null content as ""). py::ValueError for an unknown preset or a cloud preset without a
// key; otherwise raises like core.llm_client's request_json (CallCancelled when `stop` is triggered).
std::string complete(const std::string& provider, const std::string& model, const std::string& system,
                     const std::string& user, int64_t max_tokens = 4096, std::stop_token stop = {});

// The model ids the preset offers now (GET <base>/models; a leading "models/" is dropped), in the answer's order.
std::vector<std::string> list_models(const std::string& provider, std::stop_token stop = {});

// The catalogue as JSON: {id: {label, kind, base_url, key_name}}.
Json presets_json();

}  // namespace core::openai_compat
