// The writing model: one user message to the Messages API with the user's own key, and its price.
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/assistant/design_library/update/internal.h"
#include "core/assistant/design_library/update/update.h"
#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "lib/http.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::design_library::update {

namespace {

// One lock for both the cached model name and the test hook.
std::mutex g_mu;
std::shared_ptr<const std::string> g_model;  // guarded by g_mu
AskHook g_ask;                               // guarded by g_mu

// The model name comes from QOV_LIBRARY_MODEL when it is set, otherwise from the built-in default.
std::string model_from_env() {
  const char* v = std::getenv("QOV_LIBRARY_MODEL");
  return v != nullptr ? std::string(v) : std::string("claude-sonnet-5-5");
}

// A hook's result must be a two-element array of text and a usage record; anything else raises
// TypeError.
std::pair<std::string, Json> as_answer(const Json& r) {
  if (!r.is_array() || r.size() != 2 || !r[0].is_string() || !r[1].is_object()) {
    throw py::TypeError("the ASK hook must give a (text, usage) pair");
  }
  return {r[0].get<std::string>(), r[1]};
}

}  // namespace

// Rereads the environment on every call; module() calls it at load, so later environment changes
// only count after another call.
void load_model() {
  std::lock_guard lock(g_mu);
  g_model = std::make_shared<const std::string>(model_from_env());
}

// Reads the environment lazily when load_model has not run yet.
std::string MODEL() {
  std::lock_guard lock(g_mu);
  if (!g_model) g_model = std::make_shared<const std::string>(model_from_env());
  return *g_model;
}

void set_ASK(AskHook hook) {
  std::lock_guard lock(g_mu);
  g_ask = std::move(hook);
}

std::pair<std::string, Json> _ask(const sdk::ModuleContext& ctx, const std::string& prompt, int64_t max_tokens) {
  AskHook hook;
  {
    std::lock_guard lock(g_mu);
    // The hook is copied out so it runs without holding g_mu.
    hook = g_ask;
  }
  if (hook) return as_answer(hook(prompt, max_tokens));
  const Json key = watchers::_get(ctx, "ANTHROPIC_API_KEY", "claude_api_key");
  // Without a key, no request is sent and the result is empty text with an empty usage record,
  // priced at 0 by _usd.
  if (!key.is_string() || key.get<std::string>().empty()) return {"", Json::object()};
  qov::http::Request req;
  req.method = "POST";
  req.url = watchers::base_address("ANTHROPIC_BASE_URL", "https://api.anthropic.com") + "/v1/messages";
  req.headers = {{"x-api-key", key.get<std::string>()},
                 {"anthropic-version", "2023-06-01"},
                 {"content-type", "application/json"}};
  req.body = json_text(Json{{"model", MODEL()},
                            {"max_tokens", max_tokens},
                            {"messages", Json::array({Json{{"role", "user"}, {"content", prompt}}})}});
  req.stop = stop_token();
  watchers::Outside answer = watchers::send_once(std::move(req), std::chrono::seconds(900), true);
  if (!answer.body) {
    // A stopped run raises Stopping here before the failure is logged as a warning.
    stop_point();
    watchers::logger().warning("library model failed: " + answer.error);
    return {"", Json::object()};
  }
  // A body that isn't JSON raises from loads; a non-record raises AttributeError.
  const Json data = py::json::loads(*answer.body);
  if (!data.is_object()) {
    throw py::AttributeError("'" + sdk::py_type_name(data) + "' object has no attribute 'get'");
  }
  const Json stop = data.value("stop_reason", Json(nullptr));
  // A cut answer is still returned; usage["stop"] lets callers see the reason.
  if (stop == Json("max_tokens")) {
    watchers::logger().warning("library model answer cut at max_tokens (" + std::to_string(max_tokens) + ")");
  }
  std::string text;
  const Json content = data.value("content", Json::array());
  if (!content.is_array()) throw py::TypeError("the answer's content is not a list");
  // Texts of all blocks are joined in order; a block without "text" adds nothing.
  for (const Json& block : content) {
    if (!block.is_object()) throw py::TypeError("a block of the answer's content is not a record");
    const Json t = block.value("text", Json(""));
    if (!t.is_string()) throw py::TypeError("a block's text is not a text");
    text += t.get<std::string>();
  }
  Json usage = Json::object();
  if (auto u = data.find("usage"); u != data.end()) {
    if (!u->is_object()) throw py::TypeError("the answer's usage is not a record");
    usage = *u;
  }
  usage["stop"] = stop;
  return {text, usage};
}

// 2 USD per million input tokens and 10 per million output tokens. For example, 50,000 in and
// 20,000 out gives (100,000 + 200,000) / 1,000,000 = 0.3. A missing count is 0, and booleans are
// rejected although JSON holds them as numbers.
double _usd(const Json& u) {
  if (!u.is_object()) sdk::raise_argument_type("u", "dict", u);
  auto count = [&u](const char* key) {
    auto it = u.find(key);
    if (it == u.end()) return 0.0;
    if (!it->is_number() || it->is_boolean()) throw py::TypeError(std::string(key) + " must be a number");
    return it->get<double>();
  };
  return (count("input_tokens") * 2 + count("output_tokens") * 10) / 1'000'000;
}

}  // namespace core::assistant::design_library::update
