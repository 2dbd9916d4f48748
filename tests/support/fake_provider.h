// A fake AI model provider for tests: one server on 127.0.0.1 that speaks the request and answer shapes of the
// providers the server modules call (the Claude messages API, OpenAI chat completions, the OpenRouter router with
// streamed answers, Gemini's OpenAI-compatible endpoint with its model list, and a local Ollama server), and a
// journal of what each was sent. ProviderEnv points the clients' base-address settings at it (or at a closed port)
// and scrubs the user's provider keys from the environment, so that a test never reaches the network or a real key.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_server.h"

namespace qov::testing {

class FakeProvider {
 public:
  // The request paths each provider is reached at, under base_url().
  static constexpr const char* kMessages = "/v1/messages";                       // Claude
  static constexpr const char* kOpenAI = "/v1/chat/completions";                 // OpenAI
  static constexpr const char* kOpenRouter = "/api/v1/chat/completions";         // OpenRouter
  static constexpr const char* kGemini = "/v1beta/openai/chat/completions";      // Gemini
  static constexpr const char* kGeminiModels = "/v1beta/openai/models";          // Gemini's model list
  static constexpr const char* kOllama = "/api/chat";                            // Ollama
  static constexpr const char* kOllamaTags = "/api/tags";                        // Ollama's probe

  // Every provider answers 500 until told otherwise (Ollama's /api/tags answers 200 with no models).
  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string base_url() const { return server_.base_url(); }
  // The values of ANTHROPIC_BASE_URL, OPENAI_BASE_URL, OPENROUTER_BASE_URL, GEMINI_BASE_URL and OLLAMA_HOST that
  // point the clients here.
  std::string anthropic_base() const { return base_url(); }
  std::string openai_base() const { return base_url() + "/v1"; }
  std::string openrouter_base() const { return base_url() + "/api/v1"; }
  std::string gemini_base() const { return base_url() + "/v1beta/openai"; }
  std::string ollama_host() const { return base_url(); }

  // Answers in each provider's real shape.
  void claude_says(const std::string& text);
  // Claude as an agent that reads what it is sent: `agent` gets each request's body (null when it is not JSON) and
  // gives the reply's text; every answer reports `usage`.
  void claude_agent(std::function<std::string(const qov::Json& request)> agent,
                    qov::Json usage = qov::Json{{"input_tokens", 10}, {"output_tokens", 5}});
  // The text of a request's last message (a Claude or chat-completions body).
  static std::string last_user_text(const qov::Json& request);
  void openai_says(const std::optional<std::string>& content);  // nullopt: "content": null
  void openrouter_streams(const std::vector<std::string>& pieces);  // SSE deltas, then [DONE]
  void gemini_says(const std::string& text);
  void gemini_models(const std::vector<std::string>& ids);  // GET /models: "models/<id>" entries
  void ollama_says(const std::string& content);
  void ollama_tags_status(int status);
  // A running Ollama of `version` with its model store: GET /api/version and /api/tags, POST /api/pull (a model
  // whose name begins with "missing" is not in the registry) and DELETE /api/delete (404 for a model it lacks).
  void ollama_serves(const std::string& version, const std::vector<std::string>& models);
  // Any answer at a path (a failure: status 401, 500, ...).
  void reply(const std::string& path, int status, const std::string& body, const std::string& content_type = "");
  // The provider at `path` holds the request up to `hold` (or until release()) before it answers 200 `body`.
  void hang(const std::string& path, const std::string& body, std::chrono::milliseconds hold);
  void release();

  // The requests sent to a path, in order, and their bodies as JSON.
  std::vector<Recorded> requests(const std::string& path) const;
  std::vector<qov::Json> bodies(const std::string& path) const;
  // The paths every request went to, in order (the attempt order of a call).
  std::vector<std::string> paths() const;
  // Every request in arrival order.
  std::vector<Recorded> requests_in_order() const;
  // Forgets the requests so far (requests, bodies, paths and requests_in_order start again).
  void clear_journal();

 private:
  ScriptedServer server_;
  struct Gate;
  std::shared_ptr<Gate> gate_;
};

// The provider environment of a test: every provider key variable unset, QOV_HOME set to `home`, and each base
// address pointed at `fake` (or, without one, at a loopback port where nothing listens).
class ProviderEnv {
 public:
  explicit ProviderEnv(const std::string& home, const FakeProvider* fake = nullptr);
  ~ProviderEnv();
  ProviderEnv(const ProviderEnv&) = delete;
  ProviderEnv& operator=(const ProviderEnv&) = delete;

  // The address used when no fake is given.
  static std::string closed_base();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

}  // namespace qov::testing
