/*
 * Answers in the shapes of several model providers from one ScriptedServer. Each scripting method
 * registers a handler for a provider path, replacing the constructor's 500 default, and most
 * handlers echo the request's "model" back through model_of. hang() and release() coordinate
 * through one shared Gate. The journal methods all read the server's journal. ProviderEnv points
 * the clients at the fake through scoped environment variables, or at an unused loopback port.
 */
#include "tests/support/fake_provider.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tests/support/real_host.h"

namespace qov::testing {

// One gate is shared by every hang() handler and by release(), so a single release() frees all
// held requests.
struct FakeProvider::Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

namespace {

Reply json_reply(int status, const qov::Json& body) { return Reply{status, body.dump(), {}}; }

// Used by both openai_says and gemini_says. `content` may be JSON null, and usage is always
// 10/5/15 tokens.
qov::Json openai_completion(const qov::Json& content, const std::string& model) {
  return qov::Json{{"id", "chatcmpl-fake"},
                   {"object", "chat.completion"},
                   {"created", 1700000000},
                   {"model", model},
                   {"choices", qov::Json::array({qov::Json{{"index", 0},
                                                          {"message", {{"role", "assistant"}, {"content", content}}},
                                                          {"finish_reason", "stop"}}})},
                   {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}};
}

// Parses without throwing. It gives "" when the body is not JSON, not an object, or has no string
// "model"; ollama_serves uses that empty name as a pull failure.
std::string model_of(const Recorded& r) {
  auto body = qov::Json::parse(r.body, nullptr, false);
  if (body.is_object() && body.contains("model") && body["model"].is_string()) return body["model"];
  return "";
}

}  // namespace

FakeProvider::FakeProvider() : gate_(std::make_shared<Gate>()) {
  // The "not scripted" body is what any provider answers until a test scripts it.
  const std::string failure = R"({"error":{"type":"api_error","message":"not scripted"}})";
  for (const char* path : {kMessages, kOpenAI, kOpenRouter, kGemini, kGeminiModels, kOllama}) {
    server_.on("*", path, Reply{500, failure, {}});
  }
  server_.on("GET", kOllamaTags, Reply{200, R"({"models":[]})", {}});
}

// The gate is released before the server stops, so handlers waiting in hang() return at once
// instead of sitting out their hold.
FakeProvider::~FakeProvider() {
  release();
  server_.stop();
}

void FakeProvider::claude_says(const std::string& text) {
  server_.on("POST", kMessages, [text](const Recorded& r) {
    return json_reply(200, qov::Json{{"id", "msg_fake"},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"model", model_of(r)},
                                     {"content", qov::Json::array({qov::Json{{"type", "text"}, {"text", text}}})},
                                     {"stop_reason", "end_turn"},
                                     {"stop_sequence", nullptr},
                                     {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}});
  });
}

void FakeProvider::claude_agent(std::function<std::string(const qov::Json& request)> agent,
                                qov::Json usage) {
  server_.on("POST", kMessages, [agent = std::move(agent), usage = std::move(usage)](const Recorded& r) {
    const qov::Json body = qov::Json::parse(r.body, nullptr, false);
    // A body that does not parse reaches the agent as JSON null, not as nlohmann's discarded
    // value.
    const std::string text = agent(body.is_discarded() ? qov::Json(nullptr) : body);
    return json_reply(200, qov::Json{{"id", "msg_fake"},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"model", model_of(r)},
                                     {"content", qov::Json::array({qov::Json{{"type", "text"}, {"text", text}}})},
                                     {"stop_reason", "end_turn"},
                                     {"stop_sequence", nullptr},
                                     {"usage", usage}});
  });
}

// Reads only the last message, whatever its role. String content is returned as is, and array
// content joins its "text" parts in order. For example,
// [{"type":"image"},{"type":"text","text":"hi"},{"type":"text","text":"!"}] gives "hi!". A missing
// or empty messages array gives "".
std::string FakeProvider::last_user_text(const qov::Json& request) {
  if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array() ||
      request["messages"].empty()) {
    return "";
  }
  const qov::Json& content = request["messages"].back().value("content", qov::Json(nullptr));
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const auto& part : content) {
      if (part.is_object() && part.value("type", "") == "text") out += part.value("text", "");
    }
  }
  return out;
}

