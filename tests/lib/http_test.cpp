/*
 * Exercises the HTTP client's send, hooks, download and URL helpers against RawServer. RawServer
 * is a loopback server that reads each request and then runs a test-supplied action, which writes
 * exact bytes, cuts the connection, resets it or stays silent. RawServer accepts one connection at
 * a time on its own thread and records each parsed request under a mutex before running the action
 * and closing the socket. Tests can therefore compare what send returned with what the server
 * actually saw. Failure tests check that transport errors carry a TransportFailure kind and status
 * errors a StatusFailure.
 */
#include "lib/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/slow_source.h"
#include "tests/support/temp_dir.h"

namespace qov::http {
namespace {

using namespace std::chrono_literals;

// A loopback server at the socket level, so that tests can answer with exact bytes, cut a connection short,
// reset it or keep silent.
struct RawRequest {
  // Head keeps the CRLF after the last header but not the blank line, so every header line, the
  // last included, is followed by "\r\n".
  std::string head;  // request line and headers
  std::string body;
  std::string line() const { return head.substr(0, head.find("\r\n")); }
  // Requiring "\r\n" on both sides means the whole line must match. The request line can never
  // match, because no CRLF comes before it.
  bool has_header_line(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
  // Lowercases the whole head and looks for "\r\n" + name + ":". The argument must therefore
  // already be lower case.
  bool has_header_name(const std::string& lower_name) const {
    std::string lower = head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\n" + lower_name + ":") != std::string::npos;
  }
};

class RawServer {
 public:
  using Action = std::function<void(int fd, const RawRequest&)>;

  explicit RawServer(Action action) : action_(std::move(action)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The accept thread starts only after port_ is set, so url() is usable as soon as the
    // constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down and closing the listening socket makes a blocked accept fail, so serve returns
  // and the join can finish. stopping_ ends the loop if accept had just returned a connection.
  ~RawServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& target = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }
  // Returns a copy taken under the lock, because serve appends from the server thread.
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // MSG_NOSIGNAL keeps a departed peer from raising SIGPIPE. Any error or zero return ends the
  // write quietly.
  static void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Builds a fixed answer whose Content-Length matches the body and which tells the client to
  // close. Extra header lines go after Connection, before the blank line.
  static Action reply(int status, std::string body, std::vector<std::string> extra = {}) {
    return [=](int fd, const RawRequest&) {
      std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n";
      for (const auto& h : extra) out += h + "\r\n";
      out += "\r\n" + body;
      write_all(fd, out);
    };
  }

 private:
  // A connection whose head cannot be read, for example because the peer closed before the blank
  // line, is neither recorded nor answered. The action runs outside the lock, so a sleeping action
  // does not block requests().
  void serve() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      RawRequest req;
      if (read_request(c, req)) {
        {
          std::lock_guard lock(mu_);
          requests_.push_back(req);
        }
        action_(c, req);
      }
      ::close(c);
    }
  }
  // Reads until the header terminator, then reads until Content-Length bytes of body are in or the
  // peer stops sending. For example, "\r\n\r\n" at index 40 gives head = data[0,42) and a body
  // starting at 44.
  static bool read_request(int fd, RawRequest& req) {
    std::string data;
    char buf[4096];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    req.head = data.substr(0, end + 2);
    std::string rest = data.substr(end + 4);
    size_t length = 0;
    std::string lower = req.head;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\ncontent-length:");
    // 17 is the length of "\r\ncontent-length:". stoul skips the space after the colon and stops
    // at the CR after the digits.
    if (at != std::string::npos) length = std::stoul(lower.substr(at + 17));
    while (rest.size() < length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      rest.append(buf, static_cast<size_t>(n));
    }
    req.body = rest;
    return true;
  }

  Action action_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the server thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<RawRequest> requests_;
};

// A nullopt body means no body at all, which send treats differently from an empty string.
Request make(std::string method, std::string url, std::optional<std::string> body = std::nullopt,
             std::chrono::milliseconds timeout = 60s) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = timeout;
  return r;
}

