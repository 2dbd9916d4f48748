/*
 * An HTTP/1.1 and WebSocket server on Boost.Beast: each accepted connection gets an HttpSession on
 * its own strand, which reads the head, asks the admit handler, reserves body bytes from a budget
 * shared by all sessions, reads the body, runs a handler (quick on the I/O strand, the rest on a
 * worker pool) and writes the answer. An upgrade hands the stream and the connection's Slot to a
 * WsSession, whose handlers run in order on one worker strand per socket. Server::Impl holds the
 * shared state: the open count against the cap, the connections waiting for a request that give
 * way at the cap, and the body budget. listen() must come before start(); stop() ends everything.
 */
#include "host/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#endif

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "lib/ascii.h"
#include "lib/json_fwd.h"
#include "lib/log.h"

namespace host::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

const qov::log::Logger& logger() { return qov::log::get("qov.http"); }

std::string lower(std::string_view s) { return qov::ascii::lower(s); }

// The target is split at its first '?': "/a?x=1" gives path "/a" and query "x=1", and without '?'
// the path is the whole target. Header names are lower-cased and repeats join into one entry, so
// "Accept: a" and "accept: b" give accept "a, b".
Request to_request(const bhttp::request<bhttp::string_body>& req, const std::string& peer) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
  for (const auto& f : req) {
    std::string name = lower(std::string(f.name_string()));
    auto it = r.headers.find(name);
    if (it == r.headers.end()) {
      r.headers.emplace(std::move(name), std::string(f.value()));
    } else {
      it->second += ", ";
      it->second += std::string(f.value());
    }
  }
  r.body = req.body();
  r.peer = peer;
  return r;
}

// Any exception becomes a logged 500 with a JSON detail, so a failing handler still answers its
// client.
Response safe_call(const std::function<Response(const Request&)>& fn, const Request& r) {
  try {
    return fn(r);
  } catch (const std::exception& e) {
    logger().error(std::string("handler failed on ") + r.method + " " + r.path + ": " + e.what());
  } catch (...) {
    logger().error("handler failed on " + r.method + " " + r.path);
  }
  Response res;
  res.status = 500;
  res.body = R"({"detail":"Internal Server Error"})";
  return res;
}

}  // namespace

// Common base of HTTP and WebSocket sessions, so that the server can track, evict and kill either
// kind through weak pointers.
class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the socket; only called when no I/O thread runs.
  virtual void kill() = 0;
  // Ends the connection; may be called from any thread.
  virtual void evict() = 0;

  // Where the session stands in the list of connections waiting for a request (guarded by Server::Impl::mu).
  std::optional<std::list<std::weak_ptr<SessionBase>>::iterator> waiting_at;
};

// One connection's place under the cap, given back when the last session that holds it ends (an HTTP session
// hands it on to the WebSocket session it becomes).
class Slot {
 public:
  // The count rises on construction and falls on destruction; shared through shared_ptr, it falls
  // only when both the HTTP session and the WebSocket session it became are gone.
  explicit Slot(std::atomic<size_t>& count) : count_(count) { ++count_; }
  ~Slot() { --count_; }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::atomic<size_t>& count_;
};

struct Server::Impl {
  Handlers handlers;
  ServerOptions options;
  // Set by start(); accepts compare the open count against it.
  size_t max_connections = 0;
  std::mutex mu;
  std::vector<std::weak_ptr<SessionBase>> sessions;
  // Size of sessions at which track() next sweeps expired entries: twice the survivors, at least
  // 64, so sweeps stay rare (100 survivors put the next sweep at 200).
  size_t prune_at = 64;
  // Connections waiting for the head or the body of a request, the longest waiting first: they give way to new
  // connections when the cap is reached.
  std::list<std::weak_ptr<SessionBase>> waiting;
  // Number of live Slots, that is connections counted against max_connections.
  std::atomic<size_t> open{0};
  // Bytes reserved for request bodies across all sessions, kept under options.body_budget by
  // reserve_body().
  std::atomic<size_t> body_bytes{0};
  std::atomic<bool> stopped{false};
  std::atomic<uint64_t> next_ws_id{1};
  // Steady seconds of the last out-of-descriptors warning, so that at most one is logged every 10
  // seconds.
  std::atomic<int64_t> last_accept_warning{0};
  std::vector<std::thread> threads;
  std::unique_ptr<net::thread_pool> workers;
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  net::io_context ioc;  // declared last: destroyed first, with the sessions its queue still holds

  ~Impl() {
    // I/O objects must go before their io_context; the sessions go with it, while the worker pool that their
    // strands use still exists.
    acceptors.clear();
  }

