/*
 * Drives the host's App through a test harness: it feeds it built requests and checks the status,
 * headers and JSON bodies that come back. Each AppTest case starts from a harness with module
 * routes off and a fixed instance and version. Cases add their own Route objects through
 * app_.routes() and usually issue a client key first, because most routes refuse a request without
 * a valid x-qov-client header. The cases cover the Host and Origin checks, route and method
 * matching, keys, guards, body parsing, and how answers and exceptions become problem bodies. They
 * also cover inline answering, the pending-route table, the OpenAPI document and API page, web app
 * launch codes and a module's dispatched requests.
 */
#include "host/app.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <set>

#include "core/feature_status/feature_status.h"
#include "host/pending_routes.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/database.h"
#include "sdk/http_exception.h"
#include "sdk/module.h"
#include "sdk/problems.h"
#include "tests/support/host_harness.h"

namespace {

using host::Answer;
using host::App;
using host::RequestContext;
using host::Route;
using qov::testing::json_of;
using qov::testing::request;

// Each test gets a fresh harness, so routes added in one test do not reach another.
class AppTest : public ::testing::Test {
 protected:
  // A key issued through the local proof, as `qov` gets its own.
  std::string issue_key(const std::string& name = "qov-cli") { return host_.issue_key(name); }

  // The instance and version given here are what /health reports and what the OpenAPI info.version
  // carries. With module_routes off, only the host's own routes and the ones a test adds are
  // served.
  qov::testing::HostHarness host_{{.module_routes = false, .instance = "inst-1", .version = "1.2.3"}};
  App& app_ = host_.app();
};

// No x-qov-client header is sent, so a 200 here shows /health is open without a key. The whole
// body is compared as a string, so the field order is part of the contract.
TEST_F(AppTest, HealthAnswersTheIdentityWithoutAKey) {
  auto r = app_.handle(request("GET", "/health"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"service":"qov","platform":"Quell AI","instance":"inst-1","version":"1.2.3"})");
}

TEST_F(AppTest, HostHeaderMustNameThisComputer) {
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:47800", 200}, {"localhost", 200},         {"LOCALHOST:9", 200},      {"[::1]:47800", 200},
      {"127.0.0.2", 200},       {"", 200},                  {"evil.example", 403},     {"localhost.evil.example", 403},
      {"0.0.0.0:47800", 403},   {"192.168.1.20:47800", 403}, {"[::2]:47800", 403},     {"127.0.0.1.nip.io", 403},
  };
  for (const auto& c : cases) {
    auto r = app_.handle(request("GET", "/health", {{"host", c.host}}));
    EXPECT_EQ(r.status, c.status) << "Host: " << c.host;
    // A refused Host gets a problem body, not just a bare 403.
    if (c.status == 403) {
      EXPECT_EQ(json_of(r)["problem"]["kind"], "not_allowed");
    }
  }
}

TEST_F(AppTest, CrossSiteRequestsFromBrowsersAreRefused) {
  struct Case {
    std::string origin;
    int status;
  };
  const std::vector<Case> cases = {
      {"http://localhost:5173", 202}, {"http://127.0.0.1:47800", 202}, {"https://[::1]", 202},
      {"https://evil.example", 403},  {"null", 403},                   {"http://localhost.evil.example", 403},
      {"file://", 403},               {"http://127.0.0.1@evil.example", 403},
  };
  for (const auto& c : cases) {
    auto r = app_.handle(request("POST", "/assistant/client-key", {{"origin", c.origin}}, R"({"name":"page"})"));
    EXPECT_EQ(r.status, c.status) << "Origin: " << c.origin;
  }
}

// Unknown paths get the plain {"detail":"Not Found"} body. A known path with a method it does not
// serve gets 405. A trailing slash is not redirected: "/health/" is a different path and answers
// 404.
TEST_F(AppTest, UnknownRoutesAndMethods) {
  auto r = app_.handle(request("GET", "/no/such/route"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"detail":"Not Found"})");
  r = app_.handle(request("DELETE", "/health"));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(app_.handle(request("GET", "/health/")).status, 404);
}

