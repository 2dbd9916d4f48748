// What a stranger on this computer can make the HTTP server hold: heads, bodies, connections and WebSocket queues.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "host/app.h"
#include "host/http_server.h"
#include "tests/support/host_harness.h"
#include "tests/support/http_probe.h"
#include "tests/support/manual_clock.h"

namespace {


// A plain TCP connection to 127.0.0.1, with reads that give up after `timeout_s`.
class Raw {
 public:
  explicit Raw(int port, int timeout_s = 10) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { ::close(fd_); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool connected() const { return connected_; }
  // Sends what it can; a peer that closed ends the sending quietly.
  void send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Reads until the server closes the connection or the time-out passes.
  struct Got {
    std::string data;
    bool closed = false;  // the server ended the connection (not our time-out)
  };
  Got read_to_end() {
    Got g;
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        g.data.append(buf, static_cast<size_t>(n));
        continue;
      }
      g.closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      return g;
    }
  }
  // Reads until `marker` has arrived (or the connection ends).
  std::string read_until(const std::string& marker) {
    std::string got;
    char buf[4096];
    while (got.find(marker) == std::string::npos) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

int status_of(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

host::http::Handlers echo_handlers() {
  host::http::Handlers h;
  h.http = [](const host::http::Request& r) {
    return host::http::Response{200, qov::Json{{"path", r.path}, {"size", r.body.size()}}.dump(), {}};
  };
  return h;
}

TEST(HttpLimits, MalformedAndOversizedRequestsAreAnsweredThenClosed) {
  host::http::Server server(echo_handlers());
  int port = server.listen("127.0.0.1", 0);
  server.start();
  auto headers_of = [](size_t count, size_t value_size) {
    std::string h;
    for (size_t i = 0; i < count; ++i) h += "X-H" + std::to_string(i) + ": " + std::string(value_size, 'v') + "\r\n";
    return h;
  };
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"64 KB of headers", "GET / HTTP/1.1\r\n" + host + headers_of(64, 1024) + "\r\n", 431},
      {"1 MB of headers", "GET / HTTP/1.1\r\n" + host + headers_of(1024, 1024) + "\r\n", 431},
      {"5,000 headers", "GET / HTTP/1.1\r\n" + host + headers_of(5000, 1) + "\r\n", 431},
      {"150 small headers", "GET / HTTP/1.1\r\n" + host + headers_of(150, 1) + "\r\n", 431},
      {"one 64 KB header before Host",
       "GET /health HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'v') + "\r\n" + host + "\r\n", 431},
      {"one 20 KB header after Host", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20 * 1024, 'v') + "\r\n\r\n",
       431},
      {"a 100 KB URL", "GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"a 10 KB URL", "GET /" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", 414},
      {"a bad chunk size",
       "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400},
      {"Content-Length with Transfer-Encoding",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding with Content-Length",
       "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
      {"two equal Content-Lengths",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"two different Content-Lengths",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x", 400},
      {"a transfer coding other than chunked", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"two Host headers, the second foreign", "GET / HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", 400},
      {"two equal Host headers", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(port);
    ASSERT_TRUE(raw.connected());
    std::thread writer([&] { raw.send(c.request); });
    auto got = raw.read_to_end();
    writer.join();
    EXPECT_EQ(status_of(got.data), c.status) << got.data.substr(0, 200);
    EXPECT_TRUE(got.closed);
  }
  // A well-formed request on the same server still works, chunked too.
  Raw fine(port);
  fine.send("POST /ok HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
  auto got = fine.read_to_end();
  EXPECT_EQ(status_of(got.data), 200) << got.data;
  EXPECT_NE(got.data.find(R"({"path":"/ok","size":2})"), std::string::npos);
  server.stop();
}

TEST(HttpLimits, AHeadThatNeverCompletesIsClosed) {
  host::http::ServerOptions options;
  options.head_timeout = std::chrono::milliseconds(300);
  host::http::Server server(echo_handlers(), options);
  int port = server.listen("127.0.0.1", 0);
  server.start();
  Raw silent(port);
  Raw partial(port);
  partial.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");  // and nothing more
  for (Raw* r : {&silent, &partial}) {
    auto got = r->read_to_end();
    EXPECT_TRUE(got.closed);
  }
  // An idle keep-alive connection goes the same way after its answer.
  Raw kept(port);
  kept.send("GET /a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto got = kept.read_to_end();
  EXPECT_EQ(status_of(got.data), 200);
  EXPECT_TRUE(got.closed);
  server.stop();
}

TEST(HttpLimits, BeyondTheConnectionCapTheLongestWaitingGivesWay) {
  host::http::ServerOptions options;
  options.max_connections = 4;
  options.head_timeout = std::chrono::seconds(60);
  options.io_threads = 1;  // connections start waiting in the order they were accepted
  host::http::Server server(echo_handlers(), options);
  int port = server.listen("127.0.0.1", 0);
  server.start();
  EXPECT_EQ(server.connection_cap(), 4u);
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(std::make_unique<Raw>(port));
  // Every new connection still gets its answer...
  auto answer = qov::testing::http_request(port, "GET", "/health", {}, {}, 5000);
  EXPECT_EQ(answer.status, 200);
  // ...and the first idle ones were closed to make room for the later ones.
  for (int i = 0; i < 4; ++i) {
    auto got = idle[i]->read_to_end();
    EXPECT_TRUE(got.closed) << i;
    EXPECT_TRUE(got.data.empty()) << i;
  }
  idle.clear();
  server.stop();
}

TEST(HttpLimits, BodiesThatTrickleGiveWayAndTakeNoLongerThanAdmitted) {
  host::http::ServerOptions options;
  options.max_connections = 4;
  options.idle_timeout = std::chrono::seconds(600);
  options.io_threads = 1;
  host::http::Handlers h = echo_handlers();
  // Bodies to /slow may take as long as the server allows; the others have a moment.
  h.admit = [](const host::http::Request& head) {
    host::http::Admission a;
    a.body_limit = 8000;
    if (head.path != "/slow") a.body_timeout = std::chrono::milliseconds(300);
    return a;
  };
  host::http::Server server(h, options);
  int port = server.listen("127.0.0.1", 0);
  server.start();
  const std::string head = "Content-Length: 8000\r\nHost: 127.0.0.1\r\n\r\n{";
  // More connections than the cap, each with a head and the first byte of its body.
  std::vector<std::unique_ptr<Raw>> trickling;
  for (int i = 0; i < 12; ++i) {
    trickling.push_back(std::make_unique<Raw>(port, 30));
    trickling.back()->send("POST /slow HTTP/1.1\r\n" + head);
  }
  // A new connection is still answered: the oldest waiting bodies gave way.
  auto answer = qov::testing::http_request(port, "GET", "/health", {}, {}, 10000);
  EXPECT_EQ(answer.status, 200);
  for (int i = 0; i < 4; ++i) {
    auto got = trickling[i]->read_to_end();
    EXPECT_TRUE(got.closed) << i;
    EXPECT_TRUE(got.data.empty()) << i;
  }
  trickling.clear();
  // A body with a time limit of its own is dropped when it passes, long before the server's idle time-out.
  Raw late(port, 30);
  late.send("POST /quick HTTP/1.1\r\n" + head);
  auto got = late.read_to_end();
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(got.data.empty()) << got.data;
  server.stop();
}

TEST(HttpLimits, BodiesShareOneBudgetAndExpectContinueIsAnswered) {
  host::http::ServerOptions options;
  options.body_budget = 1 << 20;
  host::http::Server server(echo_handlers(), options);
  int port = server.listen("127.0.0.1", 0);
  server.start();
  const std::string body(700 * 1024, 'x');
  auto head = [](size_t n, bool expect) {
    return "POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(n) + "\r\n" +
           (expect ? "Expect: 100-continue\r\n" : "") + "\r\n";
  };
  // The first upload is admitted (100 Continue) and holds its share while its body has not arrived.
  Raw first(port);
  first.send(head(body.size(), true));
  EXPECT_EQ(first.read_until("\r\n\r\n").rfind("HTTP/1.1 100 Continue\r\n", 0), 0u);
  // A second one that does not fit beside it is turned away before its body is read.
  {
    Raw second(port);
    second.send(head(body.size(), false));
    auto got = second.read_to_end();
    EXPECT_EQ(status_of(got.data), 503) << got.data;
    std::string lower = got.data;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(lower.find("retry-after: 1"), std::string::npos) << got.data;
  }
  first.send(body);
  std::string done = first.read_until("}");
  EXPECT_EQ(status_of(done), 200) << done;
  EXPECT_NE(done.find(R"("size":716800)"), std::string::npos);
  // Its share is given back with the answer.
  auto again = qov::testing::http_request(port, "POST", "/up", body);
  EXPECT_EQ(again.status, 200);
  server.stop();
}

// The host's own rules, applied to the head: a refused request never gets its body read.
class HostAdmission : public ::testing::Test {
 protected:
  HostAdmission() : port_(host_.listen()), key_(host_.key()) {}

  qov::testing::HostHarness host_{{.module_routes = false}};
  int port_ = 0;
  std::string key_;
};

TEST_F(HostAdmission, RefusalsComeBeforeTheBody) {
  struct Case {
    std::string name;
    std::string head;
    int status;
  };
  const std::string big = "Content-Length: 60000000\r\nContent-Type: application/json\r\n";
  const std::vector<Case> cases = {
      {"a large body for a route without a key", "POST /assistant/client-key HTTP/1.1\r\nHost: 127.0.0.1\r\n" + big,
       413},
      {"a large body for a poll", "POST /assistant/client-key/requests/r/poll HTTP/1.1\r\nHost: 127.0.0.1\r\n" + big,
       413},
      {"a keyed route without a key", "POST /app/api/launch HTTP/1.1\r\nHost: 127.0.0.1\r\n" + big, 401},
      {"a keyed route with a wrong key",
       "POST /app/api/launch HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Qov-Client: nope\r\n" + big, 401},
      {"no such route", "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" + big, 404},
      {"a foreign Host", "POST /assistant/client-key HTTP/1.1\r\nHost: evil.example\r\n" + big, 403},
      {"a foreign Origin",
       "POST /assistant/client-key HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n" + big, 403},
      {"a keyed route's body beyond what it declares",
       "POST /app/api/launch HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Qov-Client: " + key_ + "\r\n" + big, 413},
      {"a chunked body beyond the keyless limit",
       "POST /assistant/client-key HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n4000\r\n" +
           std::string(0x4000, ' ') + "\r\n",
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(port_);
    // Only the head (and at most a first piece): an answer can come only from the head.
    raw.send(c.head.find("chunked") != std::string::npos ? c.head : c.head + "\r\n");
    auto got = raw.read_to_end();
    EXPECT_EQ(status_of(got.data), c.status) << got.data.substr(0, 300);
    EXPECT_TRUE(got.closed);
  }
}

TEST_F(HostAdmission, KeylessBodiesHaveAFewSecondsAndKeyedOnesTheirRoutesLimit) {
  auto head = [](const std::string& method, const std::string& target, const std::string& key = {}) {
    return qov::testing::request(method, target, key.empty() ? std::map<std::string, std::string>{}
                                                             : std::map<std::string, std::string>{{"x-qov-client", key}});
  };
  host::http::Admission keyless = host_.app().admit(head("POST", "/assistant/client-key"));
  ASSERT_FALSE(keyless.refusal);
  EXPECT_EQ(keyless.body_limit, host::kKeylessBodyLimit);
  EXPECT_EQ(keyless.body_timeout, host::kKeylessBodyTimeout);
  host::http::Admission keyed = host_.app().admit(head("POST", "/app/api/launch", key_));
  ASSERT_FALSE(keyed.refusal);
  EXPECT_EQ(keyed.body_limit, sdk::kDefaultBodyLimit);
  EXPECT_EQ(keyed.body_timeout.count(), 0);  // the server's own limit
}

TEST_F(HostAdmission, AdmittedRequestsStillWork) {
  // A small keyless body, and a keyed one larger than a keyless route may take.
  auto pending = qov::testing::http_request(port_, "POST", "/assistant/client-key", R"({"name":"other"})",
                                            {{"content-type", "application/json"}});
  EXPECT_EQ(pending.status, 202) << pending.body;
  std::string padded = qov::Json{{"pad", std::string(100 * 1024, 'p')}}.dump();
  auto launch = qov::testing::http_request(port_, "POST", "/app/api/launch", padded,
                                           {{"content-type", "application/json"}, {"x-qov-client", key_}});
  EXPECT_EQ(launch.status, 200) << launch.body;
  // The same large body on a keyless route is refused.
  auto refused = qov::testing::http_request(port_, "POST", "/assistant/client-key", padded,
                                            {{"content-type", "application/json"}});
  EXPECT_EQ(refused.status, 413);
}

TEST(WebSocketLimits, AClientThatStopsReadingIsDropped) {
  host::http::ServerOptions options;
  options.ws_queue_limit = 256 * 1024;
  host::http::Handlers h;
  const std::string reply(64 * 1024, 'r');
  std::atomic<int> closed{0};
  h.upgrade = [&](const host::http::Request&) -> host::http::UpgradeResult {
    host::http::WebSocketHandlers w;
    // Every message gets a large answer; the client below never reads them.
    w.on_message = [&](const std::shared_ptr<host::http::WebSocket>& ws, const std::string&) { ws->send_text(reply); };
    w.on_close = [&](const std::shared_ptr<host::http::WebSocket>&) { ++closed; };
    return w;
  };
  host::http::Server server(h, options);
  int port = server.listen("127.0.0.1", 0);
  server.start();

  const int sent = 2000;  // 125 MB of answers asked for: far beyond what socket buffers hold
  qov::testing::WsProbe ws(port, "/feed", {}, 60000);
  try {
    for (int i = 0; i < sent; ++i) ws.send("{\"type\":\"ping\"}");
  } catch (const std::exception&) {
    // The server may already have ended the connection.
  }
  // Only now does the client read: what was sent before the drop, then the end.
  int received = 0;
  while (ws.read()) ++received;
  EXPECT_LT(received, sent);
  if (ws.close_code()) {
    EXPECT_EQ(*ws.close_code(), 1008);
  }
  qov::testing::eventually([&] { return closed.load() != 0; });
  EXPECT_EQ(closed.load(), 1);
  server.stop();
}

}  // namespace
