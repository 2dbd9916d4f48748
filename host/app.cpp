/*
 * Turns HTTP requests and WebSocket upgrades into answers from the route table. The server calls
 * admit() on a request's head to refuse it early or set its body limit. Inline routes are tried on
 * the I/O thread through quick(); the other requests go to http() on a worker, and both paths run
 * respond(). respond() repeats the head checks (Host, Origin, route match, client key), parses the
 * body, then runs the guard and the handler. Any exception becomes an Answer through the
 * registered translators or the built-in mapping. upgrade() maps three feed paths to hub channels
 * and ties each socket's subscription to that socket's life.
 */
#include "host/app.h"

#include <sqlite3.h>

#include <cctype>
#include <string_view>
#include <vector>

#include "core/feature_status/feature_status.h"
#include "host/answer_text.h"
#include "lib/ascii.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/problems.h"

namespace host {

namespace {

// The launch code is read from the fragment and wiped from the address bar with replaceState
// before the fetch, so a reload or a copied address no longer carries it. The page then posts the
// code once to the redeem route with same-origin credentials and shows one of three outcomes:
// accepted, refused, or no answer.
const char* const kLaunchPage = R"page(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Qov</title></head>
<body>
<h1 id="state">Opening Qov…</h1>
<p id="note"></p>
<script>
(function () {
  var state = document.getElementById("state");
  var note = document.getElementById("note");
  var m = /(?:^#|&)code=([^&]*)/.exec(location.hash);
  history.replaceState(null, "", location.pathname);
  if (!m) {
    state.textContent = "This address holds no launch code.";
    note.textContent = "Type qov web in a terminal to open Qov.";
    return;
  }
  var code = decodeURIComponent(m[1].replace(/\+/g, " "));
  fetch("/app/api/launch/redeem", {
    method: "POST",
    headers: {"Content-Type": "application/json"},
    body: JSON.stringify({code: code}),
    credentials: "same-origin",
    cache: "no-store"
  }).then(function (r) {
    if (r.ok) {
      state.textContent = "The launch code was accepted.";
      note.textContent = "The Qov web app (projects, chat, preview, maps) is not part of this Qov yet; use qov in a terminal instead.";
    } else {
      state.textContent = "This launch address was used already or has expired.";
      note.textContent = "Type qov web in a terminal for a fresh one.";
    }
  }, function () {
    state.textContent = "Qov did not answer.";
    note.textContent = "Type qov web in a terminal to try again.";
  });
})();
</script>
</body></html>
)page";

// Text for an HTML page: the five characters that could open markup are written as entities.
std::string html_text(std::string_view text) {
  // Single pass, one output per input character; the reserve assumes most text needs no escaping
  // and grows as entities are added.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The API page: every operation of the OpenAPI document as one table row, in the document's order. The page is
// whole in itself (no script, no style sheet or font from elsewhere), so it opens the same without a network.
std::string docs_page(const qov::Json& doc) {
  // Missing parts fall back to empty objects, so a document without info gives the title "Qov "
  // with a trailing space. Path items and operations that are not objects are skipped rather than
  // failing the page.
  const qov::Json info = doc.value("info", qov::Json::object());
  const std::string title = info.value("title", "Qov") + " " + info.value("version", "");
  std::string rows;
  const qov::Json paths = doc.value("paths", qov::Json::object());
  for (const auto& [path, item] : paths.items()) {
    if (!item.is_object()) continue;
    for (const auto& [method, op] : item.items()) {
      if (!op.is_object()) continue;
      std::string upper = method;
      // The method key is lowercase in the document, so "get" is shown as "GET"; the unsigned char
      // cast keeps toupper defined for bytes above 127.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      rows += "<tr><td class=\"m\">" + html_text(upper) + "</td><td><code>" + html_text(path) + "</code></td><td>" +
              html_text(op.value("summary", "")) + "</td><td>" + html_text(op.value("x-qov-permission", "")) +
              "</td><td>" + html_text(op.value("operationId", "")) + "</td></tr>\n";
    }
  }
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_text(title) +
         " API</title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
         "td,th{border-bottom:1px solid #ddd;padding:4px 8px;text-align:left;vertical-align:top}"
         ".m{font-weight:bold}</style></head>\n<body>\n<h1>" +
         html_text(title) +
         " API</h1>\n<p>Every operation of this server. The machine-readable form is <a href=\"/openapi.json\">"
         "/openapi.json</a>. Every operation but the health check and the client-key requests needs a client key "
         "(the X-Qov-Client header).</p>\n<table>\n<tr><th>Method</th><th>Path</th><th>What it does</th>"
         "<th>Permission</th><th>Operation</th></tr>\n" +
         rows + "</table>\n</body></html>\n";
}

}  // namespace

// One named logger shared by every route failure below.
const qov::log::Logger& logger() { return qov::log::get("qov.host"); }

namespace {

// Translators live in a function-local static guarded by a global mutex; registration and the
// snapshot in answer_for_exception both take this lock.
std::mutex g_translators_mu;
std::vector<ErrorTranslator>& translators() {
  static std::vector<ErrorTranslator> t;
  return t;
}

// Every JSON body of this file goes through answer_text, so NaN and infinities become null here.
std::string dump(const qov::Json& j) { return answer_text(j); }

// Only status and body are set; any content type is left to http::Response or the server.
http::Response json_response(int status, const qov::Json& body) {
  http::Response r;
  r.status = status;
  r.body = dump(body);
  return r;
}

http::Response not_found() { return json_response(404, {{"detail", "Not Found"}}); }

// The host part of a Host header or of an origin's authority: "[::1]:8000" -> "::1", "localhost:1" -> "localhost".
std::string host_part(const std::string& authority) {
  // An empty authority comes back empty, and is then judged by is_loopback_host like any other
  // host.
  if (authority.empty()) return authority;
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return authority;
    return authority.substr(1, close - 1);
  }
  auto colon = authority.find(':');
  // Exactly one colon means name:port. "::1" has two colons and is returned whole, while
  // "localhost:1" gives "localhost".
  if (colon != std::string::npos && authority.find(':', colon + 1) == std::string::npos) {
    return authority.substr(0, colon);
  }
  return authority;  // a bare IPv6 address without brackets, or a plain name
}

// True for an Origin of http(s) on a loopback host.
bool loopback_origin(const std::string& origin) {
  const std::string lower = qov::ascii::lower(origin);
  std::string rest;
  if (lower.rfind("http://", 0) == 0) {
    rest = lower.substr(7);
  } else if (lower.rfind("https://", 0) == 0) {
    rest = lower.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest.find_first_of("/?#@") != std::string::npos) return false;
  return http::is_loopback_host(host_part(rest));
}

std::string bearer_of(const std::string& authorization) {
  // Needs more than the seven characters "Bearer ", so "Bearer " alone gives "". The scheme
  // matches without regard to case, and extra spaces are trimmed: "bearer   abc" gives "abc"; any
  // other scheme gives "".
  if (authorization.size() > 7) {
    if (qov::ascii::equal_fold(std::string_view(authorization).substr(0, 7), "bearer ")) {
      std::string token = authorization.substr(7);
      size_t b = token.find_first_not_of(' ');
      return b == std::string::npos ? "" : token.substr(b);
    }
  }
  return "";
}

// An error body always carries a problem: the handler's own, or the row for its status.
qov::Json error_body(int status, qov::Json body) {
  // A body whose "problem" is an object passes through unchanged. Otherwise detail is the body's
  // "detail", or the status text when the body is null, or the whole body. The problem's text is
  // that detail, dumped to JSON when it is not a string.
  if (body.is_object() && body.contains("problem") && body["problem"].is_object()) return body;
  qov::Json detail = body.is_object() && body.contains("detail") ? body["detail"]
                     : body.is_null()                            ? qov::Json(http::status_text(status))
                                                                 : body;
  std::string text = detail.is_string() ? detail.get<std::string>() : dump(detail);
  return qov::Json{{"detail", detail}, {"problem", problem(kind_for_status(status), text)}};
}

// A raw body (the HTML pages) goes out as it is, with no JSON and no problem added. Only statuses
// of 400 and up are reshaped by error_body.
http::Response to_response(Answer a) {
  http::Response r;
  r.status = a.status;
  r.headers = std::move(a.headers);
  if (a.raw) {
    r.body = std::move(*a.raw);
    return r;
  }
  r.body = dump(a.status >= 400 ? error_body(a.status, std::move(a.body)) : a.body);
  return r;
}

}  // namespace

// Translators are tried in the order they were added; the first one to return an answer wins.
void add_error_translator(ErrorTranslator translator) {
  std::lock_guard lock(g_translators_mu);
  translators().push_back(std::move(translator));
}

Answer answer_for_exception(const std::exception& e) {
  {
    // The list is copied under the lock and called outside it, so a slow translator does not hold
    // the mutex and a translator that registers another cannot deadlock.
    std::vector<ErrorTranslator> list;
    {
      std::lock_guard lock(g_translators_mu);
      list = translators();
    }
    for (const auto& t : list) {
      if (auto a = t(e)) return *a;
    }
  }
  // A refusal of a gated surface that a handler lets escape answers like the surface's guard would.
  if (const auto* f = dynamic_cast<const core::feature_status::FeatureUnavailable*>(&e)) {
    return Answer(f->status_code, qov::Json{{"detail", f->detail},
                                            {"problem", core::feature_status::problem_for(f->status_code, f->detail)}});
  }
  if (const auto* h = dynamic_cast<const sdk::HTTPException*>(&e)) {
    qov::Json p = h->problem;
    std::string text = h->detail.is_string() ? h->detail.get<std::string>() : dump(h->detail);
    // The handler's problem is kept only when it has a non-empty text title; otherwise one is
    // built from the status's kind and the detail text.
    if (!p.is_object() || !p.contains("title") || !p["title"].is_string() || p["title"].get<std::string>().empty()) {
      p = problem(kind_for_status(h->status_code), text);
    }
    return Answer(h->status_code, qov::Json{{"detail", h->detail}, {"problem", p}});
  }
  if (const auto* db = dynamic_cast<const sdk::DatabaseError*>(&e)) {
    // What SQLite said stays in the log: the caller gets a plain sentence.
    logger().error(std::string("a route failed on the database: ") + db->type() + ": " + db->what());
    // The low byte of an extended SQLite code is its primary code, so SQLITE_BUSY_SNAPSHOT (517)
    // gives 5, SQLITE_BUSY, and is answered as busy too.
    int primary = db->code() & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
      Answer a(503, problem_body("server_error", "The server's storage is busy; try again in a moment."));
      // One second tells clients to retry soon, because a busy or locked database usually clears
      // quickly.
      a.headers["retry-after"] = "1";
      return a;
    }
    return Answer(500, problem_body("server_error",
                                    "The server could not read or write its storage; its log has the details."));
  }
  // Any other exception is logged and also sent in the 500 body. A py::Exception is prefixed with
  // its Python type name, for example "ValueError: ...".
  std::string detail;
  if (const auto* py = dynamic_cast<const py::Exception*>(&e)) {
    detail = std::string(py->type()) + ": " + py->what();
  } else {
    detail = e.what();
  }
  logger().error("a route failed: " + detail);
  return Answer(500, problem_body("server_error", detail));
}