TEST_F(AppTest, AnswersWriteFloatsAsPython) {
  app_.routes().add(Route("GET", "/numbers", "numbers", "test", "read", "Numbers", [](RequestContext&) {
    return Answer(200, {{"big", 7800000000000000.0}, {"huge", 2e23}, {"small", 2.5040219985038e-11},
                        {"text", "é"}, {"count", 3}});
  }));
  // An error answer that has no problem of its own gets one added, so this route checks where it
  // goes and what its detail says.
  app_.routes().add(Route("GET", "/numbers/bad", "numbers_bad", "test", "read", "Numbers", [](RequestContext&) {
    return Answer(422, {{"detail", {{"limit", 1e16}}}});
  }));
  const std::string key = issue_key();
  auto r = app_.handle(request("GET", "/numbers", {{"x-qov-client", key}}));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"big":7800000000000000.0,"huge":2e+23,"small":2.5040219985038e-11,"text":"é","count":3})");
  r = app_.handle(request("GET", "/numbers/bad", {{"x-qov-client", key}}));
  ASSERT_EQ(r.status, 422);
  auto body = json_of(r);
  // rfind with position 0 can only match at the start, so this is a starts-with check. The
  // handler's own "detail" comes first and "problem" is appended after it.
  EXPECT_EQ(r.body.rfind(R"({"detail":{"limit":1e+16},"problem":)", 0), 0u) << r.body;
  // When the handler's detail is an object rather than a string, the problem's detail is that
  // object's JSON text, written with the same float rules.
  EXPECT_EQ(body["problem"]["detail"], R"({"limit":1e+16})");
}

// The handler reads a path parameter, a query parameter, the bearer token and the name of the key
// that authenticated the request.
TEST_F(AppTest, RoutesNeedAValidClientKey) {
  app_.routes().add(Route("GET", "/things/{id}", "get_thing", "things", "read", "A thing", [](RequestContext& c) {
    return Answer(200, {{"id", c.path_param("id")},
                        {"deep", c.query_param("deep")},
                        {"token", c.bearer_token},
                        {"client", c.client->name}});
  }));
  // Without a key the route is refused with 403 and kind not_allowed. A key that was never issued
  // is refused the same way.
  auto refused = app_.handle(request("GET", "/things/1"));
  EXPECT_EQ(refused.status, 403);
  auto body = json_of(refused);
  EXPECT_EQ(body["problem"]["kind"], "not_allowed");
  EXPECT_EQ(body["problem"]["title"], "This is not allowed from here.");
  EXPECT_EQ(app_.handle(request("GET", "/things/1", {{"x-qov-client", "made-up"}})).status, 403);

  // The web app's routes say the window needs a fresh start instead.
  auto web = app_.handle(request("GET", "/app/api/hello"));
  // Paths under /app/api/ answer 401 with kind web_app_key instead, so the web page can tell it
  // needs a new key rather than being forbidden.
  EXPECT_EQ(web.status, 401);
  EXPECT_EQ(json_of(web)["problem"]["kind"], "web_app_key");

  std::string key = issue_key();
  // The path parameter is percent-decoded only after matching. "a%2Fb" therefore matches the
  // single {id} segment and arrives as "a/b". "%20" in the query becomes a space, and the token
  // has "Bearer " removed.
  auto ok = app_.handle(request("GET", "/things/a%2Fb?deep=yes%20please",
                                {{"x-qov-client", key}, {"authorization", "Bearer tok-1"}}));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(json_of(ok),
            (qov::Json{{"id", "a/b"}, {"deep", "yes please"}, {"token", "tok-1"}, {"client", "qov-cli"}}));
  auto hello = app_.handle(request("GET", "/app/api/hello", {{"x-qov-client", key}}));
  EXPECT_EQ(hello.status, 200);
}

