/*
 * Implements a WebSocket client on Boost.Beast. `dial` resolves, connects, runs TLS for wss and
 * upgrades, all on the caller's thread by pumping the io_context itself. It then hands that
 * context to a dedicated I/O thread, which reads messages one after another into Impl's inbox
 * under `mu`. `read` and `read_for` wait on `cv` for a message or the `ended` error, and `take`
 * restarts a paused reader once the inbox drains. Writes and `close` post their work to the I/O
 * thread and block on a promise, one at a time under `write_mu`; the destructor drops, releases
 * the work guard and joins the thread.
 */
#include "lib/ws.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "lib/ascii.h"
#include "lib/version.h"

namespace qov::ws {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Messages read ahead of the caller; reading pauses while this many wait.
constexpr size_t kInboxLimit = 256;

// Lowers only the first byte so a system message reads as part of a sentence, e.g. "Connection
// refused" becomes "connection refused".
std::string lower_first(std::string s) {
  if (!s.empty()) s[0] = ascii::lower(s[0]);
  return s;
}

// Known Asio and Beast codes get a FailureKind and a fixed reason; any other code keeps
// FailureKind::other and its own lowered message. The text reads like "dial tcp host:80:
// connection refused", and the payload always names "GET" as the method.
Error network_error(const std::string& host_port, const beast::error_code& ec, std::string_view what) {
  using http::FailureKind;
  FailureKind kind = FailureKind::other;
  std::string reason = lower_first(ec.message());
  if (ec == net::error::connection_refused) {
    kind = FailureKind::refused;
    reason = "connection refused";
  } else if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again) {
    kind = FailureKind::no_such_host;
    reason = "no such host";
  } else if (ec == beast::error::timeout || ec == net::error::timed_out) {
    kind = FailureKind::timeout;
    reason = "i/o timeout";
  } else if (ec == net::error::network_unreachable) {
    kind = FailureKind::unreachable;
    reason = "network is unreachable";
  } else if (ec == net::error::host_unreachable) {
    kind = FailureKind::unreachable;
    reason = "no route to host";
  } else if (ec == net::error::connection_reset) {
    kind = FailureKind::reset;
    reason = "connection reset by peer";
  } else if (ec == net::error::eof || ec == beast::http::error::end_of_stream) {
    kind = FailureKind::end_of_stream;
    reason = "EOF";
  }
  std::string text = std::string(what) + " " + host_port + ": " + reason;
  return Error(text).with_payload(http::TransportFailure(kind, "GET", host_port, reason));
}

}  // namespace

// Codes without a case, such as 1004 or 4000, give an empty view, which close_error then leaves
// out of its text.
std::string_view close_code_name(int code) {
  switch (code) {
    case 1000: return "normal";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1005: return "no status";
    case 1006: return "abnormal closure";
    case 1007: return "invalid payload data";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1010: return "mandatory extension missing";
    case 1011: return "internal server error";
    case 1012: return "service restart";
    case 1013: return "try again later";
    case 1015: return "TLS handshake";
    default: return "";
  }
}

namespace {

// Builds e.g. "websocket: close 1000 (normal): bye", while an unnamed code with no reason gives
// only "websocket: close 4000"; `frame` and `local` pass unchanged into the CloseFailure payload.
Error close_error(int code, const std::string& reason, bool frame, bool local) {
  std::string text = "websocket: close " + std::to_string(code);
  auto name = close_code_name(code);
  if (!name.empty()) text += " (" + std::string(name) + ")";
  if (!reason.empty()) text += ": " + reason;
  return Error(text).with_payload(CloseFailure(code, reason, frame, local));
}

}  // namespace

// Held through a shared_ptr so every handler posted to the I/O thread keeps it alive while it
// runs. After dial, `ioc` and the stream are used only on the I/O thread; `mu` guards inbox,
// paused, dropped, closing and ended.
struct Connection::Impl : std::enable_shared_from_this<Impl> {
  net::io_context ioc;
  // Keeps ioc.run() on the I/O thread from returning while no read is pending, as when reading is
  // paused; the destructor resets it so the thread can end.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  // Set only for wss; declared before `ws`, so it is destroyed after the TLS stream that refers to
  // it.
  std::unique_ptr<ssl::context> tls;
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  std::thread thread;
  // Reused for every message; on_read empties it after copying each one out.
  beast::flat_buffer buffer;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Message> inbox;
  // True while the inbox is full and no read is pending; take clears it and posts a new read.
  bool paused = false;
  // Set once by drop; lets the error mappers tell a local drop from a failure on the peer's side.
  bool dropped = false;
  bool closing = false;  // this side started the closing handshake
  // The error that ended reading; once set, each read returns a copy of it after the inbox is
  // drained.
  std::optional<Error> ended;