// hub falls back to the process-wide Hub when null. Modules get two callbacks: one builds the
// current OpenAPI document on demand, the other sends a request through handle(). Host routes are
// added before any module routes, and module routes only when with_module_routes is set.
App::App(Identity identity, std::filesystem::path home, bool with_module_routes, Hub* hub)
    : identity_(std::move(identity)),
      home_(std::move(home)),
      pending_(pending_route_table()),
      keys_(std::make_unique<ClientKeys>(home_)),
      hub_(hub != nullptr ? hub : &Hub::instance()),
      modules_(std::make_unique<Modules>(
          home_, hub_, [this] { return routes_.openapi("Qov", identity_.version); },
          // A module's request to our own routes goes through every check a request from outside meets.
          [this](const http::Request& request) {
            http::Response r = handle(request);
            return sdk::LocalAnswer{r.status, std::move(r.body)};
          })) {
  add_host_routes();
  if (with_module_routes) modules_->add_routes(routes_);
}

App::~App() = default;

// The four handlers capture this, so the App must outlive the server that holds them.
http::Handlers App::handlers() {
  http::Handlers h;
  h.http = [this](const http::Request& r) { return handle(r); };
  h.upgrade = [this](const http::Request& r) { return upgrade(r); };
  // Routes that only read memory (the health check among them) are answered on the I/O thread: a busy worker pool
  // cannot delay them, and they save the two thread hops.
  h.quick = [this](const http::Request& r) { return handle_inline(r); };
  h.admit = [this](const http::Request& r) { return admit(r); };
  return h;
}