  void track(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(mu);
    // Forget the sessions that ended, so the list does not grow with every connection.
    if (sessions.size() >= prune_at) {
      sessions.erase(std::remove_if(sessions.begin(), sessions.end(), [](const auto& w) { return w.expired(); }),
                     sessions.end());
      prune_at = std::max<size_t>(64, sessions.size() * 2);
    }
    sessions.push_back(s);
  }

  // Appending keeps the list oldest first; the stored iterator lets wait_end() erase in constant
  // time, and a session already listed is not added twice.
  void wait_begin(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(mu);
    if (!s->waiting_at) s->waiting_at = waiting.insert(waiting.end(), s);
  }
  void wait_end(SessionBase* s) {
    std::lock_guard lock(mu);
    if (s->waiting_at) {
      waiting.erase(*s->waiting_at);
      s->waiting_at.reset();
    }
  }
  // Ends the connection that has waited longest for a request; false when none is waiting.
  bool make_room() {
    // Entries whose session already ended are popped and skipped. The victim's iterator is reset
    // under the lock so its later wait_end() does not erase an entry already gone, and evict()
    // runs after the lock is released.
    std::shared_ptr<SessionBase> victim;
    {
      std::lock_guard lock(mu);
      while (!waiting.empty() && !victim) {
        victim = waiting.front().lock();
        if (victim) victim->waiting_at.reset();
        waiting.pop_front();
      }
    }
    if (!victim) return false;
    victim->evict();
    return true;
  }

  // Compare-exchange loop: on failure `current` is reloaded and the check repeats. The test is
  // written as n > budget - current so that current + n cannot overflow; with budget 100 and 70
  // reserved, a request for 40 is refused because 40 > 30.
  bool reserve_body(size_t n) {
    size_t current = body_bytes.load();
    do {
      if (current > options.body_budget || n > options.body_budget - current) return false;
    } while (!body_bytes.compare_exchange_weak(current, current + n));
    return true;
  }
  void release_body(size_t n) { body_bytes -= n; }

  void do_accept(const std::shared_ptr<tcp::acceptor>& acc);
};

