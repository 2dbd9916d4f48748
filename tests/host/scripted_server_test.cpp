/*
 * Exercises the scripted test server. It answers with canned replies or handler replies per method
 * and path, and returns 404 for anything unscripted. It keeps a journal of every request, refused
 * ones and WebSocket upgrades included. WebSocket scripts send their messages, may first wait for
 * client messages, and end with a given close code, with no code, or with a dropped connection.
 * Each test starts its own ScriptedServer and reaches it over loopback through the http_request
 * and WsProbe helpers.
 */
#include "tests/support/scripted_server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/http_probe.h"

namespace {

using qov::testing::http_request;
using qov::testing::Reply;
using qov::testing::ScriptedServer;
using qov::testing::WsProbe;
using qov::testing::WsScript;

TEST(ScriptedServer, AnswersCannedRepliesAndJournalsRequests) {
  ScriptedServer s;
  EXPECT_EQ(s.base_url(), "http://127.0.0.1:" + std::to_string(s.port()));
  // The reply's extra header is sent alongside the default JSON content type. Header names are
  // read back lowercased.
  s.on("POST", "/assistant/turns", Reply{202, R"({"run_id":"r1"})", {{"X-Extra", "yes"}}});
  auto a = http_request(s.port(), "POST", "/assistant/turns?x=1&y=2", R"({"prompt":"hi"})",
                        {{"X-Qov-Client", "k1"}, {"Authorization", "Bearer t"}});
  EXPECT_EQ(a.status, 202);
  EXPECT_EQ(a.body, R"({"run_id":"r1"})");
  EXPECT_EQ(a.headers["content-type"], "application/json");
  EXPECT_EQ(a.headers["x-extra"], "yes");

  // The journal keeps the query apart from the path and stores header names lowercased, whatever
  // case the client sent.
  auto journal = s.journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].method, "POST");
  EXPECT_EQ(journal[0].path, "/assistant/turns");
  EXPECT_EQ(journal[0].query, "x=1&y=2");
  EXPECT_EQ(journal[0].body, R"({"prompt":"hi"})");
  EXPECT_EQ(journal[0].headers["x-qov-client"], "k1");
  EXPECT_EQ(journal[0].headers["authorization"], "Bearer t");
}

TEST(ScriptedServer, UnscriptedPathsAnswerNotFound) {
  ScriptedServer s;
  // Only GET on the exact path is scripted, so another method, another path, or a deeper path all
  // get the default 404 body.
  s.on("GET", "/health", Reply{200, "{}", {}});
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/nope"}, {"POST", "/health"}, {"GET", "/health/x"}}) {
    auto a = http_request(s.port(), method, path);
    EXPECT_EQ(a.status, 404) << method << " " << path;
    EXPECT_EQ(a.body, R"({"detail":"Not Found"})");
  }
  EXPECT_EQ(s.journal().size(), 3u);  // refused requests are journalled too
}

// Precedence under test: an exact path beats any "*" prefix, and a longer prefix beats a shorter
// one. The query string is ignored for matching, a "*" method matches any method, and registering
// the same method and path again replaces the earlier reply.
TEST(ScriptedServer, MatchesExactThenLongestPrefixAndLaterRegistrationWins) {
  ScriptedServer s;
  s.on("GET", "/projects/*", Reply{200, "prefix", {}});
  s.on("GET", "/projects/7/*", Reply{200, "longer", {}});
  s.on("GET", "/projects/7/files", Reply{200, "exact", {}});
  s.on("*", "/any", Reply{200, "any method", {}});
  s.on("GET", "/again", Reply{200, "first", {}});
  s.on("GET", "/again", Reply{200, "second", {}});
  struct Case {
    std::string method, target, body;
  };
  for (const auto& c : std::vector<Case>{{"GET", "/projects/1", "prefix"},
                                         {"GET", "/projects/7/x", "longer"},
                                         {"GET", "/projects/7/files?deep=1", "exact"},
                                         {"DELETE", "/any", "any method"},
                                         {"GET", "/again", "second"}}) {
    EXPECT_EQ(http_request(s.port(), c.method, c.target).body, c.body) << c.target;
  }
}