// Guards against requests whose Host names another machine, for example through a DNS name that
// resolves to this computer.
std::optional<http::Response> App::check_host(const http::Request& request) const {
  auto it = request.headers.find("host");
  if (it == request.headers.end()) return std::nullopt;  // HTTP/1.0 clients may leave it out; browsers never do
  if (http::is_loopback_host(host_part(it->second))) return std::nullopt;
  return json_response(403, problem_body("not_allowed", "This server answers only requests addressed to this "
                                                        "computer (Host must be localhost, 127.0.0.1 or ::1)."));
}

std::optional<http::Response> App::check_head(const http::Request& request, Routes::Match& match,
                                              std::optional<ClientIdentity>& client, bool matched) {
  // The order is Host, Origin, route match, then client key. Checking Origin before the match
  // means a foreign page cannot even tell which routes exist. When matched is true, the caller has
  // already filled match and the lookup is not repeated.
  if (auto refused = check_host(request)) return refused;
  // Browsers send Origin on cross-site requests; a page of another site gets nothing from us, not even a pending
  // key request. Programs (qov, curl) send none.
  std::string origin = request.header("origin");
  if (!origin.empty() && !loopback_origin(origin)) {
    return json_response(403, problem_body("not_allowed", "Requests from web pages of other sites are refused."));
  }
  if (!matched) match = routes_.match(request.method, request.path);
  if (match.route == nullptr) {
    // The pending table is consulted only when the main table has no route. A pending match also
    // replaces a 405 match from the main table.
    if (Routes::Match later = pending_.match(request.method, request.path); later.route != nullptr) {
      match = std::move(later);
    }
  }
  if (match.route == nullptr) {
    // The main table knew the path under another method, so the answer is 405 rather than 404.
    if (match.other_method) return json_response(405, {{"detail", "Method Not Allowed"}});
    return not_found();
  }
  if (match.route->needs_client_key) {
    client = keys_->verify(request.header("x-qov-client"));
    if (!client) {
      // Paths under /app/ answer 401 with the web_app_key kind, so the web app can react to that
      // kind; all other keyed routes answer 403.
      bool web_app = request.path.rfind("/app/", 0) == 0;
      return json_response(web_app ? 401 : 403,
                           problem_body(web_app ? "web_app_key" : "not_allowed",
                                        "This request needs a client key (X-Qov-Client) that this server knows."));
    }
  }
  return std::nullopt;
}

