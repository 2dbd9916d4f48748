// core.model_overrides — a developer's pinned models: for a role ("architect", ...), the (provider id, model id)
// pair to use instead of the normal choice. Set in the server's environment, for development only:
//   QOV_MODEL_OVERRIDES="architect=ollama/qwen3:8b;planner=claude/claude-sonnet-5"
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace core::model_overrides {

// The pinned pair for `role`, or nothing. An entry without "/" or with an empty half is ignored.
std::optional<std::pair<std::string, std::string>> get_override(const std::string& role);

}  // namespace core::model_overrides