// A port on loopback that nothing listens on.
int closed_port() {
  // Binds port 0 without listening, reads the chosen port, then closes the socket, so a later
  // connection to that port meets no listener.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

TEST(HttpSend, RequestShapesReachTheServerAsGiven) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string want_line;
    std::string want_body;
    bool want_zero_length;
  };
  // POST without a body, and POST with an empty body, must both send "Content-Length: 0". A "null"
  // body on GET, and bodies on DELETE, arrive exactly as given.
  std::vector<Case> cases = {
      {"GET", std::nullopt, "GET /p?q=1 HTTP/1.1", "", false},
      {"GET", "null", "GET /p?q=1 HTTP/1.1", "null", false},
      {"DELETE", "{\"a\":1}", "DELETE /p?q=1 HTTP/1.1", "{\"a\":1}", false},
      {"DELETE", std::nullopt, "DELETE /p?q=1 HTTP/1.1", "", false},
      {"POST", std::nullopt, "POST /p?q=1 HTTP/1.1", "", true},
      {"POST", "", "POST /p?q=1 HTTP/1.1", "", true},
      {"PUT", "[1,2]", "PUT /p?q=1 HTTP/1.1", "[1,2]", false},
      {"PATCH", "x", "PATCH /p?q=1 HTTP/1.1", "x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body.value_or("<none>"));
    // A fresh server per case means requests() holds only this case's request.
    RawServer server(RawServer::reply(200, "ok"));
    Request req;
    req.method = c.method;
    req.url = server.url("/p?q=1");
    req.body = c.body;
    req.headers = {{"X-Trace", "abc"}, {"Accept", "application/json"}};
    auto res = send(req);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "ok");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].line(), c.want_line);
    EXPECT_EQ(seen[0].body, c.want_body);
    EXPECT_TRUE(seen[0].has_header_line("X-Trace: abc"));
    EXPECT_TRUE(seen[0].has_header_line("Accept: application/json"));
    // No form label on a body the caller did not label, and no 100-continue dance.
    EXPECT_FALSE(seen[0].has_header_name("content-type"));
    EXPECT_FALSE(seen[0].has_header_name("expect"));
    if (c.want_zero_length) {
      EXPECT_TRUE(seen[0].has_header_line("Content-Length: 0"));
    }
  }
}

TEST(HttpSend, CallerContentTypeAndEmptyHeaderValuesAreSent) {
  RawServer server(RawServer::reply(201, ""));
  Request req;
  req.method = "POST";
  req.url = server.url("/x");
  req.body = "null";
  req.headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}};
  auto res = send(req);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 201);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].has_header_line("Content-Type: application/json"));
  // Matching "X-Empty:" between CRLFs proves the header went out with nothing after the colon.
  EXPECT_TRUE(seen[0].has_header_line("X-Empty:"));
}

TEST(HttpSend, AnswerHeadersAreCaseInsensitiveAndErrorStatusesAreAnswers) {
  RawServer server(RawServer::reply(503, "{\"problem\":1}", {"X-Request-Id: r-7", "Content-Type: application/json"}));
  auto res = send(make("GET", server.url()));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 503);
  // Lookups find the header whatever its case, and a missing header reads as the empty string.
  EXPECT_EQ(res->header("x-request-id"), "r-7");
  EXPECT_EQ(res->header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(res->header("missing"), "");
  EXPECT_EQ(res->body, "{\"problem\":1}");
}

TEST(HttpSend, RedirectsAreNotFollowed) {
  RawServer target(RawServer::reply(200, "elsewhere"));
  RawServer server(RawServer::reply(302, "", {"Location: " + target.url("/next")}));
  Request req = make("GET", server.url());
  req.headers = {{"Authorization", "Bearer t"}};
  auto res = send(req);
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->header("location"), target.url("/next"));
  // The 302 comes back as the answer, and the target server records nothing, so the Authorization
  // header never reaches a second host.
  EXPECT_TRUE(target.requests().empty());
}

