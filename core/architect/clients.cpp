/*
 * Thin clients for each provider the architect can reach. Each builds one request body, sends it
 * with the caller's stop token through llm_client's request_json or a shared OpenRouter or
 * OpenAI-compatible helper, and turns the answer into plain text or throws a py error. Base URLs
 * come from environment variables with public defaults, and the Ollama address is confined to this
 * computer. The Claude client can run with server tools, continuing a paused turn a bounded number
 * of times and concatenating the text produced across rounds.
 */
#include "core/architect/clients.h"

#include <algorithm>
#include <chrono>

#include "core/llm_client/llm_client.h"
#include "core/model_defaults/model_defaults.h"
#include "core/openai_compat/openai_compat.h"
#include "core/pipeline_providers/pipeline_providers.h"
#include "lib/http.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::architect::clients {

namespace llm = core::llm_client;
using qov::Json;

std::string anthropic_base_url() { return llm::base_url("ANTHROPIC_BASE_URL", "https://api.anthropic.com"); }

std::string openai_base_url() { return llm::base_url("OPENAI_BASE_URL", "https://api.openai.com/v1"); }

std::string ollama_base_url() {
  std::string host = llm::base_url("OLLAMA_HOST", "http://127.0.0.1:11434");
  if (host.find("://") == std::string::npos) host = "http://" + host;
  auto url = qov::http::parse_url(host);
  if (!url) throw py::ValueError("OLLAMA_HOST is not an address: " + py::repr_str(host));
  std::string name = url->host;
  if (name == "0.0.0.0" || name == "::") name = "127.0.0.1";
  // A host that is not loopback raises ValueError before any request is made.
  if (!qov::http::is_loopback_host(name)) {
    throw py::ValueError("Ollama is reached on this computer only; OLLAMA_HOST names " + url->host);
  }
  std::string authority = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  std::string base = url->scheme + "://" + authority + ":" + (url->port.empty() ? "11434" : url->port);
  std::string path = url->target == "/" ? "" : url->target;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return base + path;
}

namespace {

// The text blocks of a messages answer, joined.
std::string joined_text(const Json& content) {
  std::string out;
  for (const Json& block : content) {
    // Blocks of other types are skipped; only string "text" fields of blocks typed "text" are
    // joined.
    if (block.is_object() && block.value("type", "") == "text" && block.contains("text") && block["text"].is_string()) {
      out += block["text"].get<std::string>();
    }
  }
  return out;
}

// How many times a turn with server tools is continued after Claude paused it.
constexpr int kMaxPauses = 4;

}  // namespace