// Runs on the head alone, before any body is read. Upgrades get the keyless limit because their
// own checks come later. When there is no refusal, the check_head run has verified the key of a
// keyed route, which then gets its full body limit; a keyless route is capped and given a body
// timeout.
http::Admission App::admit(const http::Request& head) {
  http::Admission a;
  if (!head.header("upgrade").empty()) {
    // WebSocket upgrades are checked in upgrade(); they carry no body.
    a.body_limit = kKeylessBodyLimit;
    return a;
  }
  Routes::Match m;
  std::optional<ClientIdentity> client;
  try {
    a.refusal = check_head(head, m, client);
  } catch (const std::exception& e) {
    a.refusal = to_response(answer_for_exception(e));
  }
  if (!a.refusal) {
    // Example: a keyless route declaring a larger limit is still held to kKeylessBodyLimit, which
    // stops unauthenticated callers from sending big bodies.
    a.body_limit = m.route->needs_client_key ? m.route->body_limit : std::min(m.route->body_limit, kKeylessBodyLimit);
    if (!m.route->needs_client_key) a.body_timeout = kKeylessBodyTimeout;
  }
  return a;
}

http::Response App::handle(const http::Request& request) { return *respond(request, true); }

std::optional<http::Response> App::handle_inline(const http::Request& request) { return respond(request, false); }

