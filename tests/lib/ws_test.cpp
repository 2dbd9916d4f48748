/*
 * Tests the WebSocket client `Connection` against loopback servers that run on threads in the same
 * process. `WsServer` accepts connections on a background thread and gives each one its own
 * session thread, which plays the `Script`: refuse the upgrade, send messages, echo, linger, drop
 * the TCP link, or close with a chosen code. The server keeps the upgrade target and headers, the
 * messages it received, and the client's close code under one mutex, and tests read them after the
 * client acts. The TLS part builds a self-signed certificate in memory and serves one `wss`
 * connection with it. `TrustFile` points `SSL_CERT_FILE` at that certificate for the length of
 * each case.
 */
#include "lib/ws.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace qov::ws {
namespace {

using namespace std::chrono_literals;
namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A loopback WebSocket server that plays one script per connection.
struct Script {
  // These are sent as text frames, in order, right after the handshake and before any echo or
  // close.
  std::vector<std::string> messages;
  std::optional<int> close_code = 1000;  // nullopt: a close frame without a code
  bool drop = false;                     // end the TCP connection without a close frame
  bool echo = false;                     // answer every message with "echo:" + message until the client closes
  int refuse_status = 0;                 // answer the upgrade with this HTTP status instead
  std::chrono::milliseconds linger{0};   // wait this long before closing
};

// Member order matters: `ioc_` is declared before `acceptor_` because the acceptor is built on it.
// The destructor joins the session threads, and an echo session blocks until the client closes, so
// the `Connection` must be destroyed first. Declaring it after the server gives that order.
class WsServer {
 public:
  // Binding to port 0 lets the system pick a free port. `port_` is read back before the accept
  // thread starts, so `url()` is usable as soon as the constructor returns.
  explicit WsServer(Script script) : script_(std::move(script)), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~WsServer() {
    // Set before waking the accept, so a loop that has just taken a connection stops at its next
    // check.
    stopping_ = true;
    // Closing alone does not wake a blocked accept; shutting the socket down does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    beast::error_code ec;
    acceptor_.close(ec);
    // The accept thread is joined before the sessions because only it appends to `sessions_`. Once
    // it has ended, the vector no longer changes and can be walked without the lock.
    thread_.join();
    for (auto& t : sessions_) t.join();
  }
  std::string url(const std::string& target = "/ws/1") const {
    return "ws://127.0.0.1:" + std::to_string(port_) + target;
  }
  // Each getter copies under the lock, because session threads write these fields at the same
  // time.
  std::map<std::string, std::string> upgrade_headers() const {
    std::lock_guard lock(mu_);
    return headers_;
  }
  std::string upgrade_target() const {
    std::lock_guard lock(mu_);
    return target_;
  }
  std::vector<std::string> received() const {
    std::lock_guard lock(mu_);
    return received_;
  }
  std::optional<int> client_close_code() const {
    std::lock_guard lock(mu_);
    return client_close_;
  }

 private:
  // Each connection runs on its own thread, so a session blocked in echo mode does not hold up
  // later connections. The loop ends when `accept` fails after the destructor shuts the socket
  // down.
  void serve() {
    while (!stopping_) {
      beast::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      sessions_.emplace_back([this, s = std::move(socket)]() mutable { session(std::move(s)); });
    }
  }
  void session(tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> req;
    // The upgrade request is read here, rather than by the WebSocket accept, so the target and
    // headers can be recorded and a refusal sent before any handshake takes place.
    beast::http::read(socket, buffer, req, ec);
    if (ec) return;
    {
      std::lock_guard lock(mu_);
      target_ = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        // Names are lowercased so tests can look them up however the client cased them. A repeated
        // header keeps only its last value.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers_[name] = std::string(field.value());
      }
    }
    if (script_.refuse_status != 0) {
      // In Beast's encoding, version 11 means HTTP/1.1. No upgrade happens, so the client gets a
      // plain HTTP status with a JSON body.
      beast::http::response<beast::http::string_body> res{static_cast<beast::http::status>(script_.refuse_status), 11};
      res.body() = "{\"detail\":\"no\"}";
      res.prepare_payload();
      beast::http::write(socket, res, ec);
      return;
    }
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    // Accepting with the request that was already read completes the handshake without reading
    // from the socket again.
    ws.accept(req, ec);
    if (ec) return;
    for (const auto& m : script_.messages) {
      // Text mode is what the first test relies on when it checks that `binary` is false.
      ws.text(true);
      ws.write(net::buffer(m), ec);
      if (ec) return;
    }
    if (script_.echo) {
      for (;;) {
        beast::flat_buffer in;
        ws.read(in, ec);
        if (ec) {
          std::lock_guard lock(mu_);
          // Only a close frame from the client records a code. A drop or any other error leaves
          // `client_close_` empty, and the timeout test polls for exactly that.
          if (ec == beast::websocket::error::closed) client_close_ = ws.reason().code;
          return;
        }
        std::string text = beast::buffers_to_string(in.data());
        {
          std::lock_guard lock(mu_);
          received_.push_back(text);
        }
        ws.write(net::buffer("echo:" + text), ec);
        if (ec) return;
      }
    }
    // Only sessions that don't echo reach this point, because the echo loop returns from inside.
    std::this_thread::sleep_for(script_.linger);
    if (script_.drop) {
      // Shutting down and then closing ends the TCP link with no close frame, so the client sees
      // EOF and reports 1006.
      ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      ws.next_layer().close(ec);
      return;
    }
    beast::websocket::close_reason reason;
    // With no code, `reason` stays empty, so the close frame carries no status and the client
    // reads it as 1005.
    if (script_.close_code) reason = beast::websocket::close_reason(static_cast<beast::websocket::close_code>(*script_.close_code), "bye");
    ws.close(reason, ec);
    // Wait for the client's answer to the close.
    beast::flat_buffer rest;
    // This read waits for the client's reply to the close, so the TCP connection is not torn down
    // halfway through the closing handshake. Its result is ignored.
    ws.read(rest, ec);
  }