namespace {

// What one queued WebSocket message costs beyond its text (the queue's own bookkeeping).
constexpr size_t kQueuedMessageOverhead = 64;
// Messages of one WebSocket handed to the handlers and not yet handled; beyond it the socket is not read.
constexpr int kMaxPendingMessages = 64;

// Its queue and flags are touched only in handlers on ws_'s executor, the connection's strand from
// do_accept(); public calls post there, and the user's handlers run on worker_strand_.
class WsSession : public SessionBase, public WebSocket, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Server::Impl* srv, beast::tcp_stream&& stream, WebSocketHandlers handlers, std::shared_ptr<Slot> slot)
      : srv_(srv),
        ws_(std::move(stream)),
        handlers_(std::move(handlers)),
        worker_strand_(net::make_strand(srv->workers->get_executor())),
        kill_timer_(ws_.get_executor()),
        slot_(std::move(slot)),
        id_(srv->next_ws_id++) {}

  // The TCP stream's own timer is turned off because the WebSocket timeouts below take over;
  // read_message_max caps one incoming message, and the decorator sets the Server header of the
  // handshake answer.
  void accept(bhttp::request<bhttp::string_body> req) {
    beast::get_lowest_layer(ws_).expires_never();
    // A run can be silent for minutes: the server pings an idle client instead of dropping it, and a client that
    // answers no ping for a minute is gone.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(srv_->options.ws_message_limit);
    std::string name = srv_->options.server_name;
    ws_.set_option(websocket::stream_base::decorator(
        [name](websocket::response_type& res) { res.set(bhttp::field::server, name); }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  // Callable from any thread. Each message is charged its size plus kQueuedMessageOverhead; one
  // that would push the total past ws_queue_limit is not queued and overflow() closes the socket
  // instead. After close or drop, messages are ignored.
  void send_text(std::string message) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
      if (self->ending_ || self->closed_) return;
      size_t cost = m.size() + kQueuedMessageOverhead;
      if (self->queued_bytes_ + cost > self->srv_->options.ws_queue_limit) {
        self->overflow();
        return;
      }
      self->queued_bytes_ += cost;
      self->queue_.push_back(std::move(m));
      if (!self->writing_) self->do_write();
    });
  }

  // Marks the session as ending; do_write() sends the close frame once the queued messages are
  // written. Without a code the close frame carries no reason.
  void close(std::optional<uint16_t> code, std::string reason) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      if (self->ending_ || self->closed_) return;
      self->ending_ = true;
      self->close_reason_ = code ? websocket::close_reason(static_cast<websocket::close_code>(*code), reason) : websocket::close_reason();
      if (!self->writing_) self->do_write();
    });
  }

  // Like close(), but once the queue is written do_write() closes the socket instead of sending a
  // close frame.
  void drop() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ending_ || self->closed_) return;
      self->ending_ = true;
      self->drop_ = true;
      if (!self->writing_) self->do_write();
    });
  }

  bool is_open() const override { return open_.load(); }
  uint64_t id() const override { return id_; }

  // Pending reads then fail, and on_read() runs finish().
  void kill() override {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void evict() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->kill(); });
  }

 private:
  // on_open is posted to the worker strand before any read, so it runs before every on_message of
  // this socket.
  void on_accept(beast::error_code ec) {
    if (ec) {
      finish();
      return;
    }
    open_ = true;
    if (handlers_.on_open) {
      net::post(worker_strand_, [self = shared_from_this()] { self->handlers_.on_open(self); });
    }
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  // The buffer is copied and emptied so that the next message starts in a clear buffer.
  // pending_in_ changes only on the connection strand: handled_one() is posted back there after
  // each handler.
  void on_read(beast::error_code ec) {
    if (ec) {
      finish();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (handlers_.on_message) {
      ++pending_in_;
      net::post(worker_strand_, [self = shared_from_this(), t = std::move(text)] {
        try {
          self->handlers_.on_message(self, t);
        } catch (const std::exception& e) {
          logger().error(std::string("websocket message handler failed: ") + e.what());
        }
        net::post(self->ws_.get_executor(), [self] { self->handled_one(); });
      });
    }
    // A client that sends faster than its messages are handled waits: the socket is read again once the
    // handlers have caught up.
    if (pending_in_ >= kMaxPendingMessages) {
      paused_ = true;
      return;
    }
    do_read();
  }

  // Reading resumes at half the cap (32 of 64 pending), not at 63, so a busy socket does not flip
  // between paused and reading on every message; after finish() it stays stopped.
  void handled_one() {
    --pending_in_;
    if (paused_ && !closed_ && pending_in_ <= kMaxPendingMessages / 2) {
      paused_ = false;
      do_read();
    }
  }

  // The client does not read what it is sent: keep only the message already being written, close with a code,
  // and end the connection outright when even the close cannot be delivered.
  void overflow() {
    logger().warning("a WebSocket client does not read its messages (" + std::to_string(queued_bytes_) +
                     " bytes waiting); its connection is closed");
    while (queue_.size() > (writing_ ? 1u : 0u)) {
      queued_bytes_ -= queue_.back().size() + kQueuedMessageOverhead;
      queue_.pop_back();
    }
    ending_ = true;
    close_reason_ = websocket::close_reason(websocket::close_code::policy_error, "messages were not read");
    kill_timer_.expires_after(std::chrono::seconds(5));
    kill_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && !self->closed_) self->kill();
    });
    if (!writing_) do_write();
  }

  // Only one write runs at a time (writing_). With the queue empty and the session ending,
  // writing_ stays set so that nothing else starts, then the socket is either killed (drop) or
  // sent a close frame.
  void do_write() {
    if (closed_) return;
    if (queue_.empty()) {
      if (!ending_) return;
      writing_ = true;
      if (drop_) {
        kill();
        return;
      }
      ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {
        // The read side sees the peer's answer (or the time-out) and finishes the session.
        self->writing_ = false;
      });
      return;
    }
    writing_ = true;
    ws_.text(true);
    // The buffer points into queue_.front(), which stays until completion; push_back on a deque
    // keeps references to existing elements valid.
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) {
        self->finish();
        return;
      }
      self->queued_bytes_ -= self->queue_.front().size() + kQueuedMessageOverhead;
      self->queue_.pop_front();
      self->do_write();
    });
  }

  // Runs once. on_close is posted to the worker strand, so it follows every on_message already
  // posted for this socket.
  void finish() {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    queue_.clear();
    queued_bytes_ = 0;
    kill_timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (handlers_.on_close) {
      net::post(worker_strand_, [self = shared_from_this()] { self->handlers_.on_close(self); });
    }
  }

  Server::Impl* srv_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  WebSocketHandlers handlers_;
  net::strand<net::thread_pool::executor_type> worker_strand_;
  net::steady_timer kill_timer_;
  // Shared with the HttpSession this came from, so the connection keeps its one place under the
  // cap.
  std::shared_ptr<Slot> slot_;
  uint64_t id_;
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  int pending_in_ = 0;
  bool paused_ = false;
  bool writing_ = false;
  bool ending_ = false;
  bool drop_ = false;
  bool closed_ = false;
  std::atomic<bool> open_{false};
  websocket::close_reason close_reason_;
};

