// The tool calls of a run's agents: the "[TOOL:" markers of a reply, and each call from its name to its result.
#include <condition_variable>
#include <mutex>

#include "core/assistant/readiness/readiness.h"
#include "core/assistant/service/internal.h"
#include "core/assistant/tool_catalog/tool_catalog.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::assistant::service {

namespace tc = core::assistant::tool_catalog;

// ---- results --------------------------------------------------------------------------------------------------------

namespace {

const py::re::Pattern& secret_name() {
  // Searched anywhere in a key and case-insensitively, so "github_token" and "Authorization" both
  // match.
  static const py::re::Pattern p =
      py::re::compile(R"(token|secret|password|passwd|api[_-]?key|credential|authorization|private[_-]?key)", py::re::I);
  return p;
}

// Walks objects and arrays to any depth; a matching key's value becomes "***" whatever its type, a
// whole object included, while a null value is kept so one can still see it was empty.
Json hide_secrets(const Json& v) {
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      out[it.key()] = secret_name().search(it.key()) && !it.value().is_null() ? Json("***") : hide_secrets(it.value());
    }
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const Json& item : v) out.push_back(hide_secrets(item));
    return out;
  }
  return v;
}

}  // namespace

// JSON bodies are re-dumped compactly with invalid UTF-8 replaced, objects and arrays with secrets
// hidden; other text is kept as it is unless it is not valid UTF-8, when it becomes a JSON string
// with the bad bytes replaced. The result is capped at MAX_TOOL_RESULT characters with "…".
std::string shown_result(const std::string& body) {
  std::string text = body;
  Json parsed = qov::parse_json(body);
  if (!parsed.is_discarded()) {
    text = parsed.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (parsed.is_object() || parsed.is_array()) text = hide_secrets(parsed).dump(-1, ' ', false, Json::error_handler_t::replace);
  } else if (!py::is_valid_utf8(text)) {
    text = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  if (py::len(text) > MAX_TOOL_RESULT) text = py::cut(text, MAX_TOOL_RESULT - 1) + "…";
  return text;
}

// ---- the catalog ----------------------------------------------------------------------------------------------------

std::shared_ptr<const tc::Catalog> Service::tools() {
  {
    // The catalog is built once and shared; mu_ is released while building, so two threads may
    // both build and the first to store wins. A failed build is not cached, so the next call tries
    // again.
    std::lock_guard lock(mu_);
    if (tools_) return tools_;
  }
  if (!ctx_.openapi) return nullptr;
  std::shared_ptr<const tc::Catalog> built;
  try {
    built = std::make_shared<const tc::Catalog>(tc::build_catalog(ctx_.openapi(), nullptr));
  } catch (const std::exception& e) {
    log().warning("the tools of this server cannot be listed: " + sdk::describe_error(e));
    return nullptr;
  }
  std::lock_guard lock(mu_);
  if (!tools_) tools_ = built;
  return tools_;
}

// ---- one call -------------------------------------------------------------------------------------------------------

namespace {

// Percent-encodes everything but the unreserved characters, so that a value stays one path segment or one query
// value whatever it holds ("/", "?", "#", "%", "..").
std::string encoded(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Every other byte, UTF-8 bytes included, becomes %XY: "/" gives "%2F" and a space "%20".
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Strings give their text, other values their JSON: 42 gives "42", true gives "true".
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : py::json::dumps(v); }

// The request a call makes: its target and its body, or the reason it cannot be made.
struct Call {
  std::string path;    // the path with its parameters filled in
  std::string target;  // the path and its query
  Json body = nullptr;
  // Non-empty when no request can be made; the other fields are then unset.
  std::string error;
};

// Sorts the arguments: path parameters fill the template, query parameters make the query string,
// "body" is the whole body (a string is parsed as JSON), and any other argument becomes a body
// field, allowed only when the tool takes a body. For POST /items/{id} with query parameter tag
// and args {id: "a/b", tag: "x", name: "n"}, the target is /items/a%2Fb?tag=x and the body
// {"name": "n"}.
Call call_of(const tc::ToolSpec& tool, const Json& args) {
  Call call;
  Json body = nullptr;
  Json loose = Json::object();  // arguments that are the body's fields
  std::vector<std::string> query;
  for (auto it = args.begin(); it != args.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (key == "approval_id") continue;  // the user approves each call of a run itself
    const bool in_path = std::find(tool.path_params.begin(), tool.path_params.end(), key) != tool.path_params.end();
    const bool in_query = std::find(tool.query_params.begin(), tool.query_params.end(), key) != tool.query_params.end();
    // Path and query values are read from args again below.
    if (in_path || in_query) continue;
    if (key == "body" && tool.has_body) {
      body = value;
      if (value.is_string()) {
        body = qov::parse_json(value.get<std::string>());
        if (body.is_discarded()) {
          call.error = "its body is not JSON";
          return call;
        }
      }
      continue;
    }
    if (!tool.has_body) {
      call.error = "it takes no argument " + key;
      return call;
    }
    loose[key] = value;
  }
  if (!loose.empty()) {
    if (body.is_null()) body = Json::object();
    if (!body.is_object()) {
      call.error = "its body is not an object, so " + loose.begin().key() + " cannot be a field of it";
      return call;
    }
    // Loose fields are written last, so they win over the same keys in the body.
    for (auto it = loose.begin(); it != loose.end(); ++it) body[it.key()] = it.value();
  }
  // The path template's parameters, each one segment.
  std::string path;
  const std::string& t = tool.path;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '{') {
      path.push_back(t[i++]);
      continue;
    }
    const size_t close = t.find('}', i);
    // An unclosed brace and the rest of the template are copied as they are.
    if (close == std::string::npos) {
      path += t.substr(i);
      break;
    }
    std::string name = t.substr(i + 1, close - i - 1);
    // A parameter written as {id:int} is looked up as id.
    if (auto colon = name.find(':'); colon != std::string::npos) name = name.substr(0, colon);
    auto v = args.find(name);
    // A path parameter that is missing, null or empty text is an error, while a missing or null
    // query parameter is simply left out.
    if (v == args.end() || v->is_null() || text_of(*v).empty()) {
      call.error = "it needs the argument " + name;
      return call;
    }
    path += encoded(text_of(*v));
    i = close + 1;
  }
  for (const auto& name : tool.query_params) {
    auto v = args.find(name);
    if (v == args.end() || v->is_null()) continue;
    query.push_back(encoded(name) + "=" + encoded(text_of(*v)));
  }
  call.path = path;
  call.target = query.empty() ? path : path + "?" + py::join("&", query);
  call.body = body;
  return call;
}

