// core.model_defaults — the default model id of each provider slot, and how an OpenAI model wants its reply
// length expressed in a chat-completions request. Constant tables; nothing changes at run time.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/json.h"

namespace core::model_defaults {

using qov::Json;

// DEFAULT_MODELS: "claude" (the everyday Claude model), "claude_opus" (the most capable Claude model), "openai"
// (the default OpenAI chat model), "ollama" (the default local model).
const std::map<std::string, std::string>& DEFAULT_MODELS();
// DEFAULT_MODELS()[name]; py::KeyError for a name the table lacks.
const std::string& default_model(const std::string& name);

// The request-body fields that limit an OpenAI model's reply to `max_tokens`: {"max_tokens": n} for the older
// chat models (gpt-3.5, gpt-4, gpt-4o, gpt-4.1 families), {"max_completion_tokens": n} for every other model.
Json openai_token_params(const std::string& model, int64_t max_tokens);

}  // namespace core::model_defaults
