/*
 * Exercises the host's publish/subscribe hub and the WebSocket and HTTP endpoints in front of it.
 * In the Hub tests, a subscriber is a pair of callbacks: one receives each event as compact JSON
 * text and the other receives a close code. Run channels keep their past events and replay them to
 * a subscriber that arrives later, while project channels deliver only what is published while
 * someone listens. The WebSocketEndpoints fixture starts a real server through a harness and
 * connects probes, and a probe is subscribed only after its upgrade, so tests wait on the
 * subscriber count before publishing. The last test builds a bare server with one worker to show
 * that a quick handler still answers while that worker is blocked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/app.h"
#include "host/hub.h"
#include "tests/support/host_harness.h"
#include "tests/support/http_probe.h"
#include "tests/support/manual_clock.h"

namespace {

using host::Hub;
using qov::testing::WsProbe;

TEST(Hub, PublishesToSubscribersAndKeepsRunEvents) {
  Hub hub;
  std::vector<std::string> got;
  std::vector<int> closes;
  // The callbacks capture got and closes by reference, so both must outlive every publish. The
  // same subscriber is reused for two channels.
  Hub::Subscriber sub{[&](const std::string& t) { got.push_back(t); }, [&](uint16_t c) { closes.push_back(c); }};

  // Run channels keep events for a late subscriber; the project feed is live only.
  hub.publish(Hub::run_channel("r1"), {{"type", "text"}, {"text", "early"}});
  // Nobody is subscribed yet and project channels keep nothing, so this event is lost. That is why
  // got holds only the early run event once both subscriptions exist.
  hub.publish(Hub::project_channel("1"), {{"type", "agent_idle"}});
  hub.subscribe(Hub::run_channel("r1"), sub);
  // Only the feed's id is kept, because only the feed is unsubscribed below.
  uint64_t feed = hub.subscribe(Hub::project_channel("1"), sub);
  // The type member comes first in the text, ahead of the other members.
  EXPECT_EQ(got, (std::vector<std::string>{R"({"type":"text","text":"early"})"}));

  hub.publish(Hub::project_channel("1"), {{"type", "agent_activity"}, {"message", "ü"}});
  // The non-ASCII character comes out as raw UTF-8 rather than as an escape sequence.
  EXPECT_EQ(got.back(), R"({"type":"agent_activity","message":"ü"})");
  hub.unsubscribe(Hub::project_channel("1"), feed);
  hub.publish(Hub::project_channel("1"), {{"type", "agent_idle"}});
  // Two events: the replayed run event and the activity. The idle event sent after unsubscribe is
  // not delivered.
  EXPECT_EQ(got.size(), 2u);

  hub.publish(Hub::run_channel("r1"), {{"type", "run_finished"}});
  // finish sends close code 1000 to each current subscriber and drops it, so the count falls to
  // zero. The run's kept events remain for later subscribers.
  hub.finish(Hub::run_channel("r1"));
  EXPECT_EQ(closes, (std::vector<int>{1000}));
  EXPECT_EQ(hub.subscriber_count(Hub::run_channel("r1")), 0u);

  // After the end: the whole run, then the close.
  std::vector<std::string> late;
  int late_close = 0;
  // Subscribing after finish replays both kept events (text and run_finished) and then closes with
  // 1000 straight away.
  hub.subscribe(Hub::run_channel("r1"),
                {[&](const std::string& t) { late.push_back(t); }, [&](uint16_t c) { late_close = c; }});
  EXPECT_EQ(late.size(), 2u);
  EXPECT_EQ(late_close, 1000);

  // publish requires an object whose type member is a string. These three values break that rule
  // in turn: an array, an object without type, and a numeric type.
  for (const auto& bad : {qov::Json::array(), qov::Json{{"no", "type"}}, qov::Json{{"type", 3}}}) {
    EXPECT_THROW(hub.publish(Hub::run_channel("r1"), bad), std::invalid_argument) << bad.dump();
  }
}

TEST(Hub, KeepsABoundedNumberOfEvents) {
  Hub hub;
  // The limit is set per channel prefix, and "run/" covers run_channel("x"), as the bounded replay
  // below shows.
  hub.keep_events("run/", 3);
  for (int i = 0; i < 10; ++i) hub.publish(Hub::run_channel("x"), {{"type", "n"}, {"i", i}});
  std::vector<std::string> got;
  hub.subscribe(Hub::run_channel("x"), {[&](const std::string& t) { got.push_back(t); }, [](uint16_t) {}});
  ASSERT_EQ(got.size(), 3u);
  // With a limit of 3, only the newest events survive. Of i = 0 to 9, the replay holds 7, 8 and 9,
  // oldest first.
  EXPECT_EQ(got[0], R"({"type":"n","i":7})");
}

class WebSocketEndpoints : public ::testing::Test {
 protected:
  // Waits until the hub has `n` subscribers on `channel` (the subscription happens just after the upgrade).
  void wait_subscribed(const std::string& channel, size_t n = 1) {
    // eventually polls until the count reaches n. The assert after it also catches a count that
    // went past n.
    qov::testing::eventually([&] { return hub_.subscriber_count(channel) >= n; });
    ASSERT_EQ(hub_.subscriber_count(channel), n);
  }

  // Members are initialised in declaration order. The harness must come first because the hub and
  // app references, the listening port and the key are all taken from it.
  qov::testing::HostHarness host_{{.module_routes = false, .instance = "inst", .version = "0.0.1"}};
  Hub& hub_ = host_.hub();
  host::App& app_ = host_.app();
  int port_ = host_.listen();
  std::string key_ = host_.key();
};

TEST_F(WebSocketEndpoints, UpgradeChecksKeyHostAndOrigin) {
  struct Case {
    std::string path;
    std::map<std::string, std::string> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"/assistant/ws/r1", {}, 403},
      {"/assistant/ws/r1", {{"X-Qov-Client", "made-up"}}, 403},
      {"/assistant/ws/r1", {{"X-Qov-Client", key_}}, 101},
      {"/assistant/ws/r1", {{"X-Qov-Client", key_}, {"Origin", "http://localhost:5173"}}, 101},
      {"/assistant/ws/r1", {{"X-Qov-Client", key_}, {"Origin", "https://127.0.0.1"}}, 101},
      {"/assistant/ws/r1", {{"X-Qov-Client", key_}, {"Origin", "https://evil.example"}}, 403},
      {"/assistant/ws/r1", {{"X-Qov-Client", key_}, {"Origin", "null"}}, 403},
      {"/assistant/ws/r1", {{"X-Qov-Client", key_}, {"Origin", "http://localhost.evil.example"}}, 403},
      {"/assistant/ws/r1", {{"X-Qov-Client", key_}, {"Host", "evil.example"}}, 403},
      {"/ws/12", {{"X-Qov-Client", key_}}, 101},
      {"/assistant/pipelines/runs/p9/ws", {{"X-Qov-Client", key_}}, 101},
      {"/assistant/ws/", {{"X-Qov-Client", key_}}, 404},
      {"/elsewhere", {{"X-Qov-Client", key_}}, 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qov::testing::ws_upgrade_status(port_, c.path, c.headers), c.status)
        << c.path << " " << (c.headers.count("Origin") ? c.headers.at("Origin") : "");
  }
}

TEST_F(WebSocketEndpoints, RunStreamDeliversPublishedEventsThenCloses) {
  // Published before the probe connects, so run_started reaches the client only through the run
  // channel's replay.
  hub_.publish(Hub::run_channel("r7"), {{"type", "run_started"}});
  WsProbe ws(port_, "/assistant/ws/r7", {{"X-Qov-Client", key_}});
  wait_subscribed(Hub::run_channel("r7"));
  hub_.publish(Hub::run_channel("r7"), {{"type", "text"}, {"text", "hello"}});
  hub_.publish(Hub::run_channel("r7"), {{"type", "run_finished"}});
  // The close that finish sends ends the stream after the three events, and close_code then
  // reports 1000.
  hub_.finish(Hub::run_channel("r7"));
  auto got = ws.read_all();
  EXPECT_EQ(got, (std::vector<std::string>{R"({"type":"run_started"})", R"({"type":"text","text":"hello"})",
                                           R"({"type":"run_finished"})"}));
  EXPECT_EQ(ws.close_code(), 1000);
}

TEST_F(WebSocketEndpoints, PipelineStreamUsesItsOwnChannel) {
  // The id in the path is percent-decoded, so "p%201" subscribes to the pipeline channel of "p 1".
  WsProbe ws(port_, "/assistant/pipelines/runs/p%201/ws", {{"X-Qov-Client", key_}});
  wait_subscribed(Hub::pipeline_channel("p 1"));
  hub_.publish(Hub::pipeline_channel("p 1"), {{"type", "pipeline_finished"}});
  hub_.finish(Hub::pipeline_channel("p 1"));
  EXPECT_EQ(ws.read_all(), (std::vector<std::string>{R"({"type":"pipeline_finished"})"}));
  EXPECT_EQ(ws.close_code(), 1000);
}

TEST_F(WebSocketEndpoints, ProjectFeedHandsClientMessagesToTheListener) {
  WsProbe ws(port_, "/ws/5", {{"X-Qov-Client", key_}});
  wait_subscribed(Hub::project_channel("5"));

  // Without a task runner, a run_task is answered honestly.
  ws.send(R"({"task":"build it","type":"run_task"})");
  auto answer = qov::Json::parse(ws.read().value_or(""), nullptr, false);
  EXPECT_EQ(answer["type"], "error");
  EXPECT_EQ(answer["problem"]["kind"], "not_ready_yet");

  // A message that is not a JSON object is answered with an invalid_input problem.
  ws.send("[1,2]");
  EXPECT_EQ(qov::Json::parse(ws.read().value_or(""), nullptr, false)["problem"]["kind"], "invalid_input");

  std::vector<qov::Json> seen;
  // With a listener registered for the "project/" prefix, each client message reaches it along
  // with the full channel name. reply sends straight back to that client in place of the
  // not_ready_yet error.
  hub_.listen("project/", [&](const std::string& channel, const qov::Json& m, const auto& reply) {
    seen.push_back({{"channel", channel}, {"message", m}});
    reply({{"type", "agent_activity"}, {"message", "on it"}});
  });
  ws.send(R"({"task":"again","type":"run_task"})");
  EXPECT_EQ(ws.read().value_or(""), R"({"type":"agent_activity","message":"on it"})");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["channel"], "project/5");
  EXPECT_EQ(seen[0]["message"]["task"], "again");

  // A client that goes away is unsubscribed.
  ws.close();
  // The server notices the closed socket on its own thread, so the test polls before checking the
  // count.
  qov::testing::eventually([&] { return hub_.subscriber_count(Hub::project_channel("5")) == 0; });
  EXPECT_EQ(hub_.subscriber_count(Hub::project_channel("5")), 0u);
}

TEST_F(WebSocketEndpoints, HttpOverTheRealServer) {
  auto health = qov::testing::http_request(port_, "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.headers["content-type"], "application/json");
  EXPECT_EQ(health.json()["service"], "qov");
  auto refused = qov::testing::http_request(port_, "GET", "/app/api/hello");
  EXPECT_EQ(refused.status, 401);
  auto big = qov::testing::http_request(port_, "POST", "/assistant/client-key", std::string(100, ' ') + "{}");
  EXPECT_EQ(big.status, 422);
  // HEAD gives the same status as GET but sends no body.
  auto head = qov::testing::http_request(port_, "HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
}

}  // namespace

namespace {

TEST(HttpServer, QuickRequestsAreNotHeldUpByBusyWorkers) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> held{false};
  host::http::Handlers h;
  // The http handler runs on a worker. /slow parks that worker until release is set. held is
  // atomic because the test thread reads it without taking the mutex.
  h.http = [&](const host::http::Request& r) {
    if (r.path == "/slow") {
      std::unique_lock lock(mu);
      held = true;
      cv.wait(lock, [&] { return release; });
    }
    return host::http::Response{200, R"({"path":")" + r.path + R"("})", {}};
  };
  // quick is tried for each request. Returning nullopt hands the request on to the workers, which
  // is how /slow reaches the http handler.
  h.quick = [](const host::http::Request& r) -> std::optional<host::http::Response> {
    if (r.path != "/health") return std::nullopt;
    return host::http::Response{200, R"({"path":"/health"})", {}};
  };
  host::http::ServerOptions options;
  // A single worker, so that the slow request occupies the whole pool.
  options.worker_threads = 1;
  host::http::Server server(h, options);
  // Port 0 asks the system for a free port, and listen returns the port it chose.
  int port = server.listen("127.0.0.1", 0);
  server.start();

  std::thread slow([&] { EXPECT_EQ(qov::testing::http_request(port, "GET", "/slow").status, 200); });
  ASSERT_TRUE(qov::testing::eventually([&] { return held.load(); }));  // the only worker is now taken
  // Answered while the worker is still held: through a worker it would never come.
  EXPECT_EQ(qov::testing::http_request(port, "GET", "/health").body, R"({"path":"/health"})");
  {
    // release is set under the mutex so that the waiting predicate cannot miss it. The notify
    // comes after the lock is released.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // The join comes before stop so that the slow request can still finish with status 200.
  slow.join();
  server.stop();
}

}  // namespace