std::string claude_messages(const std::string& key, const std::string& model, const std::string& system,
                            const std::string& user, std::stop_token stop, const Json& tools) {
  const std::string url = anthropic_base_url() + "/v1/messages";
  llm::check_key_transport(url, "Claude");
  Json body{{"model", model},
            {"max_tokens", 4096},
            {"system", system},
            {"messages", Json::array({Json{{"role", "user"}, {"content", user}}})}};
  llm::HeaderList headers{{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
  const bool with_tools = tools.is_array() && !tools.empty();
  if (with_tools) {
    body["tools"] = tools;
    for (const Json& t : tools) {
      // The web_fetch tool needs an extra beta header, added once for each web_fetch entry in the
      // tools list.
      if (t.is_object() && t.value("name", "") == "web_fetch") headers.emplace_back("anthropic-beta", "web-fetch-2025-09-10");
    }
  }
  std::string text;
  // Without tools one request is made and the first content block's text returned, with a py error
  // for each missing or malformed piece; with tools each round's text blocks are appended to text.
  for (int round = 0;; ++round) {
    Json answer = llm::request_json("Claude", url, headers, body, std::chrono::seconds(600), stop);
    if (!answer.is_object() || !answer.contains("content")) throw py::KeyError("'content'");
    const Json& content = answer["content"];
    if (!with_tools) {
      if (!content.is_array() || content.empty()) throw py::IndexError("list index out of range");
      const Json& block = content[0];
      if (!block.is_object() || !block.contains("text")) throw py::AttributeError("the first content block has no text");
      if (!block["text"].is_string()) throw py::TypeError("the first content block's text is not text");
      return block["text"].get<std::string>();
    }
    if (!content.is_array()) throw py::TypeError("the answer's content is not a list");
    text += joined_text(content);
    // A long turn of server tools comes back paused: it goes on from where it stopped.
    if (answer.value("stop_reason", "") != "pause_turn" || round >= kMaxPauses) return text;
    // The continuation resends the original user message plus only the latest paused assistant
    // content; assistant content from earlier rounds is not carried forward.
    body["messages"] = Json::array({body["messages"][0], Json{{"role", "assistant"}, {"content", content}}});
  }
}

std::string openai_chat(const std::string& key, const std::string& model, const std::string& system,
                        const std::string& user, std::stop_token stop) {
  const std::string url = openai_base_url() + "/chat/completions";
  llm::check_key_transport(url, "OpenAI");
  // The parameters openai_token_params gives for this model and 4096 are copied key by key into
  // the body, so they must form an object.
  Json params = core::model_defaults::openai_token_params(model, 4096);
  if (!params.is_object()) throw py::TypeError("openai_token_params must give a mapping");
  Json body{{"model", model}};
  for (auto it = params.begin(); it != params.end(); ++it) body[it.key()] = it.value();
  body["messages"] = Json::array({Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
  Json answer = llm::request_json("OpenAI", url, {{"Authorization", "Bearer " + key}}, body, std::chrono::seconds(120),
                                  stop);
  return llm::chat_content(answer);
}

bool wants_think_off(const std::string& model) {
  // A case-insensitive substring match: "Qwen3:8b" lowercases to "qwen3:8b" and so wants thinking
  // off.
  const std::string m = py::lower(model);
  return m.find("deepseek") != std::string::npos || m.find("qwq") != std::string::npos ||
         m.find("qwen3") != std::string::npos;
}

std::string strip_think(const std::string& text) {
  // The non-greedy match spans newlines, so each think span is removed separately and any text
  // between spans is kept.
  return py::strip(py::re::sub(R"(<think>.*?</think>)", "", text, 0, py::re::DOTALL));
}

std::string ollama_chat(const std::string& model, bool think_off, const std::string& system, const std::string& user,
                        std::stop_token stop) {
  Json body{{"model", model},
            {"messages", Json::array({Json{{"role", "system"}, {"content", system}},
                                      Json{{"role", "user"}, {"content", user}}})},
            {"stream", false},
            {"options", {{"num_predict", 2048}, {"num_ctx", 8192}}}};
  if (think_off) body["think"] = false;
  Json answer = llm::request_json("Ollama", ollama_base_url() + "/api/chat", {}, body, std::chrono::seconds(300), stop);
  // A missing message or a non-string content yields an empty string, which _call_ollama treats as
  // a failed attempt.
  std::string content;
  if (answer.is_object() && answer.contains("message") && answer["message"].is_object()) {
    const Json& m = answer["message"];
    if (m.contains("content") && m["content"].is_string()) content = m["content"].get<std::string>();
  }
  return strip_think(content);
}

// Any exception, including a rejected OLLAMA_HOST, counts as not answering; only a successful send
// with status 200 returns true.
bool ollama_answers(int timeout_ms) {
  try {
    qov::http::Request req;
    req.url = ollama_base_url() + "/api/tags";
    req.timeout = std::chrono::milliseconds(timeout_ms);
    auto r = qov::http::send_direct(req);
    return r.ok() && r->status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

std::string openrouter_chat(const std::string& key, const std::string& model, const std::string& system,
                            const std::string& user, std::stop_token stop) {
  std::string out;
  // Streamed pieces are appended in the order the callback receives them.
  llm::call_openrouter_chat(model, system, user, key, 4096, [&out](const std::string& piece) { out += piece; }, stop);
  return out;
}

std::string gemini_chat(const std::string& model, const std::string& system, const std::string& user,
                        std::stop_token stop) {
  if (core::pipeline_providers::gemini_key().empty()) throw py::ValueError("No Gemini API key");
  auto live = core::pipeline_providers::live_models("gemini_api", stop);
  std::string chosen = model;
  // The requested model is kept when the live list is empty or contains it; otherwise pick_model
  // chooses from the live list for the role "architect".
  if (!live.empty() && std::find(live.begin(), live.end(), model) == live.end()) {
    chosen = core::pipeline_providers::pick_model("gemini_api", "architect", live);
  }
  return core::openai_compat::complete("gemini_api", chosen, system, user, 4096, stop);
}

}  // namespace core::architect::clients