  Script script_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> headers_;
  std::string target_;
  std::vector<std::string> received_;
  std::optional<int> client_close_;
};

// The expected texts fix the message format: the code, then a name in parentheses for the standard
// codes, then the reason after a colon. Private code 4001 has no name, and 1005 has no reason.
TEST(WsConnection, ReadsMessagesThenTheCloseAsTheServerEndedIt) {
  struct Case {
    std::string name;
    Script script;
    int want_code;
    bool want_frame;
    std::string want_text;
  };
  std::vector<Case> cases = {
      {"normal close", {{"a", "b"}, 1000}, 1000, true, "websocket: close 1000 (normal): bye"},
      {"close without a code", {{"a", "b"}, std::nullopt}, 1005, true, "websocket: close 1005 (no status)"},
      {"internal error", {{"a", "b"}, 1011}, 1011, true, "websocket: close 1011 (internal server error): bye"},
      {"private code", {{"a", "b"}, 4001}, 4001, true, "websocket: close 4001: bye"},
      {"dropped", {{"a", "b"}, 1000, true}, 1006, false, "websocket: close 1006 (abnormal closure): unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsServer server(c.script);
    auto conn = Connection::dial(server.url());
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    for (std::string want : {"a", "b"}) {
      auto m = (*conn)->read();
      ASSERT_TRUE(m.ok()) << m.error().message();
      EXPECT_EQ(m->data, want);
      EXPECT_FALSE(m->binary);
    }
    auto end = (*conn)->read();
    ASSERT_FALSE(end.ok());
    // `find<CloseFailure>` gets the typed failure out of the error. A null result means the end
    // was reported as some other kind of failure.
    const auto* close = end.error().find<CloseFailure>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->code, c.want_code);
    EXPECT_EQ(close->close_frame, c.want_frame);
    // False because the server ended the connection, not this client.
    EXPECT_FALSE(close->local);
    EXPECT_EQ(end.error().message(), c.want_text);
    // The end is sticky.
    auto again = (*conn)->read();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), c.want_text);
  }
}

TEST(WsConnection, SendsHandshakeHeadersAndTarget) {
  WsServer server(Script{{}, 1000});
  auto conn = Connection::dial(server.url("/assistant/ws/run-1?x=1"),
                               {{"Authorization", "Bearer tok"}, {"X-Qov-Client", "key-1"}});
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  (void)(*conn)->read();
  auto headers = server.upgrade_headers();
  EXPECT_EQ(headers["authorization"], "Bearer tok");
  EXPECT_EQ(headers["x-qov-client"], "key-1");
  EXPECT_EQ(headers["host"], "127.0.0.1:" + server.url().substr(15, server.url().find("/ws") - 15));
  EXPECT_EQ(server.upgrade_target(), "/assistant/ws/run-1?x=1");
}