TEST(HttpSend, FailuresBeforeAnAnswerCarryTheirKind) {
  struct Case {
    std::string name;
    RawServer::Action action;
    FailureKind want;
    std::string want_text;
  };
  // Each action fails the connection after the request was read. Doing nothing closes without an
  // answer, giving EOF. A Content-Length of 100 followed by 11 bytes ends mid-body, giving
  // "unexpected EOF". Sleeping 1500 ms outlasts the 400 ms time-out.
  std::vector<Case> cases = {
      {"closed without answer", [](int, const RawRequest&) {}, FailureKind::end_of_stream, "EOF"},
      {"reset",
       [](int fd, const RawRequest&) {
         // Linger on with a zero time makes the close in serve send a reset instead of an orderly
         // end.
         linger l{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
       },
       FailureKind::reset, "connection reset"},
      {"body cut short",
       [](int fd, const RawRequest&) {
         RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
       },
       FailureKind::end_of_stream, "unexpected EOF"},
      {"too slow", [](int, const RawRequest&) { std::this_thread::sleep_for(1500ms); }, FailureKind::timeout,
       "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server(c.action);
    // Only the slow server meets the short time-out; the other failures get room to happen on a loaded machine.
    auto res = send(make("POST", server.url("/run"), "{}", c.want == FailureKind::timeout ? 400ms : 60s));
    ASSERT_FALSE(res.ok());
    const auto* failure = res.error().find<TransportFailure>();
    ASSERT_NE(failure, nullptr) << res.error().message();
    EXPECT_EQ(failure->kind, c.want) << res.error().message();
    EXPECT_NE(res.error().message().find(c.want_text), std::string::npos) << res.error().message();
    EXPECT_EQ(res.error().message().rfind("Post \"" + server.url("/run") + "\": ", 0), 0u) << res.error().message();
  }
}

// The idle time-out bounds each wait on the connection, not the whole call: a steady source that takes longer than it
// is read whole; one that stalls is given up.
TEST(HttpSend, SlowIdleTimeOutBoundsEachWaitNotTheTransfer) {
  const std::string body(4000, 'v');
  // By its note the source takes about 4 s in all, twice the 2 s idle time-out set below. The read
  // can only succeed if that time-out bounds each wait rather than the whole transfer.
  qov::testing::SlowSource steady(body, 20, 200ms);  // 4 s in all
  // The test relies on a 0 ms total time-out placing no limit on the call, leaving only the idle
  // time-out to stop it.
  Request req = make("GET", steady.url("/video.mp4"), std::nullopt, 0ms);
  req.idle_timeout = 2s;
  auto got = send(req);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->body, body);

  qov::testing::SlowSource stalled(body, 20, 200ms, true);
  req.url = stalled.url("/video.mp4");
  auto cut = send(req);
  ASSERT_FALSE(cut.ok());
  const auto* failure = cut.error().find<TransportFailure>();
  ASSERT_NE(failure, nullptr) << cut.error().message();
  EXPECT_EQ(failure->kind, FailureKind::timeout);
  EXPECT_NE(cut.error().message().find("timeout: the answer stalled for 2s"), std::string::npos)
      << cut.error().message();
  EXPECT_EQ(stalled.answered(), 0);
}

TEST(HttpSend, RefusedConnection) {
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/health";
  auto res = send(make("GET", url, std::nullopt, 60s));
  ASSERT_FALSE(res.ok());
  const auto* failure = res.error().find<TransportFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, FailureKind::refused);
  EXPECT_NE(res.error().message().find("connection refused"), std::string::npos);
}

TEST(HttpSend, BadRequestsFailWithoutATransportPayload) {
  // A malformed URL, an unsupported scheme, an empty URL and a host-less URL all fail before any
  // connection, so no TransportFailure is attached.
  for (std::string url : {"not a url", "ftp://127.0.0.1/x", "", "http://"}) {
    SCOPED_TRACE(url);
    auto res = send(make("GET", url));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().find<TransportFailure>(), nullptr);
  }
  // The CR LF in the header value must be rejected before connecting. Otherwise the failure would
  // come from port 1 and would not read "invalid header".
  Request bad = make("GET", "http://127.0.0.1:1/");
  bad.headers = {{"X-Bad", "a\r\nInjected: 1"}};
  auto res = send(bad);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message().find("invalid header"), std::string::npos);
}

TEST(HttpSend, AnswerLargerThanTheLimitFails) {
  RawServer server(RawServer::reply(200, std::string(5000, 'x')));
  Request req = make("GET", server.url());
  // The answer is 5000 bytes against a 1000-byte limit, and the error names the limit.
  req.max_body = 1000;
  auto res = send(req);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message().find("larger than 1000 bytes"), std::string::npos);
}