void FakeProvider::openai_says(const std::optional<std::string>& content) {
  qov::Json c = content ? qov::Json(*content) : qov::Json(nullptr);
  server_.on("POST", kOpenAI, [c](const Recorded& r) { return json_reply(200, openai_completion(c, model_of(r))); });
}

void FakeProvider::gemini_says(const std::string& text) {
  // The Gemini path speaks the OpenAI-compatible completion shape, so it reuses openai_completion.
  server_.on("POST", kGemini,
             [text](const Recorded& r) { return json_reply(200, openai_completion(text, model_of(r))); });
}

void FakeProvider::gemini_models(const std::vector<std::string>& ids) {
  qov::Json data = qov::Json::array();
  // Each id is prefixed with "models/", so {"a"} lists one entry with id "models/a".
  for (const auto& id : ids) data.push_back({{"id", "models/" + id}, {"object", "model"}, {"owned_by", "google"}});
  server_.on("GET", kGeminiModels, json_reply(200, qov::Json{{"object", "list"}, {"data", data}}));
}

void FakeProvider::openrouter_streams(const std::vector<std::string>& pieces) {
  server_.on("POST", kOpenRouter, [pieces](const Recorded& r) {
    // The stream opens with an SSE comment line. Then each piece becomes one chunk carrying a
    // role-and-content delta, and "[DONE]" closes it. Pieces {"Hel","lo"} thus give three data
    // events, all sent in one reply body.
    std::string body = ": OPENROUTER PROCESSING\n\n";
    for (const auto& piece : pieces) {
      qov::Json chunk{{"id", "gen-fake"},
                      {"object", "chat.completion.chunk"},
                      {"model", model_of(r)},
                      {"choices", qov::Json::array({qov::Json{{"index", 0},
                                                             {"delta", {{"role", "assistant"}, {"content", piece}}},
                                                             {"finish_reason", nullptr}}})}};
      body += "data: " + chunk.dump() + "\n\n";
    }
    body += "data: [DONE]\n\n";
    return Reply{200, body, {{"content-type", "text/event-stream"}}};
  });
}

void FakeProvider::ollama_says(const std::string& content) {
  server_.on("POST", kOllama, [content](const Recorded& r) {
    return json_reply(200, qov::Json{{"model", model_of(r)},
                                     {"created_at", "2024-01-01T00:00:00Z"},
                                     {"message", {{"role", "assistant"}, {"content", content}}},
                                     {"done", true},
                                     {"done_reason", "stop"}});
  });
}

void FakeProvider::ollama_tags_status(int status) {
  // Only the status changes; the body stays an empty model list.
  server_.on("GET", kOllamaTags, Reply{status, R"({"models":[]})", {}});
}

void FakeProvider::ollama_serves(const std::string& version, const std::vector<std::string>& models) {
  // The store is shared by the tags, pull and delete handlers under its own mutex, so pulls and
  // deletes show up in later /api/tags answers.
  struct Store {
    std::mutex mu;
    std::vector<std::string> models;
  };
  auto store = std::make_shared<Store>();
  store->models = models;
  server_.on("GET", "/api/version", json_reply(200, qov::Json{{"version", version}}));
  server_.on("GET", kOllamaTags, [store](const Recorded&) {
    std::lock_guard lock(store->mu);
    qov::Json list = qov::Json::array();
    for (const auto& m : store->models) {
      list.push_back({{"name", m}, {"model", m}, {"size", 3825819519}, {"digest", "fe938a131f40"}});
    }
    return json_reply(200, qov::Json{{"models", list}});
  });
  server_.on("POST", "/api/pull", [store](const Recorded& r) {
    const std::string m = model_of(r);
    // Checked before taking the lock, so a failed pull never touches the store.
    if (m.empty() || m.starts_with("missing")) {
      return json_reply(500, qov::Json{{"error", "pull model manifest: file does not exist"}});
    }
    std::lock_guard lock(store->mu);
    // Pulling a model that is already listed adds no duplicate.
    if (std::find(store->models.begin(), store->models.end(), m) == store->models.end()) store->models.push_back(m);
    return json_reply(200, qov::Json{{"status", "success"}});
  });
  server_.on("DELETE", "/api/delete", [store](const Recorded& r) {
    const std::string m = model_of(r);
    std::lock_guard lock(store->mu);
    auto it = std::find(store->models.begin(), store->models.end(), m);
    if (it == store->models.end()) return json_reply(404, qov::Json{{"error", "model '" + m + "' not found"}});
    store->models.erase(it);
    return Reply{200, "", {}};
  });
}

