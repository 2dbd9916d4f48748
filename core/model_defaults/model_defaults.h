// core.model_defaults — the model each provider uses when the caller names none, and the request fields that set
// an OpenAI model's answer length.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
}

namespace core::model_defaults {

// A default's name ("claude", "claude_opus", "openai", "ollama", "ollama_coder", "gemini") -> model id.
const std::map<std::string, std::string>& DEFAULT_MODELS();
// DEFAULT_MODELS()[name]; KeyError for a name it does not hold.
const std::string& default_model(const std::string& name);

// The request-body fields that cap an OpenAI answer at `max_tokens`: the reasoning families (o1, o3, o4, gpt-5
// and later) take "max_completion_tokens", the others "max_tokens".
qov::Json openai_token_params(const std::string& model, int64_t max_tokens);

sdk::Module module();

}  // namespace core::model_defaults
