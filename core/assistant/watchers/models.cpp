// Keys and settings by name, the mailbox settings, and short answers of a small model.
#include <algorithm>
#include <cstdlib>

#include "core/assistant/watchers/outside.h"
#include "core/assistant/watchers/watchers.h"
#include "core/byok/byok.h"
#include "core/model_defaults/model_defaults.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/str.h"
#include "sdk/function.h"
#include "sdk/module_context.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

namespace {

// Only a non-empty string counts as set; null, numbers and "" do not.
bool is_set(const Json& v) { return v.is_string() && !v.get<std::string>().empty(); }

Json user_message(const std::string& prompt) { return Json::array({Json{{"role", "user"}, {"content", prompt}}}); }

// qov::parse_json marks bad input as discarded instead of throwing; that case becomes a ValueError
// naming the provider.
Json parse_answer(const std::string& body, const char* provider) {
  Json parsed = qov::parse_json(body);
  if (parsed.is_discarded()) throw py::ValueError(std::string(provider) + "'s answer is not JSON");
  return parsed;
}

// dict.get(key, fallback) where the value must be a dict.
const Json& field_of(const Json& v, const char* key, const Json& fallback) {
  // Works like dict.get on a dict: a missing key returns the fallback by reference, so each
  // fallback must outlive the call (hence the static ones below), and a non-dict raises
  // AttributeError.
  if (!v.is_object()) throw py::AttributeError("'" + sdk::py_type_name(v) + "' object has no attribute 'get'");
  auto it = v.find(key);
  return it == v.end() ? fallback : *it;
}

}  // namespace

// Asks the owner vault for a secret by name; only null or text is accepted.
Json _quell(const std::string& name) {
  sdk::Args args;
  args.positional = Json::array({name});
  Json v = sdk::import_function("core.owner_vault", "secret")(args);
  if (!v.is_null() && !v.is_string()) {
    throw py::TypeError("the owner vault gave a " + sdk::py_type_name(v) + ", not a text");
  }
  return v;
}

// Looks in three places in order: the key store under `cfg`, the environment variable `env`, then
// the owner vault under `env`. The first non-empty text wins, and the vault's answer is returned
// even when it is null.
Json _get(const sdk::ModuleContext& ctx, const std::string& env, const std::string& cfg) {
  Json v = nullptr;
  // The key store alone: the environment is read below, unchanged.
  if (!cfg.empty()) v = core::byok::resolve_key(ctx, "", cfg);
  if (!is_set(v)) {
    const char* e = env.empty() ? nullptr : std::getenv(env.c_str());
    v = e != nullptr ? std::string(e) : std::string();
  }
  if (!is_set(v)) v = _quell(env);
  return v;
}

Json imap_settings(const sdk::ModuleContext& ctx) {
  Json host = _get(ctx, "QOV_IMAP_HOST", "imap_host");
  Json port = _get(ctx, "QOV_IMAP_PORT", "imap_port");
  Json user = _get(ctx, "QOV_IMAP_USER", "imap_user");
  Json password = _get(ctx, "QOV_IMAP_PASSWORD", "imap_password");
  Json ssl = _get(ctx, "QOV_IMAP_SSL", "imap_ssl");
  // The port is parsed from text (default 993), so a non-numeric port raises; TLS is off only when
  // the setting is exactly "0".
  return Json{{"host", host},
              {"port", is_set(port) ? py::int_(port.get<std::string>()) : 993},
              {"user", user},
              {"password", password},
              {"ssl", !(is_set(ssl) && ssl.get<std::string>() == "0")}};
}

std::string _ask_model(const sdk::ModuleContext& ctx, const std::string& prompt, int64_t max_tokens) {
  const Json key = _get(ctx, "ANTHROPIC_API_KEY", "claude_api_key");
  // With no key, "" is returned without any request; callers read an empty answer as "no model".
  if (!is_set(key)) return "";
  qov::http::Request req;
  req.method = "POST";
  req.url = base_address("ANTHROPIC_BASE_URL", "https://api.anthropic.com") + "/v1/messages";
  req.headers = {{"x-api-key", key.get<std::string>()},
                 {"anthropic-version", "2023-06-01"},
                 {"content-type", "application/json"}};
  // The replace handler substitutes invalid UTF-8 in the prompt instead of throwing while it
  // serialises.
  req.body = Json{{"model", HAIKU()}, {"max_tokens", max_tokens}, {"messages", user_message(prompt)}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
  Outside answer = send_once(std::move(req), std::chrono::seconds(40), true);
  // A failed request is logged and the question goes to the second provider; a reply that arrives
  // but is not valid JSON raises instead.
  if (!answer.body) {
    logger().warning("watch model failed: " + answer.error);
    return _ask_openai_small(ctx, prompt, max_tokens);
  }
  const Json parsed = parse_answer(*answer.body, "Claude");
  static const Json none = Json::array();
  const Json& content = field_of(parsed, "content", none);
  if (!content.is_array()) throw py::TypeError("Claude's content is not a list");
  std::string out;
  static const Json empty = "";
  // The answer is the text of every content block joined together; blocks without "text" add
  // nothing.
  for (const Json& block : content) {
    const Json& text = field_of(block, "text", empty);
    if (!text.is_string()) throw py::TypeError("a text block of Claude's answer is not text");
    out += text.get<std::string>();
  }
  return out;
}

std::string _ask_openai_small(const sdk::ModuleContext& ctx, const std::string& prompt, int64_t max_tokens) {
  const auto& defaults = core::model_defaults::DEFAULT_MODELS();
  const Json key = _get(ctx, "OPENAI_API_KEY", "openai_api_key");
  if (!is_set(key)) return "";
  auto entry = defaults.find("openai_mini");
  // The model comes from the defaults' "openai_mini" entry when that entry is present and
  // non-empty.
  const std::string model = entry != defaults.end() && !entry->second.empty() ? entry->second : "gpt-5.4-mini";
  qov::http::Request req;
  req.method = "POST";
  req.url = base_address("OPENAI_BASE_URL", "https://api.openai.com/v1") + "/chat/completions";
  req.headers = {{"Authorization", "Bearer " + key.get<std::string>()}, {"content-type", "application/json"}};
  req.body = Json{{"model", model},
                  {"max_completion_tokens", std::max<int64_t>(max_tokens, 600)},
                  {"messages", user_message(prompt)}}
                 .dump(-1, ' ', false, Json::error_handler_t::replace);
  Outside answer = send_once(std::move(req), std::chrono::seconds(60), true);
  if (!answer.body) {
    logger().warning("watch model (openai " + model + ") failed: " + answer.error);
    return "";
  }
  const Json parsed = parse_answer(*answer.body, "OpenAI");
  static const Json one_empty = Json::array({Json::object()});
  static const Json empty_map = Json::object();
  static const Json null_value = nullptr;
  Json choices = field_of(parsed, "choices", one_empty);
  // Missing or empty choices become one empty choice, so the content lookup ends at null and the
  // result is "".
  if (!sdk::py_truth(choices)) choices = one_empty;
  if (!choices.is_array()) throw py::TypeError("OpenAI's choices are not a list");
  const Json& content = field_of(field_of(choices[0], "message", empty_map), "content", null_value);
  if (!sdk::py_truth(content)) return "";
  if (!content.is_string()) throw py::TypeError("OpenAI's content is not text");
  return content.get<std::string>();
}

}  // namespace core::assistant::watchers