TEST(WsConnection, ReadWithTimeOutLeavesTheConnectionUsable) {
  Script script;
  script.echo = true;
  WsServer server(script);
  auto conn = Connection::dial(server.url());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  // The echo server sends nothing unprompted, so this read must end with `ReadTimeout`. The write
  // and read that follow check that the timeout left the stream usable.
  auto none = (*conn)->read_for(100ms);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find<ReadTimeout>(), nullptr);
  ASSERT_TRUE((*conn)->write_text("hi").ok());
  auto m = (*conn)->read_for(60s);
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->data, "echo:hi");
  // After the client starts the close, the next read ends with the server's answering close, which
  // carries 1000.
  ASSERT_TRUE((*conn)->close(1000).ok());
  auto end = (*conn)->read_for(60s);
  ASSERT_FALSE(end.ok());
  ASSERT_NE(end.error().find<CloseFailure>(), nullptr);
  EXPECT_EQ(end.error().find<CloseFailure>()->code, 1000);
  (*conn).reset();
  // The server records the code when its read returns, which may be just after the client saw the close answered.
  for (int i = 0; i < 3000 && !server.client_close_code(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.client_close_code(), 1000);
}

// Four threads write 25 messages each, about 505 bytes apiece, at the same time. If their frames
// interleaved, the echo session would read broken frames and there would not be 100 distinct,
// intact echoes.
TEST(WsConnection, WritesFromManyThreadsArriveWhole) {
  Script script;
  script.echo = true;
  WsServer server(script);
  auto conn = Connection::dial(server.url());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  Connection& c = **conn;
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&c, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(c.write_text("t" + std::to_string(t) + "-" + std::to_string(i) + std::string(500, 'x')).ok());
      }
    });
  }
  for (auto& w : writers) w.join();
  std::set<std::string> echoed;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto m = c.read_for(60s);
    ASSERT_TRUE(m.ok()) << m.error().message();
    echoed.insert(m->data);
  }
  // Every message is unique by thread and index, so a set of size 100 means none was lost or
  // merged.
  EXPECT_EQ(echoed.size(), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(echoed.count("echo:t" + std::to_string(t) + "-" + std::to_string(kEach - 1) + std::string(500, 'x')));
  }
}

TEST(WsConnection, DropEndsAWaitingReadAndLaterWritesFail) {
  Script script;
  script.echo = true;
  WsServer server(script);
  auto conn = Connection::dial(server.url());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  Connection& c = **conn;
  std::optional<Result<Message>> got;
  // The reader blocks in a read with no time limit. The 50 ms sleep gives it time to start waiting
  // before `drop` is called from this thread.
  std::thread reader([&] { got.emplace(c.read()); });
  std::this_thread::sleep_for(50ms);
  c.drop();
  reader.join();
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(got->ok());
  const auto* close = got->error().find<CloseFailure>();
  ASSERT_NE(close, nullptr);
  // A drop by this side is reported as an abnormal closure with `local` set.
  EXPECT_EQ(close->code, kCloseAbnormal);
  EXPECT_TRUE(close->local);
  auto w = c.write_text("late");
  EXPECT_FALSE(w.ok());
}

TEST(WsDial, FailuresSayWhy) {
  {
    Script script;
    // The server answers the upgrade with a plain 403, which `dial` must report as a
    // `HandshakeFailure` carrying that status.
    script.refuse_status = 403;
    WsServer server(script);
    auto conn = Connection::dial(server.url());
    ASSERT_FALSE(conn.ok());
    const auto* refused = conn.error().find<HandshakeFailure>();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(conn.error().message(), "websocket: bad handshake (status 403)");
  }
  {
    // A port that nothing listens on.
    net::io_context ioc;
    // Binding and then closing the acceptor yields a port with no listener, so the connect is
    // refused.
    tcp::acceptor a(ioc, {net::ip::make_address("127.0.0.1"), 0});
    int port = a.local_endpoint().port();
    a.close();
    auto conn = Connection::dial("ws://127.0.0.1:" + std::to_string(port) + "/ws/1");
    ASSERT_FALSE(conn.ok());
    const auto* failure = conn.error().find<http::TransportFailure>();
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, http::FailureKind::refused);
    EXPECT_NE(conn.error().message().find("connection refused"), std::string::npos);
  }
  // A wrong scheme, a missing `://`, and an empty string must all fail at dial. Only the failure
  // itself is checked, not its kind.
  for (std::string bad : {"http://127.0.0.1:1/", "ws//nope", ""}) {
    auto conn = Connection::dial(bad);
    EXPECT_FALSE(conn.ok()) << bad;
  }
}

TEST(WsDial, SilentServerTimesOut) {
  // Accepts the TCP connection but never answers the upgrade.
  net::io_context ioc;
  // The acceptor listens but never accepts. The kernel completes the TCP connect from its backlog,
  // so only the upgrade goes unanswered.
  tcp::acceptor a(ioc, {net::ip::make_address("127.0.0.1"), 0});
  int port = a.local_endpoint().port();
  auto start = std::chrono::steady_clock::now();
  // The third argument is the dial's own time limit, and it must surface as a timeout, well within
  // 30 s.
  auto conn = Connection::dial("ws://127.0.0.1:" + std::to_string(port) + "/ws/1", {}, 300ms);
  ASSERT_FALSE(conn.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // the dial's own limit, not a system one
  const auto* failure = conn.error().find<http::TransportFailure>();
  ASSERT_NE(failure, nullptr) << conn.error().message();
  EXPECT_EQ(failure->kind, http::FailureKind::timeout);
}

}  // namespace
}  // namespace qov::ws