// An answer whose JSON body is {"detail": detail}.
Response plain_error(int status, const std::string& detail) {
  Response r;
  r.status = status;
  r.body = qov::Json{{"detail", detail}}.dump();
  return r;
}

// ASCII case-insensitive equality; the cast to unsigned char keeps std::tolower defined for bytes
// above 127.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Serves requests on a connection one at a time: head, admission, body, handler, answer, and for
// keep-alive the next head.
class HttpSession : public SessionBase, public std::enable_shared_from_this<HttpSession> {
 public:
  // The endpoints are read once; on failure they stay empty or 0, and peer_uid() then gives
  // nothing.
  HttpSession(Server::Impl* srv, tcp::socket&& socket, std::shared_ptr<Slot> slot)
      : srv_(srv), stream_(std::move(socket)), slot_(std::move(slot)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      peer_ = ep.address().to_string();
      peer_port_ = ep.port();
    }
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) {
      local_ = local.address().to_string();
      local_port_ = local.port();
    }
  }

  // Also covers a session that ends in the middle of a read: it leaves the waiting list and gives
  // back its body reservation.
  ~HttpSession() override {
    srv_->wait_end(this);
    release_body();
  }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  }

  // After an upgrade stream_ has been moved into the WsSession, so this session no longer owns a
  // socket to close.
  void kill() override {
    if (upgraded_) return;
    beast::error_code ec;
    stream_.socket().close(ec);
  }

  void evict() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->kill(); });
  }

 private:
  // A fresh parser for each request, with the server's limits and the head time-out; while the
  // head is awaited the connection may be evicted at the cap.
  void read_head() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_->options.header_limit));
    parser_->body_limit(srv_->options.body_limit);
    stream_.expires_after(srv_->options.head_timeout);
    srv_->wait_begin(shared_from_this());
    bhttp::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->srv_->wait_end(self.get());
      self->on_head(ec);
    });
  }

  // Checks the head before any handler sees it: target length (414), header count (431), then
  // ambiguous length or Host (400).
  void on_head(beast::error_code ec) {
    if (ec) {
      failed_read(ec);
      return;
    }
    const auto& msg = parser_->get();
    size_t headers = 0;
    size_t content_lengths = 0;
    size_t hosts = 0;
    for (const auto& f : msg) {
      ++headers;
      if (f.name() == bhttp::field::content_length) ++content_lengths;
      if (f.name() == bhttp::field::host) ++hosts;
    }
    if (msg.target().size() > srv_->options.target_limit) {
      refuse(plain_error(414, "URI Too Long"));
      return;
    }
    if (headers > srv_->options.max_headers) {
      refuse(plain_error(431, "Request Header Fields Too Large"));
      return;
    }
    // One length, told one way: a request that could be read two ways is refused (request smuggling).
    bool has_encoding = msg.find(bhttp::field::transfer_encoding) != msg.end();
    // Two Host headers could name two places: the request is refused rather than answered for either.
    if (content_lengths > 1 || hosts > 1 || (has_encoding && !parser_->chunked())) {
      refuse(plain_error(400, "Bad Request"));
      return;
    }
    head_ = std::make_shared<Request>(to_request(msg, peer_));
    head_->peer_port = peer_port_;
    head_->local = local_;
    head_->local_port = local_port_;

    // Defaults to the server's body limit; admit() may lower the limit, set a body time-out or
    // refuse, and an exception in it becomes a 500.
    Admission admission;
    admission.body_limit = srv_->options.body_limit;
    if (srv_->handlers.admit) {
      try {
        admission = srv_->handlers.admit(*head_);
      } catch (const std::exception& e) {
        logger().error(std::string("admission failed on ") + head_->method + " " + head_->path + ": " + e.what());
        admission.refusal = plain_error(500, "Internal Server Error");
      }
    }
    if (admission.refusal) {
      refuse(std::move(*admission.refusal));
      return;
    }
    // The smaller limit wins, so admit() cannot raise the limit above the server's.
    size_t limit = std::min(admission.body_limit, srv_->options.body_limit);
    body_timeout_ = admission.body_timeout.count() > 0
                        ? admission.body_timeout
                        : std::chrono::duration_cast<std::chrono::milliseconds>(srv_->options.idle_timeout);
    size_t need = 0;
    // A chunked body's length is unknown, so the whole limit is reserved: with a 1 MiB limit even
    // a 10-byte chunked body reserves 1 MiB. A stated length above the limit is refused before any
    // byte of the body is read.
    if (parser_->chunked()) {
      need = limit;
    } else if (auto n = parser_->content_length()) {
      if (*n > limit) {
        refuse(plain_error(413, "Request Entity Too Large"));
        return;
      }
      need = static_cast<size_t>(*n);
    }
    if (need > 0) {
      // When the shared budget cannot hold the body, the client is told to retry in one second.
      if (!srv_->reserve_body(need)) {
        Response busy = plain_error(503, "Service Unavailable");
        busy.headers["retry-after"] = "1";
        refuse(std::move(busy));
        return;
      }
      reserved_ = need;
    }
    // A request without a body is complete once its head is read.
    if (parser_->is_done()) {
      dispatch();
      return;
    }
    // The parser now stops at the admitted limit, so a chunked body longer than the reservation
    // fails with body_limit and gets a 413.
    parser_->body_limit(limit);
    auto expect = msg.find(bhttp::field::expect);
    // Only an HTTP/1.1 request gets the interim 100 answer; `cont` is captured so that it lives
    // until the write ends, and when that write fails the session just ends.
    if (expect != msg.end() && msg.version() == 11 && iequals(std::string_view(expect->value().data(), expect->value().size()), "100-continue")) {
      auto cont = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, 11);
      stream_.expires_after(body_timeout_);
      bhttp::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
        if (!ec) self->read_body();
      });
      return;
    }
    read_body();
  }

  // The body has body_timeout_ to arrive, and while it comes the connection is among those that give way, the
  // longest waiting first, when the connection cap is reached: a client that trickles bodies holds no place long.
  void read_body() {
    stream_.expires_after(body_timeout_);
    srv_->wait_begin(shared_from_this());
    bhttp::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->srv_->wait_end(self.get());
      if (ec) {
        self->failed_read(ec);
        return;
      }
      self->dispatch();
    });
  }

  // A read that ended without a whole request: malformed or oversized requests are answered, then the
  // connection closes; a peer that went away or took too long is just let go.
  void failed_read(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category() ||
        ec == bhttp::error::partial_message) {
      return;
    }
    if (ec == bhttp::error::body_limit) {
      refuse(plain_error(413, "Request Entity Too Large"));
    } else if (ec == bhttp::error::header_limit) {
      // The request line alone too long (or not even ended within the limit): the target is at fault. Once the
      // parser has read the line, it is gone from the buffer and the headers are at fault.
      auto data = buffer_.data();
      // With a target_limit of 8000 and 10000 bytes buffered without a line end, the answer is
      // 414; once the parser has taken the line, the answer is 431.
      std::string_view seen(static_cast<const char*>(data.data()), data.size());
      size_t eol = seen.find("\r\n");
      bool line_read = !parser_->get().target().empty();
      bool long_line = !line_read && (eol == std::string_view::npos || eol > srv_->options.target_limit);
      refuse(long_line ? plain_error(414, "URI Too Long") : plain_error(431, "Request Header Fields Too Large"));
    } else {
      refuse(plain_error(400, "Bad Request"));
    }
  }

  // keep_alive and version are read before the parser is released; the time-out is lifted while a
  // handler works, and write() sets it again.
  void dispatch() {
    bool upgrade = websocket::is_upgrade(parser_->get());
    bool keep_alive = parser_->get().keep_alive();
    unsigned version = parser_->get().version();
    std::shared_ptr<Request> request = std::move(head_);
    stream_.expires_never();
    if (upgrade) {
      auto req = std::make_shared<bhttp::request<bhttp::string_body>>(parser_->release());
      // The upgrade handler runs on the worker pool. A Response means refusal, written with the
      // connection closed; WebSocketHandlers move the stream and slot into a new WsSession, which
      // is tracked so that stop() can kill it.
      net::post(*srv_->workers, [self = shared_from_this(), req, request] {
        UpgradeResult result = Response{404, R"({"detail":"Not Found"})", {}};
        if (self->srv_->handlers.upgrade) {
          try {
            result = self->srv_->handlers.upgrade(*request);
          } catch (const std::exception& e) {
            logger().error(std::string("upgrade handler failed: ") + e.what());
            result = Response{500, R"({"detail":"Internal Server Error"})", {}};
          }
        }
        net::post(self->stream_.get_executor(), [self, req, result = std::move(result)]() mutable {
          if (auto* refusal = std::get_if<Response>(&result)) {
            self->write(std::move(*refusal), false, req->version());
            return;
          }
          self->upgraded_ = true;
          auto ws = std::make_shared<WsSession>(self->srv_, std::move(self->stream_),
                                                std::get<WebSocketHandlers>(std::move(result)), self->slot_);
          self->srv_->track(ws);
          ws->accept(std::move(*req));
        });
      });
      return;
    }
    // The body moves into the request, and resetting the parser frees what it held.
    request->body = std::move(parser_->get().body());
    parser_.reset();
    // quick runs on the connection strand; an empty result passes the request on to the worker
    // pool.
    if (srv_->handlers.quick) {
      std::optional<Response> res;
      try {
        res = srv_->handlers.quick(*request);
      } catch (const std::exception& e) {
        logger().error(std::string("handler failed on ") + request->method + " " + request->path + ": " + e.what());
        res = Response{500, R"({"detail":"Internal Server Error"})", {}};
      }
      if (res) {
        if (request->method == "HEAD") res->body.clear();
        write(std::move(*res), keep_alive, version);
        return;
      }
    }
    // The answer is posted back to the connection strand, the only place stream_ is used.
    net::post(*srv_->workers, [self = shared_from_this(), request = std::move(request), keep_alive, version]() mutable {
      Response res = self->srv_->handlers.http ? safe_call(self->srv_->handlers.http, *request)
                                                : Response{404, R"({"detail":"Not Found"})", {}};
      if (request->method == "HEAD") res.body.clear();
      request.reset();  // the body's memory goes before the answer is queued
      net::post(self->stream_.get_executor(), [self, res = std::move(res), keep_alive, version]() mutable {
        self->write(std::move(res), keep_alive, version);
      });
    });
  }

  // Both write() and the destructor call this; zeroing reserved_ gives the bytes back only once.
  void release_body() {
    if (reserved_ > 0) {
      srv_->release_body(reserved_);
      reserved_ = 0;
    }
  }

  // Answers and closes without reading what the request still holds.
  void refuse(Response r) {
    head_.reset();
    unsigned version = parser_ ? parser_->get().version() : 11;
    if (version != 10 && version != 11) version = 11;
    write(std::move(r), false, version, /*linger=*/true);
  }

  // The body reservation goes first, as the request is done with. The content type defaults to
  // JSON unless the handler set one under any letter case. After the write, keep-alive reads the
  // next head; otherwise the send side is shut down, and refusals drain.
  void write(Response r, bool keep_alive, unsigned version, bool linger = false) {
    release_body();
    auto res = std::make_shared<bhttp::response<bhttp::string_body>>();
    res->result(static_cast<unsigned>(r.status));
    res->version(version);
    res->set(bhttp::field::server, srv_->options.server_name);
    bool has_type = false;
    for (const auto& [k, v] : r.headers) {
      if (lower(k) == "content-type") has_type = true;
      res->set(k, v);
    }
    if (!has_type) res->set(bhttp::field::content_type, "application/json");
    res->keep_alive(keep_alive);
    res->body() = std::move(r.body);
    res->prepare_payload();
    stream_.expires_after(srv_->options.idle_timeout);
    bhttp::async_write(stream_, *res,
                       [self = shared_from_this(), res, keep_alive, linger](beast::error_code ec, size_t) {
                         if (ec) return;
                         if (!keep_alive) {
                           self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                           if (linger) self->drain();
                           return;
                         }
                         self->read_head();
                       });
  }

  // After a refusal the client may still be sending its request: read and discard it for a moment, so that it
  // sees the answer instead of a reset connection.
  void drain() {
    parser_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    drain_buffer_ = std::make_unique<std::array<char, 16384>>();
    drain_left_ = srv_->options.body_limit;
    stream_.expires_after(std::chrono::seconds(2));
    drain_some();
  }
  void drain_some() {
    stream_.async_read_some(net::buffer(*drain_buffer_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      // Ends when a read fails (time-out or the peer closing) or when this read reaches what is
      // left of the allowance.
      if (ec || n >= self->drain_left_) {
        beast::error_code ignored;
        self->stream_.socket().close(ignored);
        return;
      }
      self->drain_left_ -= n;
      self->drain_some();
    });
  }

  Server::Impl* srv_;
  beast::tcp_stream stream_;
  std::shared_ptr<Slot> slot_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<Request> head_;
  size_t reserved_ = 0;
  std::chrono::milliseconds body_timeout_{0};
  bool upgraded_ = false;
  std::unique_ptr<std::array<char, 16384>> drain_buffer_;
  size_t drain_left_ = 0;
  std::string peer_;
  int peer_port_ = 0;
  std::string local_;
  int local_port_ = 0;
};

