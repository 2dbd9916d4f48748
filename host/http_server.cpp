#include "host/http_server.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <atomic>
#include <cctype>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/ascii.h"
#include "lib/log.h"

namespace host::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

const qov::log::Logger& http_logger() { return qov::log::get("qov.http"); }

std::string lower(std::string_view s) { return qov::ascii::lower(s); }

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

Response safe_call(const std::function<Response(const Request&)>& fn, const Request& r) {
  try {
    return fn(r);
  } catch (const std::exception& e) {
    http_logger().error(std::string("handler failed on ") + r.method + " " + r.path + ": " + e.what());
  } catch (...) {
    http_logger().error("handler failed on " + r.method + " " + r.path);
  }
  Response res;
  res.status = 500;
  res.body = R"({"detail":"Internal Server Error"})";
  return res;
}

}  // namespace

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Closes the socket; only called when no I/O thread runs.
  virtual void kill() = 0;
};

struct Server::Impl {
  Handlers handlers;
  ServerOptions options;
  std::mutex mu;
  std::vector<std::weak_ptr<SessionBase>> sessions;
  std::atomic<bool> stopped{false};
  std::atomic<uint64_t> next_ws_id{1};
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
    if (sessions.size() > 64) {
      sessions.erase(std::remove_if(sessions.begin(), sessions.end(), [](const auto& w) { return w.expired(); }),
                     sessions.end());
    }
    sessions.push_back(s);
  }
  void do_accept(const std::shared_ptr<tcp::acceptor>& acc);
};

namespace {

class WsSession : public SessionBase, public WebSocket, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(Server::Impl* srv, beast::tcp_stream&& stream, WebSocketHandlers handlers)
      : srv_(srv),
        ws_(std::move(stream)),
        handlers_(std::move(handlers)),
        worker_strand_(net::make_strand(srv->workers->get_executor())),
        id_(srv->next_ws_id++) {}

  void accept(bhttp::request<bhttp::string_body> req) {
    beast::get_lowest_layer(ws_).expires_never();
    // A run can be silent for minutes: the server pings an idle client instead of dropping it, and a client that
    // answers no ping for a minute is gone.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    std::string name = srv_->options.server_name;
    ws_.set_option(websocket::stream_base::decorator(
        [name](websocket::response_type& res) { res.set(bhttp::field::server, name); }));
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void send_text(std::string message) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), m = std::move(message)]() mutable {
      if (self->ending_ || self->closed_) return;
      self->queue_.push_back(std::move(m));
      if (!self->writing_) self->do_write();
    });
  }

  void close(std::optional<uint16_t> code, std::string reason) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), code, reason = std::move(reason)] {
      if (self->ending_ || self->closed_) return;
      self->ending_ = true;
      self->close_reason_ = code ? websocket::close_reason(static_cast<websocket::close_code>(*code), reason) : websocket::close_reason();
      if (!self->writing_) self->do_write();
    });
  }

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

  void kill() override {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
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

  void on_read(beast::error_code ec) {
    if (ec) {
      finish();
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (handlers_.on_message) {
      net::post(worker_strand_, [self = shared_from_this(), t = std::move(text)] {
        try {
          self->handlers_.on_message(self, t);
        } catch (const std::exception& e) {
          http_logger().error(std::string("websocket message handler failed: ") + e.what());
        }
      });
    }
    do_read();
  }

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
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (ec) {
        self->finish();
        return;
      }
      self->queue_.pop_front();
      self->do_write();
    });
  }

  void finish() {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    queue_.clear();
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
  uint64_t id_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool ending_ = false;
  bool drop_ = false;
  bool closed_ = false;
  std::atomic<bool> open_{false};
  websocket::close_reason close_reason_;
};

