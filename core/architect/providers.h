// The model providers as plain calls: one system prompt and one user message to one model, the reply text back.
//
//   std::string text = core::architect::call_provider("claude", "", system, user, stop_token);
//
// Providers: "claude" (also "anthropic"; the messages API), "openai" (chat completions), "openrouter" (the router
// of many models, streamed), "gemini" (also "gemini_api"; Gemini's OpenAI-compatible endpoint) and "ollama" (a
// local Ollama server). An empty model means the provider's default (Gemini: gemini-3.1-pro-preview, or the live
// list's pick for the role "architect" when the list lacks it; OpenRouter has none and refuses). Keys are looked up on every call in the key store (core.byok), then, where the server allows
// it, among the platform's default keys; they are never cached, logged or sent over plain HTTP to another machine.
//
// Base addresses, each overridable by the environment: ANTHROPIC_BASE_URL (https://api.anthropic.com),
// OPENAI_BASE_URL (https://api.openai.com/v1), OPENROUTER_BASE_URL (https://openrouter.ai/api/v1), GEMINI_BASE_URL
// (https://generativelanguage.googleapis.com/v1beta/openai) and OLLAMA_HOST (http://127.0.0.1:11434; loopback only).
//
// Every problem raises: py::ValueError for a missing key, an unknown provider or an empty OpenRouter model,
// py::OSError / py::TimeoutError for a transport failure, py::RuntimeError "HTTP <status> from <provider>: ..." for a
// refused request, py::KeyError / py::TypeError for an answer without the expected fields. A triggered stop token
// aborts the transfer and raises core::llm_client::CallCancelled. Safe to call from any number of threads at once.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "core/llm_client/llm_client.h"

namespace core::architect {

using core::llm_client::CallCancelled;

std::string call_provider(const std::string& provider, const std::string& model, const std::string& system_prompt,
                          const std::string& user_message, std::stop_token stop = {});
// As above, with the provider's own server tools (`tools`, a list; null for none), which only Claude takes: they are
// not sent to another provider.
std::string call_provider(const std::string& provider, const std::string& model, const std::string& system_prompt,
                          const std::string& user_message, std::stop_token stop, const qov::Json& tools);

// As call_provider, and hands each piece of the reply to `on_piece` as it arrives where the provider streams its
// answer (OpenRouter); the others answer whole and call it never.
std::string call_provider_streamed(const std::string& provider, const std::string& model,
                                   const std::string& system_prompt, const std::string& user_message,
                                   const std::function<void(const std::string& piece)>& on_piece,
                                   std::stop_token stop = {});

// Whether call_provider finds a key for `provider` now, by the same look-up (a local Ollama server needs none);
// false for a provider it does not know.
bool has_key(const std::string& provider);

// The provider ids call_provider knows, in the architect's fallback order, with OpenRouter last.
inline constexpr const char* kProviderIds[] = {"claude", "openai", "gemini", "ollama", "openrouter"};

}  // namespace core::architect