int64_t steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// System errors that mean no file handle or memory was left for a new socket.
bool out_of_descriptors(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  int v = ec.value();
  return v == EMFILE || v == ENFILE || v == ENOBUFS || v == ENOMEM;
}

}  // namespace

void Server::Impl::do_accept(const std::shared_ptr<tcp::acceptor>& acc) {
  // Each accepted socket gets its own strand. An aborted accept or a stopped server ends the loop;
  // other errors retry at once.
  acc->async_accept(net::make_strand(ioc), [this, acc](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || stopped) return;
    if (ec) {
      if (out_of_descriptors(ec)) {
        // Out of file handles: free one by ending the longest-waiting connection, and pause before the next
        // try instead of spinning on a call that keeps failing.
        int64_t now = steady_seconds();
        if (now - last_accept_warning.exchange(now) >= 10) {
          logger().warning("cannot accept connections: " + ec.message() + " (" + std::to_string(open.load()) +
                           " open)");
        }
        make_room();
        auto timer = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(100));
        timer->async_wait([this, acc, timer](beast::error_code wait_ec) {
          if (!wait_ec && !stopped) do_accept(acc);
        });
        return;
      }
      do_accept(acc);
      return;
    }
    // At the cap, the connection that has waited longest for a request is evicted to make room;
    // when none is waiting, the new connection is closed.
    if (open.load() >= max_connections && !make_room()) {
      // Every connection is busy with a request: this one is turned away at once.
      socket.close(ec);
      do_accept(acc);
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // The Slot counts this connection in `open` until every session holding it ends.
    auto s = std::make_shared<HttpSession>(this, std::move(socket), std::make_shared<Slot>(open));
    track(s);
    s->run();
    do_accept(acc);
  });
}