TEST(ScriptedServer, HandlerSeesTheRequest) {
  ScriptedServer s;
  // The handler receives the recorded request, so it can echo body and headers. Its own
  // Content-Type replaces the default.
  s.on("POST", "/echo", [](const qov::testing::Recorded& r) {
    return Reply{201, qov::Json{{"body", r.body}, {"key", r.headers.at("x-qov-client")}}.dump(),
                 {{"Content-Type", "text/plain"}}};
  });
  // The body "null" reaches the handler as the four-character text, and the reply shows it as a
  // JSON string rather than JSON null.
  auto a = http_request(s.port(), "POST", "/echo", "null", {{"X-Qov-Client", "abc"}});
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.headers["content-type"], "text/plain");
  EXPECT_EQ(a.json(), (qov::Json{{"body", "null"}, {"key", "abc"}}));
}

TEST(ScriptedServer, WebSocketScriptsEndAsScripted) {
  ScriptedServer s;
  // A script with no close code closes without a status, which the probe reports as 1005 per the
  // WebSocket standard. A dropped script ends with no close frame at all, so the probe reports no
  // code.
  s.on_ws("/assistant/ws/normal", WsScript{{R"({"type":"text"})", R"({"type":"run_finished"})"}, 1000});
  s.on_ws("/assistant/ws/nocode", WsScript{{R"({"type":"a"})"}, std::nullopt});
  s.on_ws("/assistant/ws/error", WsScript{{}, 1011});
  WsScript drop;
  drop.messages = {R"({"type":"x"})"};
  drop.drop = true;
  s.on_ws("/assistant/ws/drop", drop);

  struct Case {
    std::string path;
    size_t messages;
    std::optional<int> code;
  };
  for (const auto& c : std::vector<Case>{{"/assistant/ws/normal", 2, 1000},
                                         {"/assistant/ws/nocode", 1, 1005},
                                         {"/assistant/ws/error", 0, 1011},
                                         {"/assistant/ws/drop", 1, std::nullopt}}) {
    WsProbe ws(s.port(), c.path);
    auto got = ws.read_all();
    EXPECT_EQ(got.size(), c.messages) << c.path;
    EXPECT_EQ(ws.close_code(), c.code) << c.path;
  }
  auto journal = s.journal();
  // Each of the four upgrades is journalled like a plain request, with its upgrade header.
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal[0].path, "/assistant/ws/normal");
  EXPECT_EQ(journal[0].headers["upgrade"], "websocket");
}

TEST(ScriptedServer, WebSocketWaitsForClientMessagesAndRecordsThem) {
  ScriptedServer s;
  WsScript feed;
  feed.messages = {R"({"type":"agent_activity","message":"working"})", R"({"type":"task_complete"})"};
  // The feed waits until the client has sent one message. The test's minimum of 40 ms for two
  // messages means a 20 ms gap comes before each message.
  feed.await_messages = 1;
  feed.gap = std::chrono::milliseconds(20);
  s.on_ws("/ws/*", feed);
  WsProbe ws(s.port(), "/ws/42", {{"X-Qov-Client", "k"}});
  // The clock starts before the message that releases the feed, so a slow scheduler cannot shorten the gaps seen.
  auto start = std::chrono::steady_clock::now();
  ws.send(R"({"task":"build it","type":"run_task"})");
  auto got = ws.read_all();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], R"({"type":"task_complete"})");
  EXPECT_EQ(s.ws_received("/ws/42"), (std::vector<std::string>{R"({"task":"build it","type":"run_task"})"}));
  EXPECT_EQ(s.journal().at(0).headers["x-qov-client"], "k");
}

TEST(ScriptedServer, UnscriptedWebSocketIsRefusedAndStopEndsServing) {
  ScriptedServer s;
  EXPECT_EQ(qov::testing::ws_upgrade_status(s.port(), "/assistant/ws/none"), 404);
  int port = s.port();
  // After stop the listener is gone, so a new request on the same port cannot connect and throws.
  s.stop();
  EXPECT_THROW(http_request(port, "GET", "/health"), std::exception);
}

}  // namespace
