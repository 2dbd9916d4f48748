// core.openai_compat — the catalogue of OpenAI-compatible model providers a user can connect: hosted services and
// model runners on the user's own computer that answer the OpenAI chat protocol. Each preset has a display label,
// a kind ("cloud" or "local"), the base address of its API and the key name it is reached with (empty for local
// runners, which need none). The model fit, the team card and the architect read it; nothing here changes at run
// time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"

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

// The catalogue as JSON: {id: {label, kind, base_url, key_name}}.
Json presets_json();

}  // namespace core::openai_compat
