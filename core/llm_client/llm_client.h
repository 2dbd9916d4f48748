// core.llm_client — the plain HTTP side of the model providers: one JSON request to a provider with its key, the
// text of a chat-completions answer, and the OpenRouter router's streamed chat. Every call runs on the caller's
// thread, is bounded by its time-out, and ends at once when the caller's stop token is triggered.
//
// A provider key is sent only over HTTPS or to this computer (loopback): a base address that would carry a key in
// clear text to another machine is refused before anything is sent. Keys never appear in an error text or a log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace sdk {
struct Module;
struct ModuleContext;
}  // namespace sdk

namespace core::llm_client {

using qov::Json;

// Raised when the caller's stop token ended a model call. It is not a provider failure: whoever falls back from
// one provider to the next stops instead.
class CallCancelled : public std::runtime_error {
 public:
  CallCancelled() : std::runtime_error("the model call was cancelled") {}
};

// The tokens the provider's answer reported: Claude's usage.input_tokens/output_tokens, the chat-completions
// usage.prompt_tokens/completion_tokens, Ollama's prompt_eval_count/eval_count. request_json records the last answer's
// on the calling thread (a caller that counts resets it before its call); `reported` stays false when the answer
// named none.
struct Usage {
  int64_t input_tokens = 0;
  int64_t output_tokens = 0;
  bool reported = false;
};
Usage& thread_usage();

// The base address of a provider: the environment setting `env` when set and not empty (trailing "/" removed),
// else `fallback`.
std::string base_url(const char* env, const std::string& fallback);

// OPENROUTER_BASE_URL, else https://openrouter.ai/api/v1.
std::string openrouter_base_url();

// py::ValueError when `url` is not http(s), or when a key would travel over plain HTTP to another machine.
void check_key_transport(const std::string& url, const std::string& provider_label);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// POSTs `body` as JSON (GET when `body` is null) and returns the answer parsed as JSON. Raises CallCancelled when
// `stop` was triggered, py::ConnectionError (a transport failure: refused, reset, time-out as py::TimeoutError),
// py::RuntimeError "HTTP <status> from <provider>: <start of the answer>" for a status outside 2xx, and
// py::ValueError for an answer that is not JSON.
Json request_json(const std::string& provider_label, const std::string& url, const HeaderList& headers,
                  const Json& body, std::chrono::milliseconds timeout, std::stop_token stop);

// choices[0].message.content of a chat-completions answer: text as it is, null or empty as "". py::KeyError or
// py::TypeError when the answer lacks these fields.
std::string chat_content(const Json& answer);

// Streams one chat through OpenRouter (POST <base>/chat/completions with "stream": true; server-sent events) and
// hands each text piece of the reply to `on_piece` as it arrives. Raises like request_json; a stream that reports
// an error raises py::RuntimeError with its message.
void call_openrouter_chat(const std::string& model, const std::string& system, const std::string& user,
                          const std::string& key, int64_t max_tokens,
                          const std::function<void(const std::string&)>& on_piece, std::stop_token stop = {});

// ---- Model lists ----------------------------------------------------------------------------------------------

// The chat models of an OpenAI model list ({"data": [{"id"}, ...]}): the GPT, o-series and ChatGPT ids, without
// embedding, speech, picture, moderation and other non-chat models; sorted.
std::vector<std::string> openai_chat_models(const Json& listing);
// {"models": [ids], "error"?}: the models the provider ("claude" or "openai") lists for the user's key (kept by
// core.byok, else the provider's environment variable), asked at the provider's base address (ANTHROPIC_BASE_URL,
// OPENAI_BASE_URL). Without a key, or when the provider fails, "models" is empty and "error" says why; the key is
// never in it.
Json provider_models(const sdk::ModuleContext& ctx, const std::string& provider);

sdk::Module module();

}  // namespace core::llm_client