// handle_inline returns an answer only when it can answer without blocking. An empty optional
// means the request must be handed to a worker, which then calls handle.
TEST_F(AppTest, InlineRoutesAreAnsweredWithoutBlockingAndTheRestGoToAWorker) {
  bool guarded_ran = false;
  app_.routes().add(Route("GET", "/plain", "plain", "test", "read", "Plain", [](RequestContext&) {
    return Answer(200, {{"ok", true}});
  }));
  // The guarded route is marked inline but also has a guard. The test shows it still goes to a
  // worker and that handle_inline does not run the guard.
  app_.routes().add(Route("GET", "/guarded", "guarded", "test", "read", "Guarded", [](RequestContext&) {
                      return Answer(200, {{"ok", true}});
                    })
                        .with_guard([&](RequestContext&) { guarded_ran = true; })
                        .answered_inline());

  auto health = app_.handle_inline(request("GET", "/health"));
  ASSERT_TRUE(health.has_value());
  // The inline answer for /health must equal the one from handle, byte for byte.
  EXPECT_EQ(health->body, app_.handle(request("GET", "/health")).body);
  EXPECT_TRUE(app_.handle_inline(request("HEAD", "/health")).has_value());
  // The Host check applies on the inline path too: a refused Host is answered there directly with
  // 403.
  EXPECT_EQ(app_.handle_inline(request("GET", "/health", {{"host", "evil.example"}}))->status, 403);

  // Routes not marked, routes with a guard and unknown paths go to a worker.
  EXPECT_FALSE(app_.handle_inline(request("GET", "/plain")).has_value());
  EXPECT_FALSE(app_.handle_inline(request("GET", "/openapi.json")).has_value());
  EXPECT_FALSE(app_.handle_inline(request("GET", "/nowhere")).has_value());
  EXPECT_FALSE(app_.handle_inline(request("GET", "/guarded")).has_value());
  EXPECT_FALSE(guarded_ran);

  // A keyed inline route: a missing or unknown key is refused inline; a key whose use is due to be written goes to
  // a worker, which writes it; then the route is answered inline.
  EXPECT_EQ(app_.handle_inline(request("GET", "/app/api/hello"))->status, 401);
  EXPECT_EQ(app_.handle_inline(request("GET", "/app/api/hello", {{"x-qov-client", "made-up"}}))->status, 401);
  std::string key = issue_key("inline-test");
  // Reads the stored last-use time of the key named "inline-test", or "no key" if that key is
  // missing.
  auto last_used = [&] {
    for (const auto& k : app_.keys().keys()) {
      if (k.name == "inline-test") return k.last_used_at;
    }
    return std::string("no key");
  };
  const std::string before = last_used();
  // A fresh key's use is due to be recorded, so the inline path declines. The unchanged
  // last_used_at shows it wrote nothing.
  EXPECT_FALSE(app_.handle_inline(request("GET", "/app/api/hello", {{"x-qov-client", key}})).has_value());
  EXPECT_EQ(last_used(), before);
  // handle records the use. After that no write is due, so the same request can be answered
  // inline.
  EXPECT_EQ(app_.handle(request("GET", "/app/api/hello", {{"x-qov-client", key}})).status, 200);
  EXPECT_NE(last_used(), before);
  auto hello = app_.handle_inline(request("GET", "/app/api/hello", {{"x-qov-client", key}}));
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->status, 200);
  EXPECT_EQ(json_of(*hello)["client"], "inline-test");
}

// Every way a handler can fail must produce the given status and a problem with a non-empty title.
// The problem's detail must contain detail_part, and a top-level "detail" must still be present.
TEST_F(AppTest, FailuresBecomeProblemAnswers) {
  std::string key = issue_key();
  struct Case {
    std::string name;
    std::function<Answer(RequestContext&)> handler;
    int status;
    std::string kind;
    std::string detail_part;
  };
  const std::vector<Case> cases = {
      {"http exception with its own problem",
       [](RequestContext&) -> Answer {
         // The exception brings its own problem, so that problem's kind and detail are kept as
         // given.
         throw sdk::HTTPException(409, "busy now",
                                   {{"kind", "busy"}, {"title", "Qov is already working on this."}, {"hint", "h"},
                                    {"action", ""}, {"detail", "busy now"}});
       },
       409, "busy", "busy now"},
      {"http exception 501 without a problem",
       [](RequestContext&) -> Answer { throw sdk::HTTPException(501, "Needs the voice service."); }, 501,
       "not_ready_yet", "Needs the voice service."},
      {"http exception 403 without a problem",
       [](RequestContext&) -> Answer { throw sdk::HTTPException(403, "owner only"); }, 403, "not_allowed",
       "owner only"},
      {"feature coming soon",
       [](RequestContext&) -> Answer {
         // FeatureUnavailable maps by its status: 501 becomes not_ready_yet and 403 becomes
         // not_allowed, as with a plain HTTPException.
         throw core::feature_status::FeatureUnavailable("voice", 501, "Voice calls are coming soon.");
       },
       501, "not_ready_yet", "Voice calls are coming soon."},
      {"feature for the owner only",
       [](RequestContext&) -> Answer {
         throw core::feature_status::FeatureUnavailable("dev_model_overrides", 403, "Only the owner can do this.");
       },
       403, "not_allowed", "Only the owner can do this."},
      {"python error", [](RequestContext&) -> Answer { throw py::ValueError("bad value"); }, 500, "server_error",
       "ValueError: bad value"},
      {"plain exception", [](RequestContext&) -> Answer { throw std::runtime_error("boom"); }, 500, "server_error",
       "boom"},
      {"error answer without a problem", [](RequestContext&) { return Answer(404, {{"detail", "no project 7"}}); },
       404, "not_found", "no project 7"},
      {"error answer with a null body", [](RequestContext&) { return Answer(409, nullptr); }, 409, "conflict",
       "Conflict"},
  };
  // n is incremented inside the path expression. Case 0 therefore gets path /fail/0 but operation
  // id fail_1, which keeps both unique per case.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/fail/" + std::to_string(n++);
    app_.routes().add(Route("POST", path, "fail_" + std::to_string(n), "test", "write", c.name, c.handler));
    // The body "null" is valid JSON, so it passes body parsing and reaches the handler.
    auto r = app_.handle(request("POST", path, {{"x-qov-client", key}}, "null"));
    EXPECT_EQ(r.status, c.status) << c.name;
    auto body = json_of(r);
    EXPECT_EQ(body["problem"]["kind"], c.kind) << c.name;
    EXPECT_FALSE(body["problem"]["title"].get<std::string>().empty()) << c.name;
    EXPECT_NE(body["problem"]["detail"].get<std::string>().find(c.detail_part), std::string::npos)
        << c.name << ": " << r.body;
    EXPECT_TRUE(body.contains("detail")) << c.name;
  }
}