sdk::http::Request request_of(const Caller& caller, const std::string& method, const std::string& target,
                              const Json& body) {
  sdk::http::Request r;
  r.method = method;
  r.target = target;
  const size_t q = target.find('?');
  r.path = target.substr(0, q);
  r.query = q == std::string::npos ? std::string() : target.substr(q + 1);
  r.headers["host"] = "127.0.0.1";
  r.headers["x-qov-client"] = caller.client_key;
  if (!caller.bearer_token.empty()) r.headers["authorization"] = "Bearer " + caller.bearer_token;
  if (!body.is_null()) {
    r.headers["content-type"] = "application/json";
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  r.peer = "127.0.0.1";
  r.local = "127.0.0.1";
  return r;
}

bool can_run(const sdk::ModuleContext& ctx, const Run& run) {
  return static_cast<bool>(ctx.dispatch) && !run.caller.client_key.empty();
}

// The checks run in order, each able to end the call: the marker's own error, the catalog, the
// tool's name in this module, its arguments, readiness, dispatch and client key, then the user's
// approval for gated tools. Each refusal emits tool_refused and returns the line the agent reads.
class OneCall {
 public:
  OneCall(Service& service, Run& run, const std::string& agent, std::stop_token stop)
      : service_(service), run_(run), agent_(agent), stop_(std::move(stop)) {}

  // The line the agents that come next read about this call.
  std::string operator()(const ToolMarker& m) {
    const std::string name = m.name;
    if (!m.error.empty()) return refuse(name, "The tool call " + m.text + " was not run: " + m.error + ".");
    auto catalog = service_.tools();
    if (!catalog) return refuse(name, "Running tools is not available in this run.");
    const tc::ToolSpec* tool = catalog->get(run_.module, name);
    if (tool == nullptr) {
      return refuse(name, "There is no tool " + name + " among the " + run_.module_label + " tools of this server.");
    }
    Call call = call_of(*tool, m.args);
    if (!call.error.empty()) return refuse(name, "The tool " + name + " was not run: " + call.error + ".");

    // Readiness first: a call whose requirement is missing is refused with the card, and nothing is asked.
    if (Json verdict = readiness_of(*tool, call); verdict.value("status", "") == "missing") {
      // The card lists the missing requirements; the event names the first of them and carries the
      // card whole for the chat.
      Json card = _needs_card(run_.req, run_.module, verdict["missing"]);
      Json event = Json::object();
      event["type"] = "prereq_required";
      const Json& first = card["missing"][0];
      event["prereq_id"] = first.value("id", "");
      event["title"] = first.value("label", "");
      event["message"] = card["reason"];
      event["module"] = run_.module;
      event["tool"] = name;
      event["agent"] = agent_;
      event["card"] = card;
      service_.emit(run_, event);
      return refuse(name, card["reason"].get<std::string>());
    }
    if (!service_.ctx().dispatch) return refuse(name, "Running tools is not available in this run.");
    if (run_.caller.client_key.empty()) {
      return refuse(name, "Running tools is not available in this run: it was not started by a request with a "
                          "client key, so it has no rights to act with.");
    }

    if (tc::is_gated(tool->cls)) {
      auto allowed = approved(*tool, call);
      // A stop while waiting returns without a tool_refused event.
      if (!allowed) return "Tool " + name + ": the run stopped before the user answered.";
      if (!*allowed) return refuse(name, "The user did not allow " + name + " (" + tool->method + " " + call.path + ").");
    }
    return execute(*tool, call);
  }

 private:
  std::string refuse(const std::string& tool, const std::string& reason) {
    service_.emit(run_, Json{{"type", "tool_refused"}, {"tool", tool}, {"agent", agent_}, {"reason", reason}});
    return "Tool " + (tool.empty() ? std::string("call") : tool) + " refused: " + reason;
  }

  Json readiness_of(const tc::ToolSpec& tool, const Call& call) {
    // Only an object body is passed to the readiness rules.
    const Json body = call.body.is_object() ? call.body : Json(nullptr);
    const std::vector<std::string> needs = readiness::tool_needs(run_.module, tool.path, tool.method, body);
    if (needs.empty()) return Json{{"status", "ready"}};
    const sdk::ModuleContext& ctx = service_.ctx();
    // The requirements that the server's own endpoints answer are read with the caller's credentials.
    const std::optional<readiness::HttpGet> getter = own_api(ctx, run_.caller);
    return readiness::check(ctx, run_.module, needs, getter ? &*getter : nullptr, {}, tool.name, run_.req.lang,
                            std::nullopt);
  }

  // The user's answer; nothing when the run stopped first.
  std::optional<bool> approved(const tc::ToolSpec& tool, const Call& call) {
    struct Answer {
      std::mutex mu;
      std::condition_variable_any cv;
      std::optional<bool> allowed;
    };
    // answer is shared with the callback, so an answer that comes after a stop ended the wait
    // still writes to live memory.
    auto answer = std::make_shared<Answer>();
    Approval a;
    a.cls = tool.cls;
    a.tool = tool.name;
    a.summary = agent_ + " wants to run " + tool.method + " " + call.path;
    a.on_answer = [answer](bool allow, const std::string&) {
      {
        std::lock_guard lock(answer->mu);
        answer->allowed = allow;
      }
      answer->cv.notify_all();
    };
    service_.ask_approval(run_, std::move(a));
    std::unique_lock lock(answer->mu);
    // Returns once an answer is set or a stop is requested; after a stop, allowed is still empty
    // and the caller reads that as nothing.
    answer->cv.wait(lock, stop_, [&] { return answer->allowed.has_value(); });
    return answer->allowed;
  }

  // tool_use is emitted before dispatch; an exception becomes a refusal, while any status the
  // server answers, errors included, comes back as a result with ok true only for 2xx.
  std::string execute(const tc::ToolSpec& tool, const Call& call) {
    service_.emit(run_, Json{{"type", "tool_use"},
                             {"name", tool.name},
                             {"text", tool.method + " " + call.path},
                             {"agent", agent_}});
    sdk::LocalAnswer a;
    try {
      a = service_.ctx().dispatch(request_of(run_.caller, tool.method, call.target, call.body));
    } catch (const std::exception& e) {
      log().warning("run " + run_.id + ": the tool " + tool.name + " failed: " + sdk::describe_error(e));
      return refuse(tool.name, "The tool " + tool.name + " failed inside the server.");
    }
    const std::string shown = shown_result(a.body);
    service_.emit(run_, Json{{"type", "tool_result"},
                             {"tool", tool.name},
                             {"agent", agent_},
                             {"status", a.status},
                             {"ok", a.status >= 200 && a.status < 300},
                             {"body", shown}});
    return "Tool " + tool.name + " answered " + std::to_string(a.status) + ": " + shown;
  }

  Service& service_;
  Run& run_;
  std::string agent_;
  std::stop_token stop_;
};

}  // namespace