void FakeProvider::reply(const std::string& path, int status, const std::string& body,
                         const std::string& content_type) {
  std::map<std::string, std::string> headers;
  // The content-type header is sent only when one is given. The reply is registered for method
  // "*", as the constructor's defaults are.
  if (!content_type.empty()) headers["content-type"] = content_type;
  server_.on("*", path, Reply{status, body, headers});
}

void FakeProvider::hang(const std::string& path, const std::string& body, std::chrono::milliseconds hold) {
  {
    // Resets the shared flag, so an earlier release() does not let this hang's requests straight
    // through.
    std::lock_guard lock(gate_->mu);
    gate_->released = false;
  }
  auto gate = gate_;
  server_.on("*", path, [gate, body, hold](const Recorded&) {
    std::unique_lock lock(gate->mu);
    // The predicate catches a release() that came before the wait and ignores spurious wakeups.
    // Once `hold` runs out, the answer is the same 200 `body`.
    gate->cv.wait_for(lock, hold, [&] { return gate->released; });
    return Reply{200, body, {}};
  });
}

void FakeProvider::release() {
  std::lock_guard lock(gate_->mu);
  gate_->released = true;
  gate_->cv.notify_all();
}

std::vector<Recorded> FakeProvider::requests_in_order() const { return server_.journal(); }

void FakeProvider::clear_journal() { server_.clear_journal(); }

std::vector<Recorded> FakeProvider::requests(const std::string& path) const {
  std::vector<Recorded> out;
  for (auto& r : requests_in_order()) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::vector<qov::Json> FakeProvider::bodies(const std::string& path) const {
  std::vector<qov::Json> out;
  // The parse does not throw: a non-JSON body yields nlohmann's discarded value, keeping one entry
  // per request so indexes match requests(path).
  for (auto& r : requests(path)) out.push_back(qov::Json::parse(r.body, nullptr, false));
  return out;
}

std::vector<std::string> FakeProvider::paths() const {
  std::vector<std::string> out;
  for (auto& r : requests_in_order()) out.push_back(r.path);
  return out;
}

std::string ProviderEnv::closed_base() {
  // The port is picked once and kept in a function-local static, so every call returns the same
  // address.
  static const int port = free_port();
  return "http://127.0.0.1:" + std::to_string(port);
}

ProviderEnv::ProviderEnv(const std::string& home, const FakeProvider* fake) {
  // Each ScopedEnv is kept in vars_ so its variable lasts for the ProviderEnv's life; nullopt
  // unsets the variable.
  auto set = [this](const char* name, std::optional<std::string> value) {
    vars_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  };
  for (const char* name :
       {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "OPENROUTER_API_KEY", "GEMINI_API_KEY", "GOOGLE_API_KEY",
        "QOV_DEFAULT_CLAUDE_KEY", "QOV_DEFAULT_OPENAI_KEY", "QOV_DEFAULT_OPENROUTER_KEY", "QOV_PLATFORM_KEYS",
        "QOV_MODEL_OVERRIDES", "ANTHROPIC_AUTH_TOKEN"}) {
    set(name, std::nullopt);
  }
  set("QOV_HOME", home);
  // The closed address gets the same path suffix as each fake base, so clients build the same
  // request paths against a port where nothing listens.
  const std::string closed = closed_base();
  set("ANTHROPIC_BASE_URL", fake ? fake->anthropic_base() : closed);
  set("OPENAI_BASE_URL", fake ? fake->openai_base() : closed + "/v1");
  set("OPENROUTER_BASE_URL", fake ? fake->openrouter_base() : closed + "/api/v1");
  set("GEMINI_BASE_URL", fake ? fake->gemini_base() : closed + "/v1beta/openai");
  set("OLLAMA_HOST", fake ? fake->ollama_host() : closed);
}

ProviderEnv::~ProviderEnv() {
  while (!vars_.empty()) vars_.pop_back();  // restored in the reverse order of setting
}

}  // namespace qov::testing
