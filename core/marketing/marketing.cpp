/*
 * Writes social-media posts for a project by asking the configured model and pulling the posts out
 * of its reply. generate_social_posts reads the model setting and builds the user prompt from the
 * project's name or id, post kind, description and features. ask then sends that prompt with the
 * fixed system text to Claude or OpenAI, depending on the model name, and returns the reply text.
 * _posts_from_reply searches that text for a JSON object holding the posts.
 */
#include "core/marketing/marketing.h"
#include "lib/json.h"

#include <chrono>
#include <filesystem>

#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/llm_client/llm_client.h"
#include "lib/py/errors.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::marketing {

namespace {

using qov::Json;

// Only the first 64 KiB of a reply are searched.
constexpr size_t kMaxReply = 64 * 1024;
// Caps the posts returned from one reply.
constexpr size_t kMaxPosts = 10;

const char* kSystem =
    "You write short social-media posts for apps and games people built. Answer with JSON only, in the form "
    "{\"posts\": [{\"platform\": \"twitter\", \"content\": \"...\"}]}, one post each for twitter, linkedin and "
    "instagram, each fit for its platform's length and tone.";

// A model name starting with "claude" goes to the Claude messages API, any other to OpenAI chat
// completions. For each, the key is resolved and the transport checked before the request, which
// has a 90-second time-out and no stop token.
std::string ask(const std::filesystem::path& home, const std::string& model, const std::string& user) {
  namespace llm = core::llm_client;
  const auto timeout = std::chrono::seconds(90);
  if (model.starts_with("claude")) {
    const std::string key = core::byok::resolve_key(home, "ANTHROPIC_API_KEY", std::string("claude_api_key"));
    // An empty key raises py::ValueError before any network call; the route maps that to 400.
    if (key.empty()) throw py::ValueError("No Claude key: set one with qov config keys set-claude.");
    const std::string url = llm::base_url("ANTHROPIC_BASE_URL", "https://api.anthropic.com") + "/v1/messages";
    llm::check_key_transport(url, "Claude");
    Json answer = llm::request_json(
        "Claude", url, {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}},
        {{"model", model}, {"max_tokens", 1500}, {"system", kSystem}, {"messages", {{{"role", "user"}, {"content", user}}}}},
        timeout, {});
    // Only the first content block's text is used; a reply of any other shape raises
    // py::RuntimeError.
    const Json& blocks = answer.is_object() && answer.contains("content") ? answer["content"] : Json();
    if (!blocks.is_array() || blocks.empty() || !blocks[0].is_object() || !blocks[0].contains("text") ||
        !blocks[0]["text"].is_string()) {
      throw py::RuntimeError("Claude's answer held no text");
    }
    return blocks[0]["text"].get<std::string>();
  }
  // The OpenAI request sets no answer-length field, unlike the Claude one with its 1500
  // max_tokens.
  const std::string key = core::byok::resolve_key(home, "OPENAI_API_KEY", std::string("openai_api_key"));
  if (key.empty()) throw py::ValueError("No OpenAI key: set one with qov config keys set-openai.");
  const std::string url = llm::base_url("OPENAI_BASE_URL", "https://api.openai.com/v1") + "/chat/completions";
  llm::check_key_transport(url, "OpenAI");
  Json answer = llm::request_json(
      "OpenAI", url, {{"Authorization", "Bearer " + key}},
      {{"model", model},
       {"messages", {{{"role", "system"}, {"content", kSystem}}, {{"role", "user"}, {"content", user}}}}},
      timeout, {});
  return llm::chat_content(answer);
}

}  // namespace

// Each of the first eight "{" is tried as the object's start, always paired with the last "}". A
// candidate that does not parse, has no "posts" array, or yields no valid post moves on to the
// next "{". Example: 'Here: {"posts": [{"platform": "twitter", "content": "Hi"}]} ok' parses on
// the first try and gives one post.
Json _posts_from_reply(const std::string& reply) {
  const std::string text = reply.substr(0, kMaxReply);
  // The first few "{" are tried as the start of the object, in order, so that a hostile reply costs a bounded
  // number of passes.
  int tries = 0;
  for (size_t start = text.find('{'); start != std::string::npos && tries < 8;
       start = text.find('{', start + 1), ++tries) {
    // The end is the same on every pass. Once a start lies past the last "}", no later start can
    // succeed, so the search stops.
    const size_t end = text.rfind('}');
    if (end == std::string::npos || end < start) break;
    Json j = qov::parse_json(text.substr(start, end - start + 1));
    if (j.is_discarded() || !j.is_object() || !j.contains("posts") || !j["posts"].is_array()) continue;
    Json posts = Json::array();
    for (const Json& p : j["posts"]) {
      // Counts posts kept, not entries seen, so invalid entries do not use up the ten.
      if (posts.size() >= kMaxPosts) break;
      if (!p.is_object() || !p.contains("platform") || !p.contains("content") || !p["platform"].is_string() ||
          !p["content"].is_string()) {
        continue;
      }
      // Only platform and content are copied; any other field of an entry is dropped.
      posts.push_back({{"platform", p["platform"]}, {"content", p["content"]}});
    }
    // An object whose "posts" has no valid entry falls through to the next "{" instead of
    // returning an empty list.
    if (!posts.empty()) return posts;
  }
  throw py::RuntimeError("the model's answer held no posts");
}

Json generate_social_posts(const sdk::ModuleContext& ctx, int64_t project_id, const std::string& project_name,
                           const std::string& type, const std::string& description, const Json& features) {
  // A project needs a positive id or a name that is not blank.
  if (project_id <= 0 && py::strip(project_name).empty()) throw py::ValueError("say which project: an id or a name");
  std::string model = py::strip(core::config::repository(ctx)->get(kModelSetting).value_or(""));
  if (model.empty()) model = kDefaultModel;
  // An empty type becomes "launch". Example: type "", name "Snake" gives 'Write launch posts for
  // the project "Snake".'
  std::string user = "Write " + (type.empty() ? std::string("launch") : type) + " posts for the project";
  user += project_name.empty() ? " number " + std::to_string(project_id) : " \"" + project_name + "\"";
  user += ".";
  if (!py::strip(description).empty()) user += "\nWhat it is: " + description;
  if (features.is_array() && !features.empty()) {
    user += "\nFeatures:";
    // Feature entries that are not strings are skipped without an error.
    for (const Json& f : features) {
      if (f.is_string()) user += "\n- " + f.get<std::string>();
    }
  }
  // The returned "model" is the one actually asked, after the default was applied.
  return {{"posts", _posts_from_reply(ask(ctx.runtime_home, model, user))}, {"model", model}};
}

}  // namespace core::marketing