// Gives nothing under the same conditions that make can_run false; the getter holds copies of ctx
// and caller.
std::optional<readiness::HttpGet> own_api(const sdk::ModuleContext& ctx, const Caller& caller) {
  if (!ctx.dispatch || caller.client_key.empty()) return std::nullopt;
  return readiness::asgi_getter([ctx, caller](const std::string& target) {
    sdk::LocalAnswer a = ctx.dispatch(request_of(caller, "GET", target, nullptr));
    return std::make_pair(a.status, a.body);
  });
}

// Empty when tools cannot run in this run or the module has none. Lists up to MAX_TOOLS_SHOWN
// tools with method, path, the first line of the description (over 160 characters it is cut to 157
// plus "...") and their argument names.
std::string tool_prompt_section(Service& service, const Run& run) {
  if (!can_run(service.ctx(), run)) return {};
  const auto catalog = service.tools();
  if (!catalog) return {};
  const std::vector<tc::ToolSpec> tools = catalog->tools(run.module);
  if (tools.empty()) return {};
  std::string out =
      "## Server tools\nCall one on a line of its own as [TOOL:name key=\"value\" ...] (a JSON value in single quotes, "
      "such as body='{\"a\": 1}'). Each call is checked first; some wait for the user's approval. Its result reaches "
      "the agents after you.";
  for (size_t i = 0; i < tools.size() && i < MAX_TOOLS_SHOWN; ++i) {
    const tc::ToolSpec& t = tools[i];
    std::vector<std::string> args = t.path_params;
    args.insert(args.end(), t.query_params.begin(), t.query_params.end());
    if (t.has_body) args.push_back("body");
    std::string line = py::split(t.description, "\n").front();
    if (py::len(line) > 160) line = py::cut(line, 157) + "...";
    out += "\n- `" + t.name + "` (" + t.method + " " + t.path + ")";
    if (!line.empty()) out += ": " + line;
    if (!args.empty()) out += " Arguments: " + py::join(", ", args) + ".";
  }
  if (tools.size() > MAX_TOOLS_SHOWN) {
    out += "\n- and " + std::to_string(tools.size() - MAX_TOOLS_SHOWN) + " more of this module";
  }
  return out;
}

// One OneCall serves the whole batch; a stop before a call ends the batch, and the later markers
// get no line.
std::vector<std::string> run_tool_calls(Service& service, Run& run, const std::string& agent,
                                        const std::vector<ToolMarker>& markers, std::stop_token stop) {
  std::vector<std::string> lines;
  OneCall one(service, run, agent, stop);
  for (const auto& m : markers) {
    if (stop.stop_requested()) break;
    lines.push_back(one(m));
  }
  return lines;
}

}  // namespace core::assistant::service