Server::Server(Handlers handlers, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handlers = std::move(handlers);
  impl_->options = std::move(options);
  // At least one worker thread, whatever the options say.
  impl_->workers = std::make_unique<net::thread_pool>(static_cast<size_t>(std::max(1, impl_->options.worker_threads)));
}

Server::~Server() { stop(); }

// Returns the port actually bound, so port 0 lets the system choose one. The second argument of
// ListenError is true only for address_in_use; an unparsable address gives false.
int Server::listen(const std::string& address, int port) {
  beast::error_code ec;
  auto addr = net::ip::make_address(address, ec);
  if (ec) throw ListenError("not an IP address: " + address, false);
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  auto acc = std::make_shared<tcp::acceptor>(impl_->ioc);
  auto check = [&](const char* what) {
    if (ec) {
      bool in_use = ec == net::error::address_in_use;
      throw ListenError(std::string("cannot listen on ") + address + ":" + std::to_string(port) + " (" + what +
                            "): " + ec.message(),
                        in_use);
    }
  };
  acc->open(ep.protocol(), ec);
  check("open");
  acc->set_option(net::socket_base::reuse_address(true), ec);
  check("reuse address");
  if (addr.is_v6()) {
    // An IPv6 listener takes IPv6 only, so it does not also claim the IPv4 port.
    acc->set_option(net::ip::v6_only(true), ec);
    check("v6 only");
  }
  acc->bind(ep, ec);
  check("bind");
  acc->listen(net::socket_base::max_listen_connections, ec);
  check("listen");
  int bound = acc->local_endpoint().port();
  impl_->acceptors.push_back(acc);
  return bound;
}

