// The provider clients underneath the architect and call_provider: one request each, raising on any problem.
#pragma once

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "lib/json_fwd.h"

namespace core::architect::clients {

// ANTHROPIC_BASE_URL, else https://api.anthropic.com.
std::string anthropic_base_url();
// OPENAI_BASE_URL, else https://api.openai.com/v1.
std::string openai_base_url();
// OLLAMA_HOST as Ollama reads it ("host", "host:port" or a URL), else http://127.0.0.1:11434. py::ValueError for a
// host that is not this computer.
std::string ollama_base_url();

// POST <base>/v1/messages: {model, max_tokens, system, messages: [{role "user", content}]}; the first content
// block's text. With `tools` (the provider's own server tools, such as its web search): {..., tools} and the text
// blocks of the answer joined, the turn continued while Claude pauses it (at most a few times).
std::string claude_messages(const std::string& key, const std::string& model, const std::string& system,
                            const std::string& user, std::stop_token stop, const qov::Json& tools = nullptr);
// POST <base>/chat/completions: {model, <openai_token_params(model, 4096)>, messages: [system, user]}.
std::string openai_chat(const std::string& key, const std::string& model, const std::string& system,
                        const std::string& user, std::stop_token stop);
// POST <host>/api/chat: {model, messages, stream false, options {num_predict 2048, num_ctx 8192}[, think false]};
// the reply with its <think> spans removed and stripped. `think_off` adds "think": false.
std::string ollama_chat(const std::string& model, bool think_off, const std::string& system, const std::string& user,
                        std::stop_token stop);
// Whether a local Ollama server answers GET /api/tags with 200 within `timeout_ms`.
bool ollama_answers(int timeout_ms);
// The joined pieces of a streamed OpenRouter chat (max_tokens 4096).
std::string openrouter_chat(const std::string& key, const std::string& model, const std::string& system,
                            const std::string& user, std::stop_token stop);
// Gemini through its OpenAI-compatible endpoint with the person's own key: the model as given when the live list is
// empty or holds it, else the list's pick for the role "architect". py::ValueError "No Gemini API key" without one.
std::string gemini_chat(const std::string& model, const std::string& system, const std::string& user,
                        std::stop_token stop);

// Whether an Ollama model id wants thinking turned off ("deepseek", "qwq" or "qwen3" in it, any case).
bool wants_think_off(const std::string& model);
// Removes every "<think>...</think>" span (across lines) and strips white space at both ends.
std::string strip_think(const std::string& text);

}  // namespace core::architect::clients