// A storage error answers a fixed sentence chosen by its code and keeps the SQL text out of the
// body. The test checks that text in the captured log instead.
TEST_F(AppTest, StorageFailuresAnswerASentenceAndKeepTheDetailsInTheLog) {
  std::string key = issue_key();
  struct Case {
    std::string name;
    int code;
    int status;
    std::string sentence;
  };
  // 6 | (1 << 8) is 262. The test expects it to be answered like the busy case with 503, while
  // code 11 gets 500.
  const std::vector<Case> cases = {
      {"busy", 5, 503, "The server's storage is busy; try again in a moment."},
      {"locked table", 6 | (1 << 8), 503, "The server's storage is busy; try again in a moment."},
      {"damaged", 11, 500, "The server could not read or write its storage; its log has the details."},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/db/" + std::to_string(n++);
    int code = c.code;
    app_.routes().add(Route("POST", path, "db_" + std::to_string(n), "test", "write", c.name,
                            [code](RequestContext&) -> Answer {
                              throw sdk::DatabaseError("BEGIN IMMEDIATE: database is locked", code);
                            }));
    // A new Capture is made each iteration, so each case checks only the log lines of its own
    // request.
    qov::log::Capture log;
    auto r = app_.handle(request("POST", path, {{"x-qov-client", key}}, "null"));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(json_of(r)["detail"], c.sentence) << c.name;
    EXPECT_EQ(json_of(r)["problem"]["kind"], "server_error") << c.name;
    // Neither the statement, the exception's type name nor the raw message may leak into the
    // answer.
    for (const char* inner : {"BEGIN", "OperationalError", "locked"}) {
      EXPECT_EQ(r.body.find(inner), std::string::npos) << c.name << ": " << r.body;
    }
    bool logged = false;
    for (const auto& line : log.lines()) logged = logged || line.find("BEGIN IMMEDIATE: database is locked") != std::string::npos;
    EXPECT_TRUE(logged) << c.name;
  }
}

TEST_F(AppTest, RoutesOutsideThisSystemAnswerNotReady) {
  app_.routes().add(sdk::not_ready_route("POST", "/voice/calls", "start_call", "voice", "outward", "Start a call",
                                          "Phone calls need the voice-agent service of your own account."));
  // The key check runs before the not-ready answer, so a request without a key gets 403, not 501.
  EXPECT_EQ(app_.handle(request("POST", "/voice/calls", {}, "null")).status, 403);  // the key comes first
  auto r = app_.handle(request("POST", "/voice/calls", {{"x-qov-client", issue_key()}}, "null"));
  EXPECT_EQ(r.status, 501);
  auto body = json_of(r);
  EXPECT_EQ(body["problem"]["kind"], "not_ready_yet");
  // The title and hint are fixed wording. Only the detail comes from the route.
  EXPECT_EQ(body["problem"]["title"], "This is not ready yet.");
  EXPECT_EQ(body["problem"]["hint"], "It comes in a later version of Qov.");
  EXPECT_EQ(body["problem"]["detail"], "Phone calls need the voice-agent service of your own account.");
}

