/*
 * Tests the API client against a scripted local server that records each request it receives in a
 * journal. Requests go through an installed auth transport. It adds the bearer token and the
 * client key only when the target is the same backend as the installed base, while send_direct
 * goes around it. InstallAuth, SetClientKey, DefaultClient and call recording are process-wide, so
 * each test installs its own base, and every test shares one recorded call list. Error answers
 * turn into Problem values carrying a kind, title, detail and status. A success body that does not
 * decode fails with the plain decoding error instead.
 */
#include "internal/api/client.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/api/record.h"
#include "tests/support/scripted_server.h"

namespace qov::api {
namespace {

using qov::testing::Recorded;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using namespace std::chrono_literals;

// Returns a marker for a missing header, so that a missing header and an empty value compare
// differently.
std::string header(const Recorded& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string("<absent>") : it->second;
}

std::string port_of(const ScriptedServer& s) { return std::to_string(s.port()); }

// The recorded calls of one path (the list is shared by every test of the program).
std::vector<std::shared_ptr<Call>> calls_to(const std::string& path) {
  std::vector<std::shared_ptr<Call>> out;
  for (auto& c : Calls()) {
    if (c->Path == path) out.push_back(c);
  }
  return out;
}

TEST(Client, RequestShapes) {
  ScriptedServer server;
  server.on("GET", "/projects", Reply{200, R"([{"id":1}])", {}});
  server.on("POST", "/assistant/turns", Reply{200, R"({"run_id":"r1"} trailing)", {}});
  server.on("PUT", "/settings", Reply{200, "{}", {}});
  server.on("DELETE", "/projects/7", Reply{204, "", {}});
  server.on("GET", "/assistant/runs", Reply{200, "{}", {}});
  // An empty token sends no authorization header (shown in a later test), so the journal holds
  // only what the client itself writes.
  InstallAuth(server.base_url(), "");
  Client c = Client::New(server.base_url());

  Json got;
  ASSERT_TRUE(c.Get("/projects", got).ok());
  EXPECT_EQ(got, Json::parse(R"([{"id":1}])"));
  Json run;
  ASSERT_TRUE(c.Post("/assistant/turns", Json{{"prompt", "hi"}, {"a", 1}}, &run).ok());
  EXPECT_EQ(run["run_id"], "r1");  // bytes after the first value are ignored
  ASSERT_TRUE(c.Put("/settings", std::nullopt, nullptr).ok());
  ASSERT_TRUE(c.Del("/projects/7").ok());
  ASSERT_TRUE(c.DoJSON("GET", "/assistant/runs?state=open", std::nullopt, nullptr).ok());

  auto j = server.journal();
  // One journal entry per call, in call order.
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[0].method, "GET");
  EXPECT_EQ(j[0].body, "");
  // A GET without a value sends no body and no content type.
  EXPECT_EQ(header(j[0], "content-type"), "<absent>");
  EXPECT_EQ(j[1].method, "POST");
  // Keys of the sent object are ordered alphabetically, not in the order they were written.
  EXPECT_EQ(j[1].body, R"({"a":1,"prompt":"hi"})");
  EXPECT_EQ(header(j[1], "content-type"), "application/json");
  // A request without a value sends JSON null, whatever the method.
  EXPECT_EQ(j[2].method, "PUT");
  EXPECT_EQ(j[2].body, "null");
  EXPECT_EQ(j[3].method, "DELETE");
  // Del sends no body at all, unlike Put and DoJSON with nullopt, which both send "null".
  EXPECT_EQ(j[3].body, "");
  EXPECT_EQ(j[4].method, "GET");
  EXPECT_EQ(j[4].path, "/assistant/runs");
  // DoJSON splits the query from the path before sending.
  EXPECT_EQ(j[4].query, "state=open");
  EXPECT_EQ(j[4].body, "null");
  EXPECT_EQ(header(j[4], "content-type"), "application/json");
}

TEST(Client, BaseIsJoinedByPlainConcatenationAndWithTimeoutLeavesTheReceiver) {
  // Base is kept exactly as given, trailing slash included. The default timeout is 15 seconds.
  Client c = Client::New("http://127.0.0.1:47800/");
  EXPECT_EQ(c.Base(), "http://127.0.0.1:47800/");
  EXPECT_EQ(c.Timeout(), 15s);
  // WithTimeout returns a changed copy, and the original keeps its 15 seconds.
  Client slow = c.WithTimeout(600s);
  EXPECT_EQ(slow.Timeout(), 600s);
  EXPECT_EQ(slow.Base(), c.Base());
  EXPECT_EQ(c.Timeout(), 15s);
}

TEST(Client, ErrorAnswersAndUnreadableAnswers) {
  ScriptedServer server;
  server.on("GET", "/a", Reply{422, R"({"detail":"name is required"})", {}});
  server.on("POST", "/b", Reply{500, R"({"problem":{"kind":"busy","title":"Already working."}})", {}});
  server.on("DELETE", "/c", Reply{404, "", {}});
  server.on("GET", "/d", Reply{200, "", {}});
  server.on("GET", "/e", Reply{200, "<html>", {}});
  Client c = Client::New(server.base_url());
  Json out;

  Status a = c.Get("/a", out);
  ASSERT_FALSE(a.ok());
  ASSERT_NE(AsProblem(a.error()), nullptr);
  // A bare 422 maps to kind invalid_input, with the raw body as Detail and the status kept.
  EXPECT_EQ(AsProblem(a.error())->Kind, "invalid_input");
  EXPECT_EQ(AsProblem(a.error())->Detail, R"({"detail":"name is required"})");
  EXPECT_EQ(AsProblem(a.error())->Status, 422);

  Status b = c.Post("/b", std::nullopt, nullptr);
  ASSERT_FALSE(b.ok());
  // A body that carries its own problem keeps that problem's kind, whatever the status.
  EXPECT_EQ(AsProblem(b.error())->Kind, "busy");
  EXPECT_EQ(AsProblem(b.error())->Status, 500);

  Status d = c.Del("/c");
  ASSERT_FALSE(d.ok());
  // A bare 404 with an empty body maps to not_found.
  EXPECT_EQ(AsProblem(d.error())->Kind, "not_found");

  // A success answer that does not decode fails with the decoding error itself, not a problem.
  Status empty = c.Get("/d", out);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(AsProblem(empty.error()), nullptr);
  // An empty success body gives the decoder's "EOF" message.
  EXPECT_EQ(empty.error().message(), "EOF");
  Status html = c.Get("/e", out);
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(AsProblem(html.error()), nullptr);
}

TEST(Client, AStoppedServerIsNotAnswering) {
  auto server = std::make_unique<ScriptedServer>();
  std::string base = server->base_url();
  // Starting and then stopping a server leaves a base URL whose loopback port refuses connections.
  server->stop();
  server.reset();
  Client c = Client::New(base);
  Json out;
  Status s = c.Get("/projects", out);
  ASSERT_FALSE(s.ok());
  const Problem* p = AsProblem(s.error());
  ASSERT_NE(p, nullptr) << s.error().message();
  EXPECT_EQ(p->Kind, "server_down");
  EXPECT_EQ(p->Title, "Qov is not answering right now.");
  EXPECT_NE(p->Detail.find("connection refused"), std::string::npos) << p->Detail;
  // Status 0 marks a failure where no HTTP answer arrived at all.
  EXPECT_EQ(p->Status, 0);
  // Ping hands the failure back as it is.
  Status ping = c.Ping();
  ASSERT_FALSE(ping.ok());
  EXPECT_EQ(AsProblem(ping.error()), nullptr);
}

TEST(Client, PingSucceedsOnAnyAnswer) {
  ScriptedServer server;
  server.on("GET", "/health", Reply{500, "{}", {}});
  // Ping needs only some answer from /health, so even a 500 counts as success.
  EXPECT_TRUE(Client::New(server.base_url()).Ping().ok());
}

TEST(AuthTransport, HeadersOnlyForTheSameBackend) {
  ScriptedServer server;
  ScriptedServer other;
  server.on("*", "/*", Reply{200, "{}", {}});
  other.on("*", "/*", Reply{200, "{}", {}});
  // Auth is installed only for server's address. other listens on the same address but a different
  // port.
  InstallAuth("http://127.0.0.1:" + port_of(server), "tok");
  SetClientKey("key-1");

  struct Case {
    std::string name;
    std::string url;
    ScriptedServer* target;
    std::string auth, key;
  };
  std::vector<Case> cases = {
      {"same address", "http://127.0.0.1:" + port_of(server) + "/x", &server, "Bearer tok", "key-1"},
      {"localhost names the same loopback server", "http://localhost:" + port_of(server) + "/x", &server,
       "Bearer tok", "key-1"},
      {"another port", "http://127.0.0.1:" + port_of(other) + "/x", &other, "<absent>", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = c.target->journal().size();
    http::Request req;
    req.url = c.url;
    ASSERT_TRUE(http::send(req).ok());
    auto j = c.target->journal();
    ASSERT_EQ(j.size(), before + 1);
    EXPECT_EQ(header(j.back(), "authorization"), c.auth);
    EXPECT_EQ(header(j.back(), "x-qov-client"), c.key);
  }

  // A header the caller set is never replaced.
  http::Request own;
  own.url = server.base_url() + "/own";
  // Header names match without regard to case: the caller's X-QOV-CLIENT stops the transport from
  // adding its own x-qov-client.
  own.headers = {{"authorization", "Bearer mine"}, {"X-QOV-CLIENT", "their-key"}};
  ASSERT_TRUE(http::send(own).ok());
  EXPECT_EQ(header(server.journal().back(), "authorization"), "Bearer mine");
  EXPECT_EQ(header(server.journal().back(), "x-qov-client"), "their-key");

  // The plain transport underneath adds nothing.
  http::Request direct;
  direct.url = server.base_url() + "/direct";
  ASSERT_TRUE(http::send_direct(direct).ok());
  EXPECT_EQ(header(server.journal().back(), "authorization"), "<absent>");
}

TEST(AuthTransport, EmptyTokenStillSendsTheKeyAndInstallingAgainWrapsOnce) {
  ScriptedServer server;
  server.on("GET", "/x", Reply{200, "{}", {}});
  InstallAuth(server.base_url(), "first");
  // Trailing slashes are trimmed from the installed base, and the empty token means no
  // authorization header, while the key set afterwards is still sent.
  InstallAuth(server.base_url() + "///", "");
  EXPECT_EQ(CurrentClientKey(), "");  // installing clears the key
  EXPECT_EQ(DefaultClient().Base(), server.base_url());
  SetClientKey("k2");
  EXPECT_EQ(CurrentClientKey(), "k2");
  Json out;
  ASSERT_TRUE(DefaultClient().Get("/x", out).ok());
  auto r = server.journal().back();
  EXPECT_EQ(header(r, "authorization"), "<absent>");
  EXPECT_EQ(header(r, "x-qov-client"), "k2");

  InstallAuth(server.base_url(), "second");
  InstallAuth(server.base_url(), "third");
  SetClientKey("k3");
  ASSERT_TRUE(DefaultClient().Get("/x", out).ok());
  auto again = server.journal().back();
  // One transport: one header each, with the latest values.
  EXPECT_EQ(header(again, "authorization"), "Bearer third");
  EXPECT_EQ(header(again, "x-qov-client"), "k3");
}

TEST(AuthTransport, WebSocketHeadersFollowTheSafetyRules) {
  InstallAuth("http://127.0.0.1:47800", "tok");
  SetClientKey("key");
  auto as_map = [](const http::Headers& h) {
    std::map<std::string, std::string> m(h.begin(), h.end());
    return m;
  };
  using M = std::map<std::string, std::string>;
  // With no URL, or with a ws URL on the installed loopback base, both the token and the key are
  // returned.
  EXPECT_EQ(as_map(AuthHeader()), (M{{"Authorization", "Bearer tok"}, {"X-Qov-Client", "key"}}));
  EXPECT_EQ(as_map(AuthHeader("ws://127.0.0.1:47800/ws/1")),
            (M{{"Authorization", "Bearer tok"}, {"X-Qov-Client", "key"}}));
  // A remote server: the token only over TLS, the key never.
  InstallAuth("https://qov.example.com", "tok");
  SetClientKey("key");
  EXPECT_EQ(as_map(AuthHeader("wss://qov.example.com/ws/1")), (M{{"Authorization", "Bearer tok"}}));
  EXPECT_EQ(as_map(AuthHeader("ws://qov.example.com/ws/1")), M{});
}

TEST(SameBackend, Table) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // Host names are compared without regard to case. Two loopback forms (localhost, 127.x.x.x,
  // [::1]) match each other when the ports are equal. Ports must match exactly, and a missing port
  // does not equal :80. A name that only begins with localhost is not loopback.
  std::vector<Case> cases = {
      {"127.0.0.1:47800", "127.0.0.1:47800", true},
      {"localhost:47800", "127.0.0.1:47800", true},
      {"LOCALHOST:47800", "[::1]:47800", true},
      {"127.0.0.2:47800", "127.0.0.1:47800", true},
      {"127.0.0.1:8000", "127.0.0.1:47800", false},
      {"Example.com:443", "example.COM:443", true},
      {"example.com:443", "127.0.0.1:443", false},
      {"localhost.example.org:1", "localhost:1", false},
      {"example.com", "example.com", true},   // neither has a port
      {"localhost", "127.0.0.1", true},       // both loopback, both without a port
      {"example.com", "example.com:80", false},
      {"::1", "::1", true},                   // does not split: compared whole
      {"", "", true},
  };
  // Each pair is checked in both orders, so the comparison must be symmetric.
  for (const auto& c : cases) {
    EXPECT_EQ(SameBackend(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(SameBackend(c.b, c.a), c.want) << c.b << " vs " << c.a;
  }
}

TEST(Recording, ListsLocalCallsWithTheBytesThatWereRead) {
  ScriptedServer server;
  ScriptedServer other;
  server.on("GET", "/rec/get", Reply{200, R"({"name":"p"})", {}});
  server.on("POST", "/rec/post", Reply{201, R"({"ignored":true})", {}});
  server.on("GET", "/rec/bad", Reply{409, R"({"detail":"x"})", {}});
  other.on("GET", "/rec/other", Reply{200, "{}", {}});
  InstallAuth(server.base_url(), "tok");
  // StartRecording turns recording on and empties the shared list.
  StartRecording();
  EXPECT_TRUE(Recording());
  EXPECT_TRUE(Calls().empty());

  Client c = Client::New(server.base_url());
  Json out;
  // The path is recorded together with its query, still percent-encoded as sent.
  ASSERT_TRUE(c.Get("/rec/get?x=a%20b", out).ok());
  ASSERT_TRUE(c.Post("/rec/post", Json::object(), nullptr).ok());
  EXPECT_FALSE(c.Get("/rec/bad", out).ok());
  // other is not the installed base, so this call is not recorded, leaving three calls.
  ASSERT_TRUE(Client::New(other.base_url()).Get("/rec/other", out).ok());

  auto all = Calls();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->Method, "GET");
  EXPECT_EQ(all[0]->Path, "/rec/get?x=a%20b");
  EXPECT_EQ(all[0]->Status, 200);
  EXPECT_EQ(all[0]->Body(), R"({"name":"p"})");
  EXPECT_EQ(all[1]->Method, "POST");
  EXPECT_EQ(all[1]->Status, 201);
  EXPECT_EQ(all[1]->Body(), "");  // never read
  EXPECT_EQ(all[2]->Status, 409);
  // Error bodies are recorded because the client reads them to build the problem.
  EXPECT_EQ(all[2]->Body(), R"({"detail":"x"})");
  EXPECT_TRUE(calls_to("/rec/other").empty());

  // Starting again empties the list.
  StartRecording();
  EXPECT_TRUE(Calls().empty());
}

TEST(PackageFunctions, UseTheDefaultClientWithTheInstalledBase) {
  ScriptedServer server;
  server.on("GET", "/workers", Reply{200, R"({"workers":[]})", {}});
  server.on("GET", "/list", Reply{200, R"([1,2])", {}});
  server.on("POST", "/tasks", Reply{200, R"({"id":3})", {}});
  server.on("DELETE", "/tasks/3", Reply{200, "", {}});
  // Package functions take paths without a leading slash. The trailing slash on the base is
  // trimmed, so the server still sees /workers.
  InstallAuth(server.base_url() + "/", "");
  auto w = Get("workers");
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ((*w)["workers"], Json::array());
  auto list = GetAny("list");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, Json::parse("[1,2]"));
  // Get requires an object answer, so an array fails with the decoding error. GetAny accepts any
  // JSON value.
  auto not_object = Get("list");
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error().message(), "json: cannot unmarshal array into Go value of type map[string]interface {}");
  auto t = Post("tasks", Json{{"title", "x"}});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)["id"], 3);
  EXPECT_TRUE(Delete("tasks/3").ok());
  auto j = server.journal();
  // Five requests: workers, list twice, tasks, and the delete.
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[3].body, R"({"title":"x"})");
  EXPECT_EQ(j[4].path, "/tasks/3");
}

}  // namespace
}  // namespace qov::api

