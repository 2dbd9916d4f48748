/*
 * Talks to an Ollama server over its HTTP API and starts its process. Every request goes through
 * call(), which builds the address from _base_url, sends the request and folds the outcome into a
 * Reply: either a failure text, or a status with a parsed body. version() probes /api/version and
 * serves as the test of whether the server is running, in status, start and pull_model. Model
 * names pass checked_model before any request. Failures become NotInstalled, NotRunning, KeyError,
 * TimeoutError or RuntimeError, the last carrying Ollama's own error sentence when there is one.
 */
#include "core/ollama/ollama.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "core/config/config.h"
#include "lib/fs.h"
#include "lib/http.h"
#include "lib/process.h"
#include "lib/py/errors.h"
#include "lib/py/re.h"
#include "lib/py/str.h"
#include "sdk/module_context.h"

namespace core::ollama {

namespace {

// How long start keeps polling a freshly spawned server before reporting it as not yet running.
constexpr auto kStartWait = std::chrono::seconds(20);
// The per-request timeout for a pull with stream false, which answers only once the download ends.
constexpr auto kPullTime = std::chrono::minutes(10);

struct Reply {
  int status = 0;
  Json body;
  // Non-empty only when no HTTP response came back; status and body then stay at 0 and null.
  std::string failure;  // no answer at all
};

Reply call(const sdk::ModuleContext& ctx, const std::string& method, const std::string& path, const Json& body,
           std::chrono::milliseconds timeout) {
  qov::http::Request req;
  req.method = method;
  req.url = _base_url(ctx) + path;
  // Requests made with a null body, such as the GET probes, go without a body or Content-Type
  // header.
  if (!body.is_null()) {
    req.body = body.dump();
    req.headers = {{"Content-Type", "application/json"}};
  }
  req.timeout = timeout;
  auto r = qov::http::Transport::instance().send_direct(req);
  Reply out;
  if (!r) {
    out.failure = r.error().message();
    return out;
  }
  out.status = r->status;
  try {
    // An empty body stays null instead of failing to parse. Malformed JSON also becomes null, so
    // said() falls back to the status.
    out.body = r->body.empty() ? Json() : Json::parse(r->body);
  } catch (const std::exception&) {
    out.body = nullptr;
  }
  return out;
}

bool ok(const Reply& r) { return r.failure.empty() && r.status >= 200 && r.status < 300; }

// Ollama's own sentence ({"error": "..."}), else the status.
std::string said(const Reply& r) {
  if (!r.failure.empty()) return "Ollama could not be reached: " + r.failure;
  // Only a string error is used; an object or a number falls through to the status line.
  if (r.body.is_object() && r.body.contains("error") && r.body["error"].is_string()) return r.body["error"];
  return "Ollama answered HTTP " + std::to_string(r.status);
}

std::optional<std::string> version(const sdk::ModuleContext& ctx) {
  Reply r = call(ctx, "GET", "/api/version", nullptr, std::chrono::seconds(3));
  // nullopt covers both no answer and a non-2xx status; callers treat either as not running.
  if (!ok(r)) return std::nullopt;
  // A running server without a string version yields the empty string, which status leaves out of
  // its answer.
  return r.body.is_object() && r.body.contains("version") && r.body["version"].is_string()
             ? r.body["version"].get<std::string>()
             : std::string();
}

std::string checked_model(const std::string& model) {
  const std::string m = py::strip(model);
  // The name must start with a letter or digit and be 1 to 200 characters of letters, digits, '.',
  // '_', ':', '/' and '-'. On top of that, ".." is refused: "codellama:13b" passes, "a..b" fails.
  if (!py::re::fullmatch(R"([A-Za-z0-9][A-Za-z0-9._:/\-]{0,199})", m) || m.find("..") != std::string::npos) {
    // The message quotes the name as the caller gave it, before stripping.
    throw py::ValueError("'" + model + "' is not a model name (like llama3 or codellama:13b).");
  }
  return m;
}

}  // namespace

std::string _base_url(const sdk::ModuleContext& ctx) {
  // The order is the setting, then OLLAMA_HOST, then the local default. A blank value counts as
  // unset at each step.
  std::string base = py::strip(core::config::repository(ctx)->get("ollama_base_url").value_or(""));
  if (base.empty()) {
    const char* env = std::getenv("OLLAMA_HOST");
    base = env != nullptr ? py::strip(env) : "";
  }
  if (base.empty()) base = "http://127.0.0.1:11434";
  if (base.find("://") == std::string::npos) base = "http://" + base;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The check runs after the trailing slashes are stripped, so the returned address can take a
  // path that starts with '/'.
  auto url = qov::http::parse_url(base);
  if (!url || (url->scheme != "http" && url->scheme != "https")) {
    throw py::ValueError("The Ollama address is not an http(s) address: " + base);
  }
  return base;
}

Json status(const sdk::ModuleContext& ctx) {
  // is_installed only looks for the program on PATH. A server reachable at a configured address
  // can therefore be running while is_installed is false.
  Json out = {{"is_installed", qov::proc::find_executable("ollama").has_value()}, {"is_running", false}};
  Json models = Json::array();
  if (auto v = version(ctx)) {
    out["is_running"] = true;
    if (!v->empty()) out["version"] = *v;
    // A server that answered the version probe but gives no response to the tags request leaves
    // models empty instead of failing status. A non-2xx answer from list_models still throws
    // RuntimeError out of status.
    try {
      for (const std::string& m : list_models(ctx)) models.push_back(m);
    } catch (const NotRunning&) {
    }
  }
  out["models"] = models;
  out["install_url"] = kInstallUrl;
  return out;
}

Json start(const sdk::ModuleContext& ctx) {
  // An already answering server is left alone, whoever started it.
  if (version(ctx)) return {{"started", false}, {"running", true}};
  if (!qov::proc::find_executable("ollama")) {
    throw NotInstalled(std::string("Ollama is not installed on this computer; download it from ") + kInstallUrl + ".");
  }
  const auto log = ctx.runtime_home / "logs" / "ollama.log";
  (void)qov::fs::make_dirs(log.parent_path(), 0700);
  qov::proc::Options o;
  o.argv = {"ollama", "serve"};
  o.scrub_secrets = true;
  // Both output streams append to the same log, so the output of earlier starts is kept.
  o.stdout_to = qov::proc::Redirect::append(log);
  o.stderr_to = qov::proc::Redirect::append(log);
  auto pid = qov::proc::spawn(o);
  if (!pid) throw py::OSError("ollama could not be started: " + pid.error().message());
  const auto end = std::chrono::steady_clock::now() + kStartWait;
  // Polls every 200 ms. Each probe can itself wait up to 3 s, so the loop can run past the 20 s by
  // one probe.
  while (std::chrono::steady_clock::now() < end) {
    if (version(ctx)) return {{"started", true}, {"running", true}, {"pid", *pid}};
    // A process that exits before answering is reported at once, instead of waiting out the full
    // time.
    if (!qov::proc::alive(*pid)) {
      throw py::RuntimeError("ollama serve ended before it answered; its output is in " + log.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // When the server still does not answer after the wait, the process is left running and reported
  // with running false.
  return {{"started", true}, {"running", false}, {"pid", *pid}};
}

std::vector<std::string> list_models(const sdk::ModuleContext& ctx) {
  Reply r = call(ctx, "GET", "/api/tags", nullptr, std::chrono::seconds(15));
  // Only a missing response is NotRunning; an HTTP error status becomes RuntimeError with Ollama's
  // sentence.
  if (!r.failure.empty()) throw NotRunning("Ollama is not running: start it with qov ollama start.");
  if (!ok(r)) throw py::RuntimeError(said(r));
  std::vector<std::string> out;
  // Entries without a string name are skipped, and an answer without a models array gives an empty
  // list.
  if (r.body.is_object() && r.body.contains("models") && r.body["models"].is_array()) {
    for (const Json& m : r.body["models"]) {
      if (m.is_object() && m.contains("name") && m["name"].is_string()) out.push_back(m["name"]);
    }
  }
  return out;
}

Json pull_model(const sdk::ModuleContext& ctx, const std::string& model) {
  const std::string m = checked_model(model);
  Reply r = call(ctx, "POST", "/api/pull", {{"model", m}, {"stream", false}}, kPullTime);
  if (!r.failure.empty()) {
    // No response can mean either that the server is gone or that the 10-minute wait ran out; a
    // fresh version probe tells the two apart.
    if (!version(ctx)) throw NotRunning("Ollama is not running: start it with qov ollama start.");
    throw py::TimeoutError("the download of " + m + " did not finish within 10 minutes");
  }
  if (!ok(r)) throw py::RuntimeError(said(r));
  std::string st = r.body.is_object() && r.body.contains("status") && r.body["status"].is_string()
                       ? r.body["status"].get<std::string>()
                       : std::string("success");
  return {{"model", m}, {"status", st}};
}

Json delete_model(const sdk::ModuleContext& ctx, const std::string& model) {
  const std::string m = checked_model(model);
  Reply r = call(ctx, "DELETE", "/api/delete", {{"model", m}}, std::chrono::seconds(60));
  if (!r.failure.empty()) throw NotRunning("Ollama is not running: start it with qov ollama start.");
  // A 404 is taken to mean the model is not installed. It is checked before the general error
  // path, so it becomes KeyError and not RuntimeError.
  if (r.status == 404) throw py::KeyError("Ollama has no model '" + m + "'.");
  if (!ok(r)) throw py::RuntimeError(said(r));
  return {{"model", m}, {"deleted", true}};
}

}  // namespace core::ollama