// With may_block false, returning nullopt means "not here": the request is sent on to a worker and
// checked again from the start. Only routes marked quick and without a guard qualify.
std::optional<http::Response> App::respond(const http::Request& request, bool may_block) {
  Routes::Match m;
  std::optional<ClientIdentity> client;
  try {
    if (!may_block) {
      // Only small requests to inline routes; the rest goes to a worker, which makes every check again.
      if (request.body.size() > kKeylessBodyLimit) return std::nullopt;
      m = routes_.match(request.method, request.path);
      if (m.route == nullptr || !m.route->quick || m.route->guard) return std::nullopt;
    }
    if (auto refused = check_head(request, m, client, !may_block)) return *refused;
  } catch (const std::exception& e) {
    return to_response(answer_for_exception(e));
  }
  const Route& route = *m.route;
  // The limit is checked again here because handle() and local module calls do not go through
  // admit().
  const size_t body_limit = route.needs_client_key ? route.body_limit : std::min(route.body_limit, kKeylessBodyLimit);
  if (request.body.size() > body_limit) {
    return json_response(413, problem_body("invalid_input", "The request body is too large."));
  }
  RequestContext ctx;
  ctx.http = &request;
  ctx.path_params = std::move(m.params);
  ctx.query = http::parse_query(request.query);
  ctx.bearer_token = bearer_of(request.header("authorization"));
  ctx.client = std::move(client);
  try {
    // With may_block false, note_use may decline to wait; answering nullopt then sends the request
    // to a worker.
    if (ctx.client && !keys_->note_use(*ctx.client, may_block)) return std::nullopt;
    if (!request.body.empty()) {
      bool too_deep = false;
      ctx.body = qov::parse_json(request.body, &too_deep);
      // Depth is checked before the discarded flag, so a body that is too deep gets its own
      // message instead of "not valid JSON".
      if (too_deep) {
        return json_response(422, problem_body("invalid_input", "The request body may nest arrays and objects at most " +
                                                                    std::to_string(qov::kJsonMaxDepth) + " levels deep."));
      }
      if (ctx.body.is_discarded()) {
        return json_response(422, problem_body("invalid_input", "The request body is not valid JSON."));
      }
    }
    // A guard refuses by throwing; the catch below turns that into the answer, and the handler
    // never runs.
    if (route.guard) route.guard(ctx);
    Answer a = route.handler(ctx);
    return to_response(std::move(a));
  } catch (const std::exception& e) {
    return to_response(answer_for_exception(e));
  }
}