// The routes qov calls that no module serves: a key first, then 501 naming the feature; a route a module declares
// is the module's, also when it serves another method of the same path.
TEST_F(AppTest, RoutesQovCallsAnswerNotReadyUntilAModuleServesThem) {
  // /assistant/get-ready is in the pending table, so it needs a key first and then answers 501
  // naming the feature and its command.
  EXPECT_EQ(app_.handle(request("GET", "/assistant/get-ready")).status, 403);
  const std::string key = issue_key();
  auto r = app_.handle(request("GET", "/assistant/get-ready", {{"x-qov-client", key}}));
  ASSERT_EQ(r.status, 501) << r.body;
  auto body = json_of(r);
  EXPECT_EQ(body["problem"]["kind"], "not_ready_yet");
  EXPECT_EQ(body["problem"]["detail"], "Not part of this Qov yet: Get Qov ready (qov ready).");
  // A pattern with a parameter matches too: /runtime/plans/7 answers 501 with "runtime" in the
  // detail.
  r = app_.handle(request("GET", "/runtime/plans/7", {{"x-qov-client", key}}));
  EXPECT_EQ(r.status, 501);
  EXPECT_NE(json_of(r)["detail"].get<std::string>().find("runtime"), std::string::npos) << r.body;

  app_.routes().add(Route("GET", "/assistant/get-ready", "get_ready", "assistant", "read", "Get ready",
                          [](RequestContext&) { return Answer(200, {{"steps", qov::Json::array()}}); }));
  app_.routes().add(Route("GET", "/config/{name}", "key_state", "config", "read", "Key state",
                          [](RequestContext&) { return Answer(200, {{"has_key", false}}); }));
  // Once a route serves the path, it answers instead of the pending entry.
  EXPECT_EQ(app_.handle(request("GET", "/assistant/get-ready", {{"x-qov-client", key}})).status, 200);
  EXPECT_EQ(app_.handle(request("GET", "/config/openai", {{"x-qov-client", key}})).status, 200);
  // DELETE on a path whose GET is now served still answers 501. PATCH answers 405, because that
  // path is known only for other methods.
  EXPECT_EQ(app_.handle(request("DELETE", "/config/openai", {{"x-qov-client", key}})).status, 501);
  // What qov never calls stays unknown.
  EXPECT_EQ(app_.handle(request("GET", "/config/openai/extra", {{"x-qov-client", key}})).status, 404);
  EXPECT_EQ(app_.handle(request("PATCH", "/config/openai", {{"x-qov-client", key}})).status, 405);
  // Not in the API's document: they are no operations of this server.
  const auto doc = json_of(app_.handle(request("GET", "/openapi.json")));
  // Pending routes are left out of the OpenAPI document.
  EXPECT_FALSE(doc["paths"].contains("/ollama/status"));
}

// Every row of the table is a route that answers so while nothing else serves it.
TEST_F(AppTest, EveryPendingRouteAnswersNotReady) {
  const std::string key = issue_key();
  // Each {name} in a pending path is replaced by "x1", so "/runtime/plans/{id}" becomes
  // "/runtime/plans/x1". The search restarts from the front, and this ends because "x1" has no
  // brace. The body "{}" satisfies routes that parse JSON.
  for (const host::PendingRoute& p : host::pending_routes()) {
    std::string path(p.path);
    for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{')) {
      path.replace(open, path.find('}', open) - open + 1, "x1");
    }
    auto r = app_.handle(request(std::string(p.method), path, {{"x-qov-client", key}}, "{}"));
    EXPECT_EQ(r.status, 501) << p.method << " " << path << ": " << r.body;
    EXPECT_NE(r.body.find(std::string(p.feature)), std::string::npos) << r.body;
  }
}

// A row that a module of this host now serves is a feature that is ready: it leaves the table.
TEST(PendingRoutes, NoRowIsServedByAModule) {
  // This harness uses its defaults rather than the fixture's module_routes = false.
  qov::testing::HostHarness host;
  for (const host::PendingRoute& p : host::pending_routes()) {
    std::string path(p.path);
    for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{')) {
      path.replace(open, path.find('}', open) - open + 1, "x1");
    }
    const auto served = host.app().routes().match(std::string(p.method), path);
    // gtest evaluates the streamed message only when the check fails, so route is dereferenced
    // only when it is non-null.
    EXPECT_EQ(served.route, nullptr) << p.method << " " << p.path << " is served by " << served.route->operation_id;
  }
}