TEST(HttpHooks, BeforeSendEditsAndAfterAnswerSeesTheResult) {
  RawServer server(RawServer::reply(200, "body"));
  // The transport is a process-wide instance, so each test removes its hook to keep other tests
  // free of it.
  auto& transport = Transport::instance();
  std::vector<std::string> seen;
  Hook hook;
  hook.before_send = [](Request& r) { r.set_header("X-Added", "yes"); };
  hook.after_answer = [&](const Request& r, Result<Response>& res) {
    seen.push_back(r.method + " " + *r.header("x-added") + " " +
                   (res.ok() ? std::to_string(res->status) : std::string("failed")));
  };
  auto id = transport.add_hook(hook);
  Request original = make("GET", server.url());
  // Hooks work on a copy: before_send adds X-Added to what goes on the wire, while original stays
  // without it.
  auto res = transport.send(original);
  ASSERT_TRUE(res.ok());
  EXPECT_FALSE(original.has_header("X-Added"));  // the caller's request is untouched
  // The plain transport runs no hook.
  ASSERT_TRUE(transport.send_direct(original).ok());
  transport.remove_hook(id);
  ASSERT_TRUE(transport.send(original).ok());

  // Only the first send ran hooks. send_direct skips them and the third send came after
  // remove_hook, so seen has one entry and only requests[0] carries X-Added.
  EXPECT_EQ(seen, std::vector<std::string>{"GET yes 200"});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].has_header_line("X-Added: yes"));
  EXPECT_FALSE(requests[1].has_header_name("x-added"));
  EXPECT_FALSE(requests[2].has_header_name("x-added"));
}

