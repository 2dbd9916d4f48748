// Calls through a preset: the base address, the key, one chat completion and the live model list.
#include <algorithm>

#include "core/byok/byok.h"
#include "core/config/config.h"
#include "core/llm_client/llm_client.h"
#include "core/openai_compat/openai_compat.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::openai_compat {

namespace {

// Every public function here starts with this lookup. An unknown provider is therefore refused
// with py::ValueError before any address, key or request is built.
const Preset& require(const std::string& provider) {
  const Preset* p = preset(provider);
  if (p == nullptr) throw py::ValueError("unknown OpenAI-compatible provider: " + py::repr_str(provider));
  return *p;
}


}  // namespace

std::string base_url_of(const std::string& provider) {
  const Preset& p = require(provider);
  std::string env;
  // The name of the address variable is derived from the key name: "FOO_API_KEY" loses its
  // 8-character "_API_KEY" suffix and becomes "FOO_BASE_URL".
  if (!p.key_name.empty() && p.key_name.ends_with("_API_KEY")) {
    env = p.key_name.substr(0, p.key_name.size() - 8) + "_BASE_URL";
  } else {
    // Presets without such a key name use the provider's name in upper case, e.g. "local" gives
    // "LOCAL_BASE_URL".
    env = py::upper(provider) + "_BASE_URL";
  }
  return core::llm_client::base_url(env.c_str(), p.base_url);
}

std::string key_of(const std::string& provider) {
  const Preset& p = require(provider);
  // A preset without a key name needs no key. complete and list_models check for the key name
  // themselves and then add no header.
  if (p.key_name.empty()) return "";
  // The key is looked up under the runtime home, by its name and by its lower-case form.
  return core::byok::resolve_key(core::config::runtime_home(), p.key_name, py::lower(p.key_name));
}

std::string complete(const std::string& provider, const std::string& model, const std::string& system,
                     const std::string& user, int64_t max_tokens, std::stop_token stop) {
  const Preset& p = require(provider);
  const std::string url = base_url_of(provider) + "/chat/completions";
  core::llm_client::HeaderList headers;
  // Keyless presets send no Authorization header. A keyed preset must have a non-empty key, and
  // check_key_transport is called on the URL before the key is attached.
  if (!p.key_name.empty()) {
    std::string key = key_of(provider);
    if (key.empty()) throw py::ValueError("No " + p.label + " key");
    core::llm_client::check_key_transport(url, p.label);
    headers.emplace_back("Authorization", "Bearer " + key);
  }
  // The request carries exactly one system message and one user message; max_tokens is passed on
  // as given.
  qov::Json body{{"model", model},
                 {"messages", qov::Json::array({qov::Json{{"role", "system"}, {"content", system}},
                                                qov::Json{{"role", "user"}, {"content", user}}})},
                 {"max_tokens", max_tokens}};
  // The request may take up to 120 s, and stop is passed along so the caller can cancel the wait.
  auto answer = core::llm_client::request_json(p.label, url, headers, body, std::chrono::seconds(120), stop);
  return core::llm_client::chat_content(answer);
}

std::vector<std::string> list_models(const std::string& provider, std::stop_token stop) {
  const Preset& p = require(provider);
  const std::string url = base_url_of(provider) + "/models";
  core::llm_client::HeaderList headers;
  if (!p.key_name.empty()) {
    std::string key = key_of(provider);
    if (key.empty()) throw py::ValueError("No " + p.label + " key");
    core::llm_client::check_key_transport(url, p.label);
    headers.emplace_back("Authorization", "Bearer " + key);
  }
  // Sent with a null body and a 15 s timeout. The key handling above mirrors complete's.
  auto answer = core::llm_client::request_json(p.label, url, headers, nullptr, std::chrono::seconds(15), stop);
  std::vector<std::string> out;
  // An answer without a data array yields an empty list, not an error.
  if (!answer.is_object() || !answer.contains("data") || !answer["data"].is_array()) return out;
  for (const auto& m : answer["data"]) {
    if (!m.is_object() || !m.contains("id") || !m["id"].is_string()) continue;
    std::string id = m["id"];
    // Ids that start with "models/" lose that prefix, e.g. "models/abc-1" becomes "abc-1". Entries
    // without a string id were skipped just above.
    if (id.rfind("models/", 0) == 0) id = id.substr(7);
    out.push_back(id);
  }
  return out;
}

}  // namespace core::openai_compat