// Host and Origin are checked as in check_head, but the path is matched here against three fixed
// shapes instead of the route table. The key check comes after the match, so an unknown path
// answers 404 even without a key.
http::UpgradeResult App::upgrade(const http::Request& request) {
  if (auto refused = check_host(request)) return *refused;
  std::string origin = request.header("origin");
  if (!origin.empty() && !loopback_origin(origin)) {
    return json_response(403, problem_body("not_allowed", "WebSocket connections are accepted only from pages of "
                                                          "this computer (Origin must be a loopback address)."));
  }
  // The three feeds: /assistant/ws/<run>, /ws/<project>, /assistant/pipelines/runs/<run>/ws.
  std::vector<std::string> segs;
  {
    // Splits the path after its leading slash, keeping empty segments. "/ws/p1" gives ["ws","p1"];
    // "/ws/p1/" gives ["ws","p1",""], which matches no shape and answers 404.
    std::string p = request.path;
    size_t start = 1;
    while (start <= p.size()) {
      size_t slash = p.find('/', start);
      if (slash == std::string::npos) slash = p.size();
      segs.push_back(p.substr(start, slash - start));
      start = slash + 1;
    }
  }
  std::string channel;
  if (segs.size() == 3 && segs[0] == "assistant" && segs[1] == "ws" && !segs[2].empty()) {
    channel = Hub::run_channel(http::percent_decode(segs[2]));
  } else if (segs.size() == 2 && segs[0] == "ws" && !segs[1].empty()) {
    channel = Hub::project_channel(http::percent_decode(segs[1]));
  } else if (segs.size() == 5 && segs[0] == "assistant" && segs[1] == "pipelines" && segs[2] == "runs" &&
             !segs[3].empty() && segs[4] == "ws") {
    channel = Hub::pipeline_channel(http::percent_decode(segs[3]));
  } else {
    return not_found();
  }
  // note_use is called here without the may_block argument that respond passes.
  if (auto client = keys_->verify(request.header("x-qov-client"))) {
    keys_->note_use(*client);
  } else {
    return json_response(403, problem_body("not_allowed",
                                           "This connection needs a client key (X-Qov-Client) that this server knows."));
  }

  // The socket-to-subscription map is shared by the three callbacks of this upgrade; the mutex
  // covers open and close running on different threads.
  struct Shared {
    std::mutex mu;
    std::map<uint64_t, uint64_t> subscriptions;  // socket id -> hub subscription
  };
  auto shared = std::make_shared<Shared>();
  Hub* hub = hub_;
  http::WebSocketHandlers h;
  // The hub holds only weak pointers, so a subscription never keeps a closed socket alive; sends
  // to a socket that is gone are dropped.
  h.on_open = [hub, channel, shared](const std::shared_ptr<http::WebSocket>& ws) {
    std::weak_ptr<http::WebSocket> weak = ws;
    Hub::Subscriber sub;
    sub.send = [weak](const std::string& text) {
      if (auto s = weak.lock()) s->send_text(text);
    };
    sub.close = [weak](uint16_t code) {
      if (auto s = weak.lock()) s->close(code);
    };
    uint64_t id = hub->subscribe(channel, std::move(sub));
    std::lock_guard lock(shared->mu);
    shared->subscriptions[ws->id()] = id;
  };
  // Each message is parsed with the same depth limit as HTTP bodies. Bad input is answered on the
  // same socket with an error event, and the connection is left open.
  h.on_message = [hub, channel](const std::shared_ptr<http::WebSocket>& ws, const std::string& text) {
    std::weak_ptr<http::WebSocket> weak = ws;
    auto reply = [weak](const qov::Json& event) {
      if (auto s = weak.lock()) s->send_text(dump(event));
    };
    bool too_deep = false;
    qov::Json message = qov::parse_json(text, &too_deep);
    if (too_deep) {
      const std::string why = "A message may nest arrays and objects at most " + std::to_string(qov::kJsonMaxDepth) +
                              " levels deep.";
      reply({{"type", "error"}, {"message", why}, {"problem", problem("invalid_input", why)}});
      return;
    }
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
      reply({{"type", "error"},
             {"message", "A message is a JSON object with a text \"type\"."},
             {"problem", problem("invalid_input", "A message is a JSON object with a text \"type\".")}});
      return;
    }
    // deliver returns false when nothing on the channel handles this message type, and the client
    // then gets a not_ready_yet problem.
    if (!hub->deliver(channel, message, reply)) {
      std::string needs = "Handling \"" + message["type"].get<std::string>() +
                          "\" messages needs the agent task runner, which this Qov does not have yet.";
      reply({{"type", "error"}, {"message", needs}, {"problem", problem("not_ready_yet", needs)}});
    }
  };
  // Closes that have no map entry return without touching the hub; an entry is removed under the
  // lock before unsubscribing, so each subscription is dropped once.
  h.on_close = [hub, channel, shared](const std::shared_ptr<http::WebSocket>& ws) {
    uint64_t id = 0;
    {
      std::lock_guard lock(shared->mu);
      auto it = shared->subscriptions.find(ws->id());
      if (it == shared->subscriptions.end()) return;
      id = it->second;
      shared->subscriptions.erase(it);
    }
    hub->unsubscribe(channel, id);
  };
  return h;
}

