// The model lists of the Claude and OpenAI providers, for the user's key, and the routes that serve them.
#include <algorithm>
#include <chrono>

#include "core/byok/byok.h"
#include "core/llm_client/llm_client.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::llm_client {

namespace {

// Bounds each model-list request to either provider. The calls pass an empty stop token, so only
// this time-out can end them early.
constexpr auto kTimeout = std::chrono::seconds(15);

// Ties the provider id a caller names to its display label and to the two names
// core::byok::resolve_key is given for finding the key: an environment variable and a config
// entry.
struct ProviderInfo {
  const char* id;
  const char* label;
  const char* env;
  const char* config_key;
};
constexpr ProviderInfo kProviders[] = {
    {"claude", "Claude", "ANTHROPIC_API_KEY", "claude_api_key"},
    {"openai", "OpenAI", "OPENAI_API_KEY", "openai_api_key"},
};

// Collects the string ids from the listing's "data" array and skips entries that are not objects
// or lack a string id. A listing without an array "data" raises py::ValueError, which
// provider_models turns into its "error" text. Example: {"data": [{"id": "a"}, {"x": 1}]} gives
// ["a"].
std::vector<std::string> ids_of(const Json& listing) {
  std::vector<std::string> out;
  if (!listing.is_object() || !listing.contains("data") || !listing["data"].is_array()) {
    throw py::ValueError("the model list has no data");
  }
  for (const auto& m : listing["data"]) {
    if (m.is_object() && m.contains("id") && m["id"].is_string()) out.push_back(m["id"].get<std::string>());
  }
  return out;
}

// Pages through Claude's model list 100 ids at a time, following last_id while has_more holds. Ids
// are returned in page order, unsorted, and a failed page raises, which drops the ids gathered so
// far.
std::vector<std::string> claude_models(const std::string& key) {
  const std::string base = base_url("ANTHROPIC_BASE_URL", "https://api.anthropic.com");
  // Checked once before the first page, so the key is never sent in clear text to another machine.
  check_key_transport(base + "/v1/models", "Claude");
  std::vector<std::string> out;
  std::string after;
  for (int page = 0; page < 10; ++page) {  // the list is short; the bound stops a provider that pages forever
    std::string url = base + "/v1/models?limit=100";
    if (!after.empty()) url += "&after_id=" + after;
    Json listing =
        request_json("Claude", url, {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}}, nullptr, kTimeout, {});
    for (auto& id : ids_of(listing)) out.push_back(std::move(id));
    // Paging ends when has_more is false or missing, or when last_id is absent or not a string.
    const bool more = listing.value("has_more", false) && listing.contains("last_id") && listing["last_id"].is_string();
    if (!more) break;
    after = listing["last_id"].get<std::string>();
    // last_id goes into the next URL unescaped. A value holding any character other than letters,
    // digits, "-", "_" or "." therefore ends the paging instead of being sent, and the ids
    // gathered so far are kept.
    if (after.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") !=
        std::string::npos) {
      break;
    }
  }
  return out;
}

}  // namespace

// Keeps an id only when it starts with one of the prefixes and contains none of the excluded words
// anywhere. Examples: "gpt-4o" is kept, "gpt-4o-realtime-preview" is dropped by "realtime", and
// "text-embedding-3-small" fails the prefix test. The result is sorted by byte order and
// duplicates stay.
std::vector<std::string> openai_chat_models(const Json& listing) {
  static const std::vector<std::string> chat_prefixes = {"gpt-", "o1", "o3", "o4", "chatgpt-"};
  static const std::vector<std::string> not_chat = {"embedding", "whisper", "tts",       "dall-e",     "audio",
                                                    "realtime",  "transcribe", "image", "moderation", "search",
                                                    "instruct"};
  std::vector<std::string> out;
  for (const auto& id : ids_of(listing)) {
    bool chat = std::any_of(chat_prefixes.begin(), chat_prefixes.end(),
                            [&](const std::string& p) { return py::startswith(id, p); });
    chat = chat && std::none_of(not_chat.begin(), not_chat.end(),
                                [&](const std::string& w) { return id.find(w) != std::string::npos; });
    if (chat) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Only an unknown provider raises; a key that cannot be read, a missing key and a failed request
// all come back as "error" with "models" empty. The first two return before any request is made.
Json provider_models(const sdk::ModuleContext& ctx, const std::string& provider) {
  const ProviderInfo* info = nullptr;
  for (const auto& p : kProviders) {
    if (provider == p.id) info = &p;
  }
  if (info == nullptr) throw py::ValueError("Unknown provider: " + provider);
  Json out{{"models", Json::array()}};
  std::string key;
  try {
    key = core::byok::resolve_key(ctx, info->env, std::string(info->config_key));
  } catch (const std::exception&) {
    // The exception's own text is dropped here, so nothing from the key store reaches the answer.
    out["error"] = std::string("The stored ") + info->label + " key could not be read.";
    return out;
  }
  if (key.empty()) {
    out["error"] = std::string("No ") + info->label + " API key is set. Add one with: qov config keys";
    return out;
  }
  try {
    if (provider == "claude") {
      // Claude is paged through claude_models; OpenAI is asked with one GET and filtered by
      // openai_chat_models.
      out["models"] = claude_models(key);
    } else {
      const std::string url = base_url("OPENAI_BASE_URL", "https://api.openai.com/v1") + "/models";
      check_key_transport(url, info->label);
      out["models"] = openai_chat_models(request_json(info->label, url, {{"Authorization", "Bearer " + key}}, nullptr,
                                                      kTimeout, {}));
    }
  } catch (const std::exception& e) {
    // The texts of these failures name the provider and the status, never the key.
    out["error"] = std::string(info->label) + " did not list its models: " + e.what();
  }
  return out;
}

}  // namespace core::llm_client