  std::mutex write_mu;  // one write or close at a time

  template <class F>
  void with_stream(F&& f) {
    // Calls `f` with whichever stream the variant holds, so one generic lambda serves plain and
    // TLS connections.
    std::visit([&](auto& s) { f(*s); }, ws);
  }

  // Runs on the I/O thread.
  void start_read() {
    // Only one read is pending at a time, because each completion starts the next; the captured
    // `self` keeps Impl alive until the handler runs.
    with_stream([this](auto& s) {
      s.async_read(buffer, [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    });
  }

  void on_read(beast::error_code ec) {
    // When not closing, an aborted read, e.g. after drop closed the socket, falls through and is
    // reported like any other error.
    if (ec == net::error::operation_aborted) {
      std::lock_guard lock(mu);
      if (closing) return;  // our closing handshake took over the read; its end reports how it closed
    }
    // Any error ends reading for good: no new read is started, and waiting readers wake to find
    // `ended`.
    if (ec) {
      Error e = reading_error(ec);
      std::lock_guard lock(mu);
      ended = std::move(e);
      cv.notify_all();
      return;
    }
    Message m;
    // got_text describes the message just read, so it is taken before the next read starts.
    with_stream([&](auto& s) { m.binary = !s.got_text(); });
    m.data = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    {
      std::lock_guard lock(mu);
      inbox.push_back(std::move(m));
      cv.notify_all();
      // The check follows the push, so the inbox holds at most kInboxLimit messages and no further
      // read is posted until take resumes it.
      if (inbox.size() >= kInboxLimit) {
        paused = true;
        return;
      }
    }
    start_read();
  }

  // A close frame from the peer (error::closed) gives its code, or 1005 when it carried none, with
  // close_frame true. Every other error means no frame arrived and gives 1006: "use of closed
  // network connection" with local true after drop, "unexpected EOF" for an end of stream, else
  // the lowered system message.
  Error reading_error(beast::error_code ec) {
    if (ec == websocket::error::closed) {
      websocket::close_reason reason;
      with_stream([&](auto& s) { reason = s.reason(); });
      int code = reason.code == websocket::close_code::none ? kCloseNoStatus : static_cast<int>(reason.code);
      return close_error(code, std::string(reason.reason.c_str()), true, false);
    }
    bool local;
    {
      std::lock_guard lock(mu);
      local = dropped;
    }
    if (local) return close_error(kCloseAbnormal, "use of closed network connection", false, true);
    std::string why = (ec == net::error::eof || ec == beast::http::error::end_of_stream) ? "unexpected EOF"
                                                                                        : lower_first(ec.message());
    return close_error(kCloseAbnormal, why, false, false);
  }

  // Called with `mu` held.
  Result<Message> take() {
    // Callers wait until a message or `ended` is present. Queued messages still come out before
    // the ending error, which is only reached once the inbox is empty.
    if (!inbox.empty()) {
      Message m = std::move(inbox.front());
      inbox.pop_front();
      // Reading resumes only when fewer than half the limit remain (under 128 of 256), so a read
      // is not restarted for every message taken; it is posted because the stream may only be
      // touched on the I/O thread.
      if (paused && inbox.size() < kInboxLimit / 2 && !ended) {
        paused = false;
        net::post(ioc, [self = shared_from_this()] { self->start_read(); });
      }
      return m;
    }
    return *ended;
  }

  // The payload copy is shared with the completion handler, so the bytes live until async_write
  // finishes, whatever happens to the caller's view. The caller blocks on the future, so this must
  // run off the I/O thread, which has to execute the posted write; write_mu keeps one write or
  // close in flight at a time.
  Status write(std::string_view data, bool text) {
    std::lock_guard wl(write_mu);
    auto payload = std::make_shared<std::string>(data);
    auto done = std::make_shared<std::promise<beast::error_code>>();
    auto future = done->get_future();
    net::post(ioc, [self = shared_from_this(), payload, done, text] {
      self->with_stream([&](auto& s) {
        // The frame type is set on the I/O thread just before this message's write.
        s.text(text);
        s.async_write(net::buffer(*payload),
                      [payload, done](beast::error_code ec, size_t) { done->set_value(ec); });
      });
    });
    beast::error_code ec = future.get();
    if (ec) return write_error(ec);
    return {};
  }

  // A local drop is checked first, so any write failing after drop reads as a closed connection
  // whatever its code; error::closed means the closing handshake has already happened.
  Error write_error(beast::error_code ec) {
    bool local;
    {
      std::lock_guard lock(mu);
      local = dropped;
    }
    if (local) return Error("websocket: write: use of closed network connection");
    if (ec == websocket::error::closed) return Error("websocket: close sent");
    return Error("websocket: write: " + lower_first(ec.message()));
  }

  // Only the first call posts the shutdown; later calls return at once. The socket is shut down
  // and closed on the I/O thread, where the stream lives, and errors are ignored because it may
  // already be closed. The caller waits until that is done, and the pending read then fails and
  // records a local 1006.
  void drop() {
    {
      std::lock_guard lock(mu);
      if (dropped) return;
      dropped = true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    net::post(ioc, [self = shared_from_this(), done] {
      self->with_stream([](auto& s) {
        auto& socket = beast::get_lowest_layer(s).socket();
        beast::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
      });
      done->set_value();
    });
    future.wait();
  }
};

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: drop ends the pending read, resetting the guard lets ioc.run() return, and
// only then can join finish.
Connection::~Connection() {
  if (!impl_) return;
  impl_->drop();
  impl_->work.reset();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Checks the scheme and header fields, builds a plain or TLS stream, then chains resolve, connect,
// TLS handshake (wss only) and upgrade as callbacks. They capture locals by reference and all run
// on this thread while it pumps the io_context, so the loop below must end the chain before
// returning. On success the context is restarted and given to a new I/O thread.
Result<std::unique_ptr<Connection>> Connection::dial(const std::string& url, const http::Headers& headers,
                                                     std::chrono::milliseconds timeout) {
  auto parsed = http::parse_url(url);
  if (!parsed) return Error("websocket: malformed URL \"" + url + "\"");
  bool secure;
  if (parsed->scheme == "ws") {
    secure = false;
  } else if (parsed->scheme == "wss") {
    secure = true;
  } else {
    return Error("websocket: bad scheme \"" + parsed->scheme + "\"");
  }
  for (const auto& [k, v] : headers) {
    // Names with ':' or CR/LF and values with CR/LF are refused, so no caller text can add lines
    // to the upgrade request.
    if (k.empty() || k.find_first_of(":\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      return Error("websocket: invalid header field \"" + k + "\"");
    }
  }
  std::string port = parsed->port.empty() ? (secure ? "443" : "80") : parsed->port;
  const std::string host = parsed->host;
  const std::string host_port = parsed->host_port;
  const std::string target = parsed->target;

  auto impl = std::make_shared<Impl>();
  if (secure) {
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_client);
    impl->tls->set_default_verify_paths();
    impl->tls->set_verify_mode(ssl::verify_peer);
    impl->ws = std::make_unique<TlsWs>(impl->ioc, *impl->tls);
  } else {
    impl->ws = std::make_unique<PlainWs>(impl->ioc);
  }

  // The handshake's decorations: the caller's headers and our name.
  http::Headers extra = headers;
  // The decorator runs during the handshake and owns its copy of `extra`. req.set replaces a
  // field, so a User-Agent among the caller's headers overrides the default one.
  impl->with_stream([&](auto& s) {
    s.set_option(websocket::stream_base::decorator([extra](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, std::string("qov/") + kVersion);
      for (const auto& [k, v] : extra) req.set(k, v);
    }));
  });

  std::optional<Error> failure;
  bool finished = false;
  beast::http::response<beast::http::string_body> refusal;
  tcp::resolver resolver(impl->ioc);

  // Each failing step calls this once and starts nothing further, so `finished` ends the pumping
  // loop.
  auto fail = [&](Error e) {
    failure = std::move(e);
    finished = true;
  };
  auto on_upgraded = [&](beast::error_code ec) {
    // upgrade_declined means the server answered with an HTTP response instead of switching
    // protocols; `refusal` holds that response, whose status and body go into HandshakeFailure.
    if (ec == websocket::error::upgrade_declined) {
      std::string text = "websocket: bad handshake (status " + std::to_string(refusal.result_int()) + ")";
      return fail(Error(text).with_payload(HandshakeFailure(refusal.result_int(), refusal.body())));
    }
    if (ec) return fail(network_error(host_port, ec, "websocket: handshake with"));
    finished = true;
  };
  auto upgrade = [&] {
    impl->with_stream([&](auto& s) {
      // The connect deadline also covered the TLS handshake; from here the websocket
      // handshake_timeout governs. Idle time-outs and pings are off, so an open connection never
      // times out on its own.
      beast::get_lowest_layer(s).expires_never();
      websocket::stream_base::timeout opts{};
      opts.handshake_timeout = timeout;
      opts.idle_timeout = websocket::stream_base::none();
      opts.keep_alive_pings = false;
      s.set_option(opts);
      s.async_handshake(refusal, host_port, target, on_upgraded);
    });
  };
  auto on_connected = [&](beast::error_code ec, const tcp::endpoint&) {
    if (ec) return fail(network_error(host_port, ec, "dial tcp"));
    if (auto* s = std::get_if<std::unique_ptr<TlsWs>>(&impl->ws)) {
      auto& stream = (*s)->next_layer();
      // SNI lets the server pick the certificate for `host`, and host_name_verification then
      // checks that certificate against `host`, on top of verify_peer's chain check.
      if (!SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
        return fail(Error("websocket: could not set the TLS server name"));
      }
      stream.set_verify_callback(ssl::host_name_verification(host));
      stream.async_handshake(ssl::stream_base::client, [&](beast::error_code hec) {
        if (hec) return fail(Error("websocket: TLS handshake with " + host_port + ": " + hec.message()));
        upgrade();
      });
      return;
    }
    upgrade();
  };
  // On success each resolved endpoint is tried in turn, all under the stream's deadline of
  // `timeout`.
  resolver.async_resolve(host, port, [&](beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail(network_error(host_port, ec, "dial tcp"));
    impl->with_stream([&](auto& s) {
      auto& lowest = beast::get_lowest_layer(s);
      lowest.expires_after(timeout);
      lowest.async_connect(results, on_connected);
    });
  });
  // Run the chain here until it ends: timers it leaves behind must not hold this thread.
  auto deadline = std::chrono::steady_clock::now() + timeout + std::chrono::seconds(1);
  // run_one_until runs one handler per call and returns 0 once the deadline passes or no work is
  // left. The extra second over `timeout` lets the stream's own timers fire first, so their
  // specific error is reported.
  while (!finished && impl->ioc.run_one_until(deadline) > 0) {
  }
  // Cancelling and closing make the pending handlers complete with errors; they get one more
  // second to record a failure, and if none does, a generic time-out is reported.
  if (!finished) {
    resolver.cancel();
    impl->with_stream([](auto& s) { beast::get_lowest_layer(s).close(); });
    auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!finished && impl->ioc.run_one_until(grace) > 0) {
    }
    if (!failure) failure = Error("websocket: dial " + host_port + ": i/o timeout")
                                .with_payload(http::TransportFailure(http::FailureKind::timeout, "GET", url,
                                                                     "i/o timeout"));
  }
  if (failure) return *failure;
  // run_one_until may leave the context stopped after it ran out of work, and without restart
  // run() on the new thread would return at once.
  impl->ioc.restart();

  // The guard is in place before the thread starts, so run() cannot return before the first read
  // is posted.
  impl->work.emplace(net::make_work_guard(impl->ioc));
  impl->thread = std::thread([raw = impl.get()] { raw->ioc.run(); });
  // The first read is posted because from here on the stream is used only on the I/O thread.
  net::post(impl->ioc, [self = impl] { self->start_read(); });
  return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Result<Message> Connection::read() {
  std::unique_lock lock(impl_->mu);
  // Waits for a message or the end; messages that arrived before the end are still returned first.
  impl_->cv.wait(lock, [&] { return !impl_->inbox.empty() || impl_->ended.has_value(); });
  return impl_->take();
}

Result<Message> Connection::read_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // wait_for returns the predicate's value, so a time-out leaves the inbox and the connection as
  // they were.
  bool ready = impl_->cv.wait_for(lock, timeout, [&] { return !impl_->inbox.empty() || impl_->ended.has_value(); });
  if (!ready) return Error("websocket: no message within the time-out").with_payload(ReadTimeout{});
  return impl_->take();
}

Status Connection::write_text(std::string_view data) { return impl_->write(data, true); }

Status Connection::write_binary(std::string_view data) { return impl_->write(data, false); }

// Holds write_mu so no write is in flight while the close frame goes out. Setting `closing` before
// posting lets on_read ignore its aborted read, leaving this completion to set `ended`; the
// returned status is mapped as a write's would be.
Status Connection::close(int code, std::string_view reason) {
  std::lock_guard wl(impl_->write_mu);
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto future = done->get_future();
  websocket::close_reason cr(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size()));
  {
    std::lock_guard lock(impl_->mu);
    impl_->closing = true;
  }
  net::post(impl_->ioc, [self = impl_, done, cr] {
    self->with_stream([&](auto& s) {
      s.async_close(cr, [self, done](beast::error_code ec) {
        // The peer's answer ends reading as a close it sent would.
        Error end = self->reading_error(ec ? ec : beast::error_code(websocket::error::closed));
        {
          std::lock_guard lock(self->mu);
          // If reading already ended, for example because the read saw the peer's close first,
          // that earlier error stands.
          if (!self->ended) self->ended = std::move(end);
          self->cv.notify_all();
        }
        done->set_value(ec);
      });
    });
  });
  beast::error_code ec = future.get();
  if (ec) return impl_->write_error(ec);
  return {};
}

void Connection::drop() { impl_->drop(); }

}  // namespace qov::ws