// The API's page: whole in itself, one row per operation, and what the routes say is text, never markup.
TEST_F(AppTest, TheApiPageListsTheOperations) {
  // The summary holds markup and an ampersand, so the page must escape it.
  app_.routes().add(Route("GET", "/things/{id}", "get_thing", "things", "read", "A <b>thing</b> & more",
                          [](RequestContext&) { return Answer(200, nullptr); }));
  auto r = app_.handle(request("GET", "/docs"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
  // The page must carry no script, no src attribute and no "http" text, so it loads nothing else
  // and names no outside address.
  EXPECT_EQ(r.body.find("<script"), std::string::npos);
  EXPECT_EQ(r.body.find("src="), std::string::npos);
  EXPECT_EQ(r.body.find("http"), std::string::npos) << "nothing is loaded from elsewhere";
  EXPECT_NE(r.body.find("<a href=\"/openapi.json\">"), std::string::npos);
  // The row shows the path in code, then the escaped summary, then the permission class.
  EXPECT_NE(r.body.find("<td><code>/things/{id}</code></td><td>A &lt;b&gt;thing&lt;/b&gt; &amp; more</td><td>read"),
            std::string::npos)
      << r.body;
  const auto doc = json_of(app_.handle(request("GET", "/openapi.json")));
  size_t ops = 0;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      ++ops;
      EXPECT_NE(r.body.find("<td>" + op["operationId"].get<std::string>() + "</td>"), std::string::npos) << path;
    }
  }
  size_t rows = 0;
  // Counts only rows whose first cell is <td>, so a row headed by <th> is not counted. The count
  // must equal the number of operations in the OpenAPI document.
  for (size_t at = r.body.find("<tr><td"); at != std::string::npos; at = r.body.find("<tr><td", at + 1)) ++rows;
  EXPECT_EQ(rows, ops);
}

