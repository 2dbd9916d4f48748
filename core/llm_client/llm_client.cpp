#include "core/llm_client/llm_client.h"

#include <cstdlib>

#include "lib/http.h"
#include "lib/json.h"
#include "lib/py/errors.h"
#include "lib/py/repr.h"
#include "lib/py/str.h"

namespace core::llm_client {

namespace {

// The first characters of an error answer, for the error text.
std::string excerpt(const std::string& body) {
  std::string s = py::strip(body);
  if (s.size() > 300) s = s.substr(0, 300) + "...";
  return s;
}

[[noreturn]] void raise_transport(const std::string& provider_label, const qov::Error& e) {
  const auto* f = e.find<qov::http::TransportFailure>();
  if (f != nullptr && f->kind == qov::http::FailureKind::cancelled) throw CallCancelled();
  std::string text = provider_label + ": " + e.message();
  if (f != nullptr && f->kind == qov::http::FailureKind::timeout) throw py::TimeoutError(text);
  throw py::OSError(text);
}

qov::http::Response send(const std::string& provider_label, qov::http::Request req) {
  auto result = qov::http::send_direct(req);
  if (!result.ok()) raise_transport(provider_label, result.error());
  if (req.stop.stop_requested()) throw CallCancelled();
  qov::http::Response r = std::move(result.value());
  if (r.status < 200 || r.status > 299) {
    throw py::RuntimeError("HTTP " + std::to_string(r.status) + " from " + provider_label + ": " + excerpt(r.body));
  }
  return r;
}

}  // namespace

std::string base_url(const char* env, const std::string& fallback) {
  const char* v = std::getenv(env);
  std::string s = v ? py::strip(v) : std::string();
  if (s.empty()) s = fallback;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string openrouter_base_url() { return base_url("OPENROUTER_BASE_URL", "https://openrouter.ai/api/v1"); }

void check_key_transport(const std::string& url, const std::string& provider_label) {
  auto u = qov::http::parse_url(url);
  if (!u || (u->scheme != "https" && u->scheme != "http")) {
    throw py::ValueError(provider_label + ": not an http(s) address: " + py::repr_str(url));
  }
  if (u->scheme == "http" && !qov::http::is_loopback_host(u->host)) {
    throw py::ValueError(provider_label + ": refusing to send a key over plain HTTP to " + u->host);
  }
}

Usage& thread_usage() {
  thread_local Usage usage;
  return usage;
}

namespace {

int64_t count_of(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_number_integer() && it->get<int64_t>() > 0 ? it->get<int64_t>() : 0;
}

void record_usage(const Json& answer) {
  if (!answer.is_object()) return;
  Usage u;
  if (auto it = answer.find("usage"); it != answer.end() && it->is_object()) {
    u.input_tokens = count_of(*it, "input_tokens") + count_of(*it, "prompt_tokens");
    u.output_tokens = count_of(*it, "output_tokens") + count_of(*it, "completion_tokens");
    u.reported = true;
  } else if (answer.contains("eval_count") || answer.contains("prompt_eval_count")) {
    u.input_tokens = count_of(answer, "prompt_eval_count");
    u.output_tokens = count_of(answer, "eval_count");
    u.reported = true;
  }
  if (u.reported) thread_usage() = u;
}

}  // namespace

Json request_json(const std::string& provider_label, const std::string& url, const HeaderList& headers,
                  const Json& body, std::chrono::milliseconds timeout, std::stop_token stop) {
  if (stop.stop_requested()) throw CallCancelled();
  qov::http::Request req;
  req.method = body.is_null() ? "GET" : "POST";
  req.url = url;
  req.headers = headers;
  if (!body.is_null()) {
    req.set_header("Content-Type", "application/json");
    req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  req.timeout = timeout;
  req.stop = stop;
  auto r = send(provider_label, std::move(req));
  Json parsed = qov::parse_json(r.body);
  if (parsed.is_discarded()) throw py::ValueError(provider_label + ": the answer is not JSON: " + excerpt(r.body));
  record_usage(parsed);
  return parsed;
}

std::string chat_content(const Json& answer) {
  if (!answer.is_object() || !answer.contains("choices")) throw py::KeyError("'choices'");
  const Json& choices = answer["choices"];
  if (!choices.is_array()) throw py::TypeError("'choices' is not a list");
  if (choices.empty()) throw py::IndexError("list index out of range");
  const Json& first = choices[0];
  if (!first.is_object() || !first.contains("message")) throw py::KeyError("'message'");
  const Json& message = first["message"];
  if (!message.is_object() || !message.contains("content")) throw py::KeyError("'content'");
  const Json& content = message["content"];
  if (content.is_null()) return "";
  if (!content.is_string()) throw py::TypeError("the reply's content is not text");
  return content.get<std::string>();
}

void call_openrouter_chat(const std::string& model, const std::string& system, const std::string& user,
                          const std::string& key, int64_t max_tokens,
                          const std::function<void(const std::string&)>& on_piece, std::stop_token stop) {
  const std::string label = "OpenRouter";
  const std::string url = openrouter_base_url() + "/chat/completions";
  check_key_transport(url, label);
  if (stop.stop_requested()) throw CallCancelled();
  Json body{{"model", model},
            {"messages", Json::array({Json{{"role", "system"}, {"content", system}},
                                      Json{{"role", "user"}, {"content", user}}})},
            {"max_tokens", max_tokens},
            {"stream", true}};
  qov::http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Authorization", "Bearer " + key},
                 {"Content-Type", "application/json"},
                 {"Accept", "text/event-stream"},
                 {"X-Title", "Qov"}};
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  req.timeout = std::chrono::seconds(300);
  req.stop = stop;

  // Server-sent events: lines "data: <json>", events separated by a blank line; lines starting ":" are comments.
  std::string pending;
  std::string stream_error;
  bool done = false;
  auto handle_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (done || line.rfind("data:", 0) != 0) return;
    std::string_view data = line.substr(5);
    if (!data.empty() && data.front() == ' ') data.remove_prefix(1);
    if (data == "[DONE]") {
      done = true;
      return;
    }
    Json event = qov::parse_json(data);
    if (!event.is_object()) return;
    if (event.contains("error")) {
      const Json& e = event["error"];
      stream_error = e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>()
                                                                                       : e.dump();
      done = true;
      return;
    }
    if (!event.contains("choices") || !event["choices"].is_array() || event["choices"].empty()) return;
    const Json& choice = event["choices"][0];
    if (!choice.is_object() || !choice.contains("delta") || !choice["delta"].is_object()) return;
    const Json& delta = choice["delta"];
    if (delta.contains("content") && delta["content"].is_string()) {
      std::string piece = delta["content"];
      if (!piece.empty() && on_piece) on_piece(piece);
    }
  };
  req.on_data = [&](std::string_view bytes) {
    pending.append(bytes);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      handle_line(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  };
  auto result = qov::http::send_direct(req);
  if (!result.ok()) raise_transport(label, result.error());
  if (stop.stop_requested()) throw CallCancelled();
  const auto& r = result.value();
  if (r.status < 200 || r.status > 299) {
    throw py::RuntimeError("HTTP " + std::to_string(r.status) + " from " + label + ": " + excerpt(r.body));
  }
  if (!pending.empty()) handle_line(pending);
  if (!stream_error.empty()) throw py::RuntimeError(label + ": " + stream_error);
}

}  // namespace core::llm_client