// Must follow listen(): only the acceptors present now start accepting. With no cap given, it
// comes from the soft open-file limit: 1024 reserves 128 and gives 896; 256 reserves 64 and gives
// 192; 70 gives the floor of 16; an unlimited limit counts as 4608 and gives 4032; 4096 is the
// most.
void Server::start() {
  size_t cap = impl_->options.max_connections;
  if (cap == 0) {
    // Leave room under the open-file limit for the databases, logs and child processes of the server.
    rlimit rl{};
    size_t soft = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                      ? static_cast<size_t>(rl.rlim_cur)
                      : 4096 + 512;
    size_t reserve = std::max<size_t>(64, soft / 8);
    cap = soft > reserve + 16 ? soft - reserve : 16;
    cap = std::min<size_t>(cap, 4096);
  }
  impl_->max_connections = cap;
  for (const auto& acc : impl_->acceptors) impl_->do_accept(acc);
  // At least one I/O thread runs the io_context.
  int n = std::max(1, impl_->options.io_threads);
  for (int i = 0; i < n; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
  }
}

void Server::stop() {
  // Runs once: later calls return early. The io_context is stopped and its threads joined first,
  // so that kill() is called with no I/O thread running; the worker join then waits for queued
  // handler tasks.
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  beast::error_code ec;
  for (auto& acc : impl_->acceptors) acc->close(ec);
  // Killed outside the lock: a session whose last owner is this list ends here, and its end takes the lock.
  std::vector<std::shared_ptr<SessionBase>> live;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& w : impl_->sessions) {
      if (auto s = w.lock()) live.push_back(std::move(s));
    }
  }
  for (auto& s : live) s->kill();
  live.clear();
  impl_->workers->join();
}