class HttpSession : public SessionBase, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl* srv, tcp::socket&& socket) : srv_(srv), stream_(std::move(socket)) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = ep.address().to_string();
  }

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->do_read(); });
  }

  void kill() override {
    beast::error_code ec;
    stream_.socket().close(ec);
  }

 private:
  void do_read() {
    parser_.emplace();
    parser_->body_limit(srv_->options.body_limit);
    stream_.expires_after(srv_->options.idle_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) {
      if (ec == bhttp::error::body_limit) {
        Response r;
        r.status = 413;
        r.body = R"({"detail":"Request Entity Too Large"})";
        write(std::move(r), false, 11);
      }
      return;
    }
    auto req = std::make_shared<bhttp::request<bhttp::string_body>>(parser_->release());
    auto request = std::make_shared<Request>(to_request(*req, peer_));
    bool keep_alive = req->keep_alive();
    unsigned version = req->version();
    stream_.expires_never();
    if (websocket::is_upgrade(*req)) {
      net::post(*srv_->workers, [self = shared_from_this(), req, request] {
        UpgradeResult result = Response{404, R"({"detail":"Not Found"})", {}};
        if (self->srv_->handlers.upgrade) {
          try {
            result = self->srv_->handlers.upgrade(*request);
          } catch (const std::exception& e) {
            http_logger().error(std::string("upgrade handler failed: ") + e.what());
            result = Response{500, R"({"detail":"Internal Server Error"})", {}};
          }
        }
        net::post(self->stream_.get_executor(), [self, req, result = std::move(result)]() mutable {
          if (auto* refusal = std::get_if<Response>(&result)) {
            self->write(std::move(*refusal), false, req->version());
            return;
          }
          auto ws = std::make_shared<WsSession>(self->srv_, std::move(self->stream_),
                                                std::get<WebSocketHandlers>(std::move(result)));
          self->srv_->track(ws);
          ws->accept(std::move(*req));
        });
      });
      return;
    }
    if (srv_->handlers.quick && srv_->handlers.http && srv_->handlers.quick(*request)) {
      Response res = safe_call(srv_->handlers.http, *request);
      if (request->method == "HEAD") res.body.clear();
      write(std::move(res), keep_alive, version);
      return;
    }
    net::post(*srv_->workers, [self = shared_from_this(), request, keep_alive, version] {
      Response res = self->srv_->handlers.http ? safe_call(self->srv_->handlers.http, *request)
                                                : Response{404, R"({"detail":"Not Found"})", {}};
      if (request->method == "HEAD") res.body.clear();
      net::post(self->stream_.get_executor(), [self, res = std::move(res), keep_alive, version]() mutable {
        self->write(std::move(res), keep_alive, version);
      });
    });
  }

  void write(Response r, bool keep_alive, unsigned version) {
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
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, size_t) {
      if (ec) return;
      if (!keep_alive) {
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
      self->do_read();
    });
  }

  Server::Impl* srv_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string peer_;
};

}  // namespace

void Server::Impl::do_accept(const std::shared_ptr<tcp::acceptor>& acc) {
  acc->async_accept(net::make_strand(ioc), [this, acc](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || stopped) return;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      auto s = std::make_shared<HttpSession>(this, std::move(socket));
      track(s);
      s->run();
    }
    do_accept(acc);
  });
}

Server::Server(Handlers handlers, ServerOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->handlers = std::move(handlers);
  impl_->options = std::move(options);
  impl_->workers = std::make_unique<net::thread_pool>(static_cast<size_t>(std::max(1, impl_->options.worker_threads)));
}

Server::~Server() { stop(); }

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

void Server::start() {
  for (const auto& acc : impl_->acceptors) impl_->do_accept(acc);
  int n = std::max(1, impl_->options.io_threads);
  for (int i = 0; i < n; ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
  }
}

void Server::stop() {
  if (!impl_ || impl_->stopped.exchange(true)) return;
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  beast::error_code ec;
  for (auto& acc : impl_->acceptors) acc->close(ec);
  {
    std::lock_guard lock(impl_->mu);
    for (auto& w : impl_->sessions) {
      if (auto s = w.lock()) s->kill();
    }
  }
  impl_->workers->join();
}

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

std::string status_text(int status) {
  return std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status)));
}

}  // namespace host::http