// A guard that throws stops the request before the handler, so handled stays 0 after the refusal.
TEST_F(AppTest, GuardRunsBeforeHandlerAndBadJsonIsRefused) {
  std::string key = issue_key();
  int handled = 0;
  app_.routes().add(Route("POST", "/guarded", "guarded", "test", "spend", "guarded",
                          [&](RequestContext& c) {
                            ++handled;
                            return Answer(200, c.body);
                          })
                        .with_guard([](RequestContext& c) {
                          if (c.body.is_object() && c.body.value("allowed", false)) return;
                          throw sdk::HTTPException(403, "not for you");
                        }));
  auto refused = app_.handle(request("POST", "/guarded", {{"x-qov-client", key}}, R"({"allowed":false})"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(handled, 0);
  // Malformed JSON is refused with 422 and kind invalid_input before the handler runs.
  auto bad = app_.handle(request("POST", "/guarded", {{"x-qov-client", key}}, "{not json"));
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(json_of(bad)["problem"]["kind"], "invalid_input");
  auto ok = app_.handle(request("POST", "/guarded", {{"x-qov-client", key}}, R"({"allowed":true})"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(handled, 1);
}

// A registered translator sees the exception before the default mapping and can choose the answer.
// Returning nullopt leaves other exception types to the default mapping.
TEST_F(AppTest, ErrorTranslatorsComeFirst) {
  struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  host::add_error_translator([](const std::exception& e) -> std::optional<Answer> {
    // Only Refusal is translated. Any other exception falls through to the built-in mapping.
    if (dynamic_cast<const Refusal*>(&e) == nullptr) return std::nullopt;
    return Answer(501, sdk::not_ready_body(e.what()));
  });
  std::string key = issue_key();
  app_.routes().add(Route("GET", "/typed", "typed", "test", "read", "typed",
                          [](RequestContext&) -> Answer { throw Refusal("Needs the phone service."); }));
  auto r = app_.handle(request("GET", "/typed", {{"x-qov-client", key}}));
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(json_of(r)["problem"]["kind"], "not_ready_yet");
  EXPECT_EQ(json_of(r)["problem"]["detail"], "Needs the phone service.");
}

TEST_F(AppTest, ClientKeyRoutesEndToEnd) {
  // Asking for a key needs no key. The 202 body carries request_id, a poll token and the code that
  // a decision refers to.
  auto pending = app_.handle(request("POST", "/assistant/client-key", {}, R"({"name":"qov-cli"})"));
  ASSERT_EQ(pending.status, 202);
  auto p = json_of(pending);
  std::string poll_path = "/assistant/client-key/requests/" + p["request_id"].get<std::string>() + "/poll";
  // Until a decision is made, polling reports "pending".
  auto waiting = app_.handle(request("POST", poll_path, {}, qov::Json{{"poll", p["poll"]}}.dump()));
  EXPECT_EQ(json_of(waiting)["status"], "pending");
  // A request made in this process has no connection whose user the system could name.
  ASSERT_EQ(app_.keys().decide(p["code"].get<std::string>(), true, /*other_user=*/true), host::ClientKeys::Decision::Done);
  // After approval, polling returns the new key itself, and that key opens the web app routes.
  auto approved = app_.handle(request("POST", poll_path, {}, qov::Json{{"poll", p["poll"]}}.dump()));
  ASSERT_EQ(approved.status, 200);
  std::string key = json_of(approved)["key"];
  EXPECT_EQ(app_.handle(request("GET", "/app/api/hello", {{"x-qov-client", key}})).status, 200);
}

TEST_F(AppTest, WebAppLaunch) {
  // Launch needs a key: without one it answers 401, as every /app/api route does.
  EXPECT_EQ(app_.handle(request("POST", "/app/api/launch")).status, 401);
  std::string key = issue_key("Qov web app");
  auto r = app_.handle(request("POST", "/app/api/launch", {{"x-qov-client", key}}, "null"));
  ASSERT_EQ(r.status, 200);
  std::string code = json_of(r)["code"];
  EXPECT_FALSE(code.empty());

  // The page exchanges the code once, without a key; a used, unknown or malformed code is refused.
  auto redeem = [&](const std::string& body) {
    // The header is sent explicitly empty, to show redeeming needs no key.
    return app_.handle(request("POST", "/app/api/launch/redeem", {{"x-qov-client", ""}}, body));
  };
  auto first = redeem(qov::Json{{"code", code}}.dump());
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(json_of(first), (qov::Json{{"ok", true}, {"client", "Qov web app"}}));
  // A second use of the same code, an unknown code, a non-string code and a missing code all
  // answer 401 with kind web_app_key.
  for (const std::string& body : {qov::Json{{"code", code}}.dump(), std::string(R"({"code":"made-up"})"),
                                  std::string(R"({"code":7})"), std::string("{}")}) {
    auto again = redeem(body);
    EXPECT_EQ(again.status, 401) << body;
    EXPECT_EQ(json_of(again)["problem"]["kind"], "web_app_key") << body;
  }

  // A code is bound to its key: once the key is revoked the code opens nothing.
  auto r2 = app_.handle(request("POST", "/app/api/launch", {{"x-qov-client", key}}));
  ASSERT_EQ(r2.status, 200);
  std::string code2 = json_of(r2)["code"];
  // Revokes every key with this name. A code issued before the revocation then fails to redeem.
  for (const auto& k : app_.keys().keys()) {
    if (k.name == "Qov web app") {
      ASSERT_TRUE(app_.keys().revoke(k.id));
    }
  }
  EXPECT_EQ(redeem(qov::Json{{"code", code2}}.dump()).status, 401);

  // The entry page opens without a key; it takes the code out of the address and exchanges it.
  auto page = app_.handle(request("GET", "/app/launch"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  // The launch page is marked no-store.
  EXPECT_EQ(page.headers["cache-control"], "no-store");
  EXPECT_NE(page.body.find("/app/api/launch/redeem"), std::string::npos);
}

TEST_F(AppTest, OpenApiDescribesEveryRoute) {
  // The {rest:path} converter appears in the document as plain {rest}, with the converter suffix
  // removed.
  app_.routes().add(Route("GET", "/projects/{project_id}/files/{rest:path}", "project_file", "projects", "read",
                          "A file", [](RequestContext&) { return Answer(200, nullptr); }));
  auto r = app_.handle(request("GET", "/openapi.json"));
  ASSERT_EQ(r.status, 200);
  auto doc = json_of(r);
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["info"]["version"], "1.2.3");
  std::set<std::string> ids;
  const auto& perms = host::permission_classes();
  size_t ops = 0;
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, op] : item.items()) {
      ++ops;
      // insert returns false in .second for a repeated operationId, so each id must be unique.
      EXPECT_TRUE(ids.insert(op["operationId"].get<std::string>()).second) << path;
      ASSERT_TRUE(op.contains("x-qov-permission")) << path;
      // Each operation's permission must be one of the listed permission classes.
      EXPECT_NE(std::find(perms.begin(), perms.end(), op["x-qov-permission"].get<std::string>()), perms.end());
      EXPECT_TRUE(op["responses"].contains("200"));
    }
  }
  // Every route in the table appears once in the document.
  EXPECT_EQ(ops, app_.routes().all().size());
  const auto& file_op = doc["paths"]["/projects/{project_id}/files/{rest}"]["get"];
  ASSERT_EQ(file_op["parameters"].size(), 2u);
  EXPECT_EQ(file_op["parameters"][1]["name"], "rest");
  EXPECT_EQ(file_op["parameters"][1]["in"], "path");
  // An empty security array marks /health as needing no key.
  EXPECT_EQ(doc["paths"]["/health"]["get"]["security"], qov::Json::array());
  EXPECT_TRUE(doc["paths"]["/assistant/client-key"]["post"].contains("requestBody"));
}

}  // namespace

namespace {

// The document passes an OpenAPI validator (the Python package openapi-spec-validator, when installed).
TEST(OpenApi, DocumentValidates) {
  // The document is written to a temporary home and checked by Python's openapi-spec-validator
  // package in a child process.
  qov::testing::HostHarness host;
  const auto& home = host.home();
  auto doc = json_of(host.get("/openapi.json"));
  auto file = home.path() / "openapi.json";
  std::ofstream(file) << doc.dump();
  // The inline script exits with 3 when the package cannot be imported, which is told apart from a
  // failed validation. The file path is single-quoted for the shell, and stderr goes to err.txt.
  std::string cmd =
      "python3 -c \"import sys, json\n"
      "try:\n    from openapi_spec_validator import validate\nexcept ImportError:\n    sys.exit(3)\n"
      "validate(json.load(open(sys.argv[1])))\" '" +
      file.string() + "' 2>" + (home.path() / "err.txt").string();
  // std::system returns a wait status, so the exit code is read with WIFEXITED and WEXITSTATUS.
  int rc = std::system(cmd.c_str());
  if (WIFEXITED(rc) && WEXITSTATUS(rc) == 3) GTEST_SKIP() << "openapi-spec-validator is not installed";
  std::ifstream err(home.path() / "err.txt");
  // err.txt is read whole and shown only if validation failed.
  std::string why((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << why;
}

}  // namespace

namespace {

// A module's request to the host's own routes meets every check a request from outside meets, and acts with the
// client key it carries, never with more.
TEST_F(AppTest, AModulesDispatchedRequestActsWithTheKeyItCarries) {
  app_.routes().add(Route("POST", "/probe/who", "probe_who", "probe", "write", "Who asks",
                          [](RequestContext& c) { return Answer(201, {{"client", c.client->name}, {"got", c.body}}); }));
  // The context is for a module named core.probe. Its dispatch sends a request through the same
  // App checks as an outside request.
  const sdk::ModuleContext ctx = app_.modules().context(sdk::Module{"core.probe", {}, nullptr, nullptr});
  ASSERT_TRUE(ctx.dispatch);
  const std::string key = issue_key("qov-cli");
  auto asked = [&](std::map<std::string, std::string> headers) {
    sdk::http::Request r = request("POST", "/probe/who", headers, R"({"n":1})");
    return ctx.dispatch(r);
  };
  // The handler sees the carried key's name, and the answer comes back as status and raw body
  // text.
  sdk::LocalAnswer ok = asked({{"x-qov-client", key}});
  EXPECT_EQ(ok.status, 201) << ok.body;
  EXPECT_EQ(qov::Json::parse(ok.body), (qov::Json{{"client", "qov-cli"}, {"got", {{"n", 1}}}}));
  // A dispatched request gets no key of its own: no key, an altered key or a foreign Host is
  // refused just as from outside.
  EXPECT_EQ(asked({}).status, 403);
  EXPECT_EQ(asked({{"x-qov-client", key + "x"}}).status, 403);
  EXPECT_EQ(asked({{"x-qov-client", key}, {"host", "evil.example"}}).status, 403);
  // Method matching still applies: the probe route serves only POST, so GET answers 405.
  EXPECT_EQ(ctx.dispatch(request("GET", "/probe/who", {{"x-qov-client", key}})).status, 405);
}

}  // namespace