size_t Server::connection_count() const { return impl_->open.load(); }
size_t Server::connection_cap() const { return impl_->max_connections; }

bool is_loopback_host(std::string host) {
  host = lower(std::move(host));
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  if (host == "localhost") return true;
  beast::error_code ec;
  auto addr = net::ip::make_address(host, ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).is_loopback();
  }
  return addr.is_loopback();
}

std::string canonical_address(const std::string& address) {
  beast::error_code ec;
  auto addr = net::ip::make_address(address, ec);
  if (ec) return address;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
  }
  return addr.to_string();
}

// An invalid escape such as "%zz" is kept as it stands. An escape is decoded before '+' is
// considered, so "%2B" gives '+' even when plus_is_space.
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex(text[i + 1]);
      int lo = hex(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    if (c == '+' && plus_is_space) {
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

// Empty parts are skipped, a part without '=' gets an empty value, and a later duplicate wins:
// "a=1&&a=2&b" gives a=2 and b="".
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string key = percent_decode(part.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : percent_decode(part.substr(eq + 1), true);
    out[key] = value;
  }
  return out;
}

// Linux only: asks the kernel's sock_diag for the one TCP socket whose source is the peer's
// address and port and whose destination is ours, and returns the user id owning it. Families must
// match; any state matches, and NOCOOKIE matches by address alone. The reply is used only when its
// first message is a socket record, so an error reply, a failed send or a reply missing within the
// one-second receive time-out gives nothing.
std::optional<unsigned> peer_uid(const Request& request) {
#ifdef __linux__
  beast::error_code ec;
  auto peer = net::ip::make_address(request.peer, ec);
  if (ec) return std::nullopt;
  auto local = net::ip::make_address(request.local, ec);
  if (ec || peer.is_v4() != local.is_v4() || request.peer_port <= 0 || request.local_port <= 0) return std::nullopt;

  // One exact look-up of the other end's socket (its source is the peer, its destination this server).
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.body.sdiag_family = peer.is_v4() ? AF_INET : AF_INET6;
  message.body.sdiag_protocol = IPPROTO_TCP;
  message.body.idiag_states = ~0u;
  message.body.id.idiag_sport = htons(static_cast<uint16_t>(request.peer_port));
  message.body.id.idiag_dport = htons(static_cast<uint16_t>(request.local_port));
  message.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (peer.is_v4()) {
    auto a = peer.to_v4().to_bytes();
    auto b = local.to_v4().to_bytes();
    std::memcpy(message.body.id.idiag_src, a.data(), a.size());
    std::memcpy(message.body.id.idiag_dst, b.data(), b.size());
  } else {
    auto a = peer.to_v6().to_bytes();
    auto b = local.to_v6().to_bytes();
    std::memcpy(message.body.id.idiag_src, a.data(), a.size());
    std::memcpy(message.body.id.idiag_dst, b.data(), b.size());
  }
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::optional<unsigned> uid;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = ::recv(fd, answer, sizeof answer, 0);
    if (n > 0) {
      auto* h = reinterpret_cast<nlmsghdr*>(answer);
      int left = static_cast<int>(n);
      if (NLMSG_OK(h, left) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
          h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid;
      }
    }
  }
  ::close(fd);
  return uid;
#else
  (void)request;
  return std::nullopt;
#endif
}

// Raises the soft open-file limit to the hard one, or to 65536 when the hard one is unlimited.
// Returns the soft limit in force afterwards (the old one when setrlimit fails), SIZE_MAX when
// unlimited, 0 when it cannot be read.
size_t raise_open_file_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur != RLIM_INFINITY && (rl.rlim_max == RLIM_INFINITY || rl.rlim_cur < rl.rlim_max)) {
    rlimit wanted = rl;
    // Some systems refuse an unlimited soft limit for open files: ask for a large finite one then.
    wanted.rlim_cur = rl.rlim_max == RLIM_INFINITY ? 65536 : rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0) rl = wanted;
  }
  return rl.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(rl.rlim_cur);
}

// Beast's reason phrase for a status code.
std::string status_text(int status) {
  return std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
}

}  // namespace host::http