// The host's own routes. Unless a route is marked without_client_key it needs a key, and only
// routes marked answered_inline may run on the I/O thread.
void App::add_host_routes() {
  qov::Json text{{"type", "string"}};

  routes_.add(Route("GET", "/health", "health", "host", "read",
                    "The server's identity; answers without a client key",
                    [this](RequestContext&) {
                      return Answer(200, {{"service", "qov"},
                                          {"platform", identity_.platform},
                                          {"instance", identity_.instance},
                                          {"version", identity_.version}});
                    })
                  .with_response({{"type", "object"},
                                  {"properties",
                                   {{"service", text}, {"platform", text}, {"instance", text}, {"version", text}}}})
                  .without_client_key()
                  .answered_inline());

  routes_.add(Route("GET", "/openapi.json", "openapi", "host", "read", "This document",
                    [this](RequestContext&) { return Answer(200, routes_.openapi("Qov", identity_.version)); })
                  .without_client_key());

  routes_.add(Route("GET", "/docs", "docs", "host", "read", "This document as a page to read",
                    [this](RequestContext&) {
                      return Answer(200, nullptr,
                                    {{"content-type", "text/html; charset=utf-8"}, {"cache-control", "no-store"}},
                                    docs_page(routes_.openapi("Qov", identity_.version)));
                    })
                  .without_client_key());

  routes_.add(Route("POST", "/assistant/client-key", "request_client_key", "client-keys", "write",
                    "Ask for a client key: at once with a local proof (X-Qov-Bootstrap), else after approval",
                    [this](RequestContext& c) {
                      std::string peer;
                      // The peer's user id is passed on only when http::peer_uid knows it, for
                      // example on a local socket; otherwise peer stays empty.
                      if (auto uid = http::peer_uid(*c.http)) peer = "uid:" + std::to_string(*uid);
                      auto o = keys_->request_key(c.body, c.http->header("x-qov-bootstrap"), peer);
                      return Answer(o.status, o.body);
                    })
                  .with_params({RouteParam("X-Qov-Bootstrap", "header", "string", false, "the one-time local proof")})
                  .with_body({{"type", "object"}, {"properties", {{"name", text}}}, {"required", {"name"}}})
                  .without_client_key());

  routes_.add(Route("POST", "/assistant/client-key/requests/{request_id}/poll", "poll_client_key", "client-keys",
                    "read", "The state of a waiting key request, and the key once it is approved",
                    [this](RequestContext& c) {
                      auto o = keys_->poll(c.path_param("request_id"), c.body);
                      return Answer(o.status, o.body);
                    })
                  .with_body({{"type", "object"}, {"properties", {{"poll", text}}}, {"required", {"poll"}}})
                  .without_client_key());

  routes_.add(Route("GET", "/app/api/hello", "web_app_hello", "web-app", "read",
                    "Answers 200 when the client key works", [](RequestContext& c) {
                      // c.client is set here because this route needs a client key, and check_head
                      // refuses the request before this point when there is none.
                      return Answer(200, {{"ok", true}, {"service", "qov"}, {"client", c.client->name}});
                    })
                  .answered_inline());

  routes_.add(Route("POST", "/app/api/launch", "web_app_launch", "web-app", "write",
                    "A one-time launch code for the web app, valid for two minutes", [this](RequestContext& c) {
                      std::string code = keys_->issue_launch_code(*c.client);
                      return Answer(200, {{"code", code}, {"expires_in", ClientKeys::kLaunchCodeSeconds}});
                    }));

  routes_.add(Route("POST", "/app/api/launch/redeem", "web_app_redeem", "web-app", "write",
                    "Exchanges a launch code once for the web app's sign-in", [this](RequestContext& c) {
                      // A missing or non-string code is treated like an unknown one and answered
                      // with 401, not 422.
                      const qov::Json& code = c.body.is_object() && c.body.contains("code") ? c.body["code"]
                                                                                          : qov::Json();
                      auto client = code.is_string() ? keys_->redeem_launch_code(code.get<std::string>())
                                                     : std::nullopt;
                      if (!client) {
                        return Answer(401, problem_body("web_app_key",
                                                        "The launch code is unknown, used already or expired."));
                      }
                      return Answer(200, {{"ok", true}, {"client", client->name}});
                    })
                  .with_body({{"type", "object"}, {"properties", {{"code", text}}}, {"required", {"code"}}})
                  .without_client_key());

  routes_.add(Route("GET", "/app/launch", "web_app_page", "web-app", "read",
                    "The web app's entry page: exchanges the one-time code of its address", [](RequestContext&) {
                      // The code travels in the address's fragment, which never reaches the server: the page
                      // takes it out of the address and exchanges it once.
                      return Answer(200, nullptr, {{"content-type", "text/html; charset=utf-8"},
                                                   {"cache-control", "no-store"},
                                                   {"referrer-policy", "no-referrer"}},
                                    kLaunchPage);
                    })
                  .without_client_key()
                  .answered_inline());
}

}  // namespace host