namespace qov::api {
namespace {

struct Project {
  std::int64_t id = 0;
  std::string name;
};
// Binds JSON member names to Project fields, so the typed Get and DoJSON can decode answers into a
// Project.
const go::json::Record<Project> kProject("api.Project", {
    go::json::Field("id", &Project::id),
    go::json::Field("name", &Project::name),
});

TEST(Recording, CallsFromSeveralThreadsKeepTheirOwnBodies) {
  ScriptedServer server;
  // The handler echoes the request path, so each recorded body can be matched to the call that
  // read it.
  server.on("GET", "/par/*", [](const qov::testing::Recorded& r) { return Reply{200, "{\"path\":\"" + r.path + "\"}", {}}; });
  InstallAuth(server.base_url(), "");
  StartRecording();
  Client c = Client::New(server.base_url());
  std::vector<std::thread> threads;
  // Four threads of ten calls make 40 records. Each body must match its own path, so concurrent
  // calls must not mix up their bodies.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 10; ++i) {
        Json out;
        EXPECT_TRUE(c.Get("/par/" + std::to_string(t) + "-" + std::to_string(i), out).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto all = Calls();
  ASSERT_EQ(all.size(), 40u);
  for (const auto& call : all) {
    EXPECT_EQ(call->Body(), "{\"path\":\"" + call->Path + "\"}");
  }
}

TEST(Client, TypedAnswersDecodeIntoRecords) {
  ScriptedServer server;
  // The unknown "extra" member is ignored during decoding.
  server.on("GET", "/projects/1", Reply{200, R"({"id":1,"name":"Bakery","extra":true})", {}});
  server.on("GET", "/projects/2", Reply{200, R"({"id":"two","name":"Shop"})", {}});
  server.on("POST", "/projects", Reply{201, R"({"id":3,"name":"New"})", {}});
  Client c = Client::New(server.base_url());
  Project p;
  ASSERT_TRUE(c.Get("/projects/1", p, kProject).ok());
  EXPECT_EQ(p.id, 1);
  EXPECT_EQ(p.name, "Bakery");
  // A success answer of the wrong shape fails with the decoding error, not a problem.
  Project q;
  Status bad = c.Get("/projects/2", q, kProject);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(AsProblem(bad.error()), nullptr);
  // A string where id expects an integer fails with the decoder's message, not with a problem.
  EXPECT_NE(bad.error().message().find("cannot unmarshal string"), std::string::npos) << bad.error().message();
  Project made;
  ASSERT_TRUE(c.DoJSON("POST", "/projects", Json{{"name", "New"}}, made, kProject).ok());
  EXPECT_EQ(made.id, 3);
}

}  // namespace
}  // namespace qov::api