TEST(HttpHooks, AfterAnswerSeesFailuresAndObserverSeesReadBodiesOnce) {
  struct Tap : BodyObserver {
    std::string bytes;
    void on_read(std::string_view b) override { bytes.append(b); }
  };
  auto tap = std::make_shared<Tap>();
  int failures = 0;
  auto& transport = Transport::instance();
  Hook hook;
  hook.after_answer = [&](const Request&, Result<Response>& res) {
    if (res.ok()) {
      // The observer is attached in after_answer, before anyone reads the body.
      res->observer = tap;
    } else {
      ++failures;
    }
  };
  auto id = transport.add_hook(hook);
  RawServer server(RawServer::reply(200, "abc"));
  auto res = transport.send(make("GET", server.url()));
  // The refused connection still reaches after_answer as a failed result, so failures counts it
  // once.
  auto refused = transport.send(make("GET", "http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  transport.remove_hook(id);
  ASSERT_TRUE(res.ok());
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(tap->bytes, "");  // nothing read yet
  EXPECT_EQ(res->read_body(), "abc");
  // A second read_body gives the same bytes, but the observer was fed only once, so tap holds
  // "abc" rather than "abcabc".
  EXPECT_EQ(res->read_body(), "abc");
  EXPECT_EQ(tap->bytes, "abc");
}

class HttpDownload : public ::testing::Test {
 protected:
  // Counts the directory's entries, so tests can check that a download leaves exactly its file, or
  // nothing, behind.
  size_t entries() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  qov::testing::TempDir temp_{"qov-http"};
  // Declared after temp_, so the reference binds to a TempDir that already exists.
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(HttpDownload, StreamsTheBodyIntoTheFile) {
  std::string payload;
  for (int i = 0; i < 200000; ++i) payload += static_cast<char>('a' + i % 26);
  RawServer server(RawServer::reply(200, payload));
  auto path = dir_ / "archive.tar.gz";
  auto n = download(server.url("/a.tar.gz"), path, 60s);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(*n, payload.size());
  std::ifstream in(path, std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, payload);
  // Exactly one entry means no temporary or partial file stays beside the result.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(HttpDownload, FailuresLeaveNothingBehind) {
  auto path = dir_ / "archive.tar.gz";
  {
    RawServer server(RawServer::reply(404, "missing"));
    auto n = download(server.url("/a.tar.gz"), path, 60s);
    ASSERT_FALSE(n.ok());
    // A 404 fails the download with a StatusFailure carrying that code.
    ASSERT_NE(n.error().find<StatusFailure>(), nullptr);
    EXPECT_EQ(n.error().find<StatusFailure>()->status, 404);
  }
  {
    RawServer server(RawServer::reply(200, std::string(4096, 'z')));
    // The fourth argument caps the body at 1024 bytes, against a 4096-byte answer.
    auto n = download(server.url("/a.tar.gz"), path, 60s, 1024);
    ASSERT_FALSE(n.ok());
    EXPECT_NE(n.error().message().find("larger than 1024"), std::string::npos);
  }
  {
    RawServer server([](int fd, const RawRequest&) {
      RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
    });
    auto n = download(server.url("/a.tar.gz"), path, 60s);
    ASSERT_FALSE(n.ok());
    ASSERT_NE(n.error().find<TransportFailure>(), nullptr);
    EXPECT_EQ(n.error().find<TransportFailure>()->kind, FailureKind::end_of_stream);
  }
  // None of the three failures (status, size limit, short body) leaves any file in the directory.
  EXPECT_EQ(entries(), 0u);
}

// A file that cannot be written or created fails the download with the system's reason for it.
TEST_F(HttpDownload, WriteFailuresNameTheSystemsReason) {
  {
    // The parent folder does not exist, so creating the file fails, and the message must carry the
    // system's text for ENOENT.
    auto n = download("http://127.0.0.1:1/a.tar.gz", dir_ / "no-such-folder" / "a.tar.gz", 60s);
    ASSERT_FALSE(n.ok());
    EXPECT_NE(n.error().message().find(": no such file or directory"), std::string::npos) << n.error().message();
  }
  {
    RawServer server(RawServer::reply(200, std::string(200000, 'q')));
    // Files of this process may not grow past 16 KiB for a moment: the write fails with EFBIG, not a signal.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE return EFBIG instead of ending the process.
    // The old limit and handler are restored before any assertion can return early.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // A 16 KiB cap against a 200000-byte answer makes the write fail partway through.
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto n = download(server.url("/a.tar.gz"), dir_ / "a.tar.gz", 60s);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(n.ok());
    EXPECT_NE(n.error().message().find("could not write the answer: file too large"), std::string::npos)
        << n.error().message();
  }
  // Neither failure leaves a file behind, not even the partly written one.
  EXPECT_EQ(entries(), 0u);
}

TEST(HttpUrl, ParsesAuthorityAndTarget) {
  struct Case {
    std::string in;
    std::string scheme, host, port, host_port, target;
  };
  // Without a port, the port field is empty and host_port is just the host. IPv6 brackets are
  // stripped from host but kept in host_port. An empty path becomes "/", and the query stays
  // escaped.
  std::vector<Case> cases = {
      {"http://127.0.0.1:47800/assistant/turns", "http", "127.0.0.1", "47800", "127.0.0.1:47800", "/assistant/turns"},
      {"https://Example.com", "https", "Example.com", "", "Example.com", "/"},
      {"http://[::1]:8080/a?b=c%20d", "http", "::1", "8080", "[::1]:8080", "/a?b=c%20d"},
      {"ws://localhost:9/ws/3", "ws", "localhost", "9", "localhost:9", "/ws/3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parse_url(c.in);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->host_port, c.host_port);
    EXPECT_EQ(u->target, c.target);
  }
  // Without a scheme the text is not accepted, even when it has a host and port.
  EXPECT_FALSE(parse_url("127.0.0.1:47800").has_value());
  EXPECT_FALSE(parse_url("/just/a/path").has_value());
}

TEST(HttpUrl, LoopbackHosts) {
  // Any 127.x.y.z address counts, and names compare without case. ::1 is accepted bare, in
  // brackets, and as an IPv4-mapped address.
  for (std::string yes : {"localhost", "LocalHost", "127.0.0.1", "127.8.9.10", "::1", "[::1]", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_host(yes)) << yes;
  }
  for (std::string no : {"", "localhost.example.org", "128.0.0.1", "10.0.0.1", "::2", "example.com", "0.0.0.0",
                         "127.0.0.1.nip.io"}) {
    EXPECT_FALSE(is_loopback_host(no)) << no;
  }
}

}  // namespace
}  // namespace qov::http