// ---- TLS ----

namespace qov::ws {
namespace {

namespace ssl = boost::asio::ssl;

// A self-signed certificate for the given names, made in memory.
struct TestCert {
  std::string cert_pem, key_pem;
};

// Makes a version 3 certificate (value 2) on a fresh P-256 key, valid from a minute ago for one
// hour. Its issuer is its own subject, and it is marked CA, so it can act as its own trust anchor.
// Each call makes a new key, so two certificates for the same name do not vouch for each other.
TestCert make_cert(const std::string& san) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Starting 60 s in the past allows for small clock differences between signing and checking.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qov test"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Both issuer and subject are `x`, so extensions that refer to the issuer resolve against the
  // certificate itself.
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair<int, std::string>{NID_subject_alt_name, san},
                            std::pair<int, std::string>{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(x, ext, -1);
    // `X509_add_ext` adds a copy, so the extension built here is freed right away.
    X509_EXTENSION_free(ext);
  }
  X509_sign(x, key, EVP_sha256());
  // The text is copied out of the memory BIO before it is freed, because `data` points into the
  // BIO's own buffer.
  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(bio);
    return out;
  };
  TestCert c;
  c.cert_pem = to_pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
  c.key_pem = to_pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(x);
  EVP_PKEY_free(key);
  return c;
}

// One TLS WebSocket connection: sends "secure hello" and closes normally.
class TlsWsServer {
 public:
  // The thread serves exactly one connection: the TLS handshake first, then the WebSocket upgrade
  // over it. If the client gives up during TLS, the thread returns early.
  explicit TlsWsServer(const TestCert& cert)
      : ctx_(ssl::context::tls_server), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
    ctx_.use_certificate_chain(net::buffer(cert.cert_pem));
    ctx_.use_private_key(net::buffer(cert.key_pem), ssl::context::pem);
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] {
      beast::error_code ec;
      tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      beast::websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), ctx_);
      ws.next_layer().handshake(ssl::stream_base::server, ec);
      if (ec) return;
      ws.accept(ec);
      if (ec) return;
      ws.write(net::buffer(std::string("secure hello")), ec);
      ws.close(beast::websocket::close_code::normal, ec);
      beast::flat_buffer rest;
      ws.read(rest, ec);
    });
  }
  ~TlsWsServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  ssl::context ctx_;
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  int port_ = 0;
  std::thread thread_;
};

// Writes the PEM to a temporary file named with the process id and points `SSL_CERT_FILE` at it.
// On destruction it restores the earlier value, or unsets the variable if there was none, and
// removes the file.
class TrustFile {
 public:
  explicit TrustFile(const std::string& pem) {
    path_ = std::filesystem::temp_directory_path() / ("qov-ws-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(path_) << pem;
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~TrustFile() {
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

TEST(WsTls, VerifiesTheServerCertificateAndItsName) {
  TestCert cert = make_cert("DNS:localhost");
  TestCert stranger = make_cert("DNS:localhost");
  struct Case {
    std::string name;
    const TestCert* trusted;
    std::string host;
    bool want_ok;
  };
  std::vector<Case> cases = {
      {"trusted certificate for the name", &cert, "localhost", true},
      {"certificate nobody trusts", &stranger, "localhost", false},
      {"name the certificate does not cover", &cert, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server is made for each case because it serves a single connection. `trust` is
    // declared after it, so the environment is restored before the server is joined.
    TlsWsServer server(cert);
    TrustFile trust(c.trusted->cert_pem);
    auto conn = Connection::dial("wss://" + c.host + ":" + std::to_string(server.port()) + "/ws/1", {}, 60s);
    ASSERT_EQ(conn.ok(), c.want_ok) << (conn.ok() ? "" : conn.error().message());
    if (!c.want_ok) {
      EXPECT_NE(conn.error().message().find("TLS handshake"), std::string::npos) << conn.error().message();
      continue;
    }
    auto m = (*conn)->read_for(60s);
    ASSERT_TRUE(m.ok()) << m.error().message();
    EXPECT_EQ(m->data, "secure hello");
    auto end = (*conn)->read_for(60s);
    ASSERT_FALSE(end.ok());
    ASSERT_NE(end.error().find<CloseFailure>(), nullptr);
    EXPECT_EQ(end.error().find<CloseFailure>()->code, kCloseNormal);
  }
}

}  // namespace
}  // namespace qov::ws
