#include "tests/support/http_probe.h"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace qov::testing {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127. Only ASCII letters
  // change.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void apply_headers(bhttp::fields& fields, const std::map<std::string, std::string>& headers, int port) {
  bool host_given = false;
  for (const auto& [k, v] : headers) {
    if (lower(k) == "host") {
      host_given = true;
      if (v.empty()) {
        fields.erase(bhttp::field::host);
        continue;
      }
    }
    fields.set(k, v);
  }
  if (!host_given) fields.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
}

}  // namespace

qov::Json ProbeAnswer::json() const { return qov::Json::parse(body, nullptr, false); }

ProbeAnswer http_request(int port, const std::string& method, const std::string& target, const std::string& body,
                         const std::map<std::string, std::string>& headers, int timeout_ms) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  // The deadline covers the connect and is restarted before the write, so the write and the read
  // then share one full timeout.
  stream.expires_after(std::chrono::milliseconds(timeout_ms));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  bhttp::request<bhttp::string_body> req;
  req.method_string(method);
  req.target(target);
  // HTTP/1.1, asking the server to close the connection after answering.
  req.version(11);
  req.keep_alive(false);
  apply_headers(req.base(), headers, port);
  // A body and its Content-Length are added when a body is given or the method usually carries
  // one, so a POST with no body still gets a Content-Length.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.body() = body;
    req.prepare_payload();
  }
  stream.expires_after(std::chrono::milliseconds(timeout_ms));
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Raises the body limit to 256 MiB, 256 << 20 bytes.
  parser.body_limit(256u << 20);
  // A HEAD answer has no body even when it announces a Content-Length, so the parser must not wait
  // for one.
  if (method == "HEAD") parser.skip(true);
  bhttp::read(stream, buffer, parser);
  const auto& res = parser.get();
  ProbeAnswer a;
  a.status = static_cast<int>(res.result_int());
  a.body = res.body();
  // Names are lower-cased, and a header sent more than once keeps only its last value.
  for (const auto& f : res) a.headers[lower(std::string(f.name_string()))] = std::string(f.value());
  beast::error_code ec;
  // Errors from shutdown are ignored, since the answer is already complete.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return a;
}

// ended turns true once a read fails or close() is called. After that, read() returns nullopt at
// once and the destructor leaves the socket alone.
struct WsProbe::Impl {
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  bool ended = false;
};

WsProbe::WsProbe(int port, const std::string& target, const std::map<std::string, std::string>& headers,
                 int timeout_ms)
    : impl_(std::make_unique<Impl>()) {
  auto& lowest = beast::get_lowest_layer(impl_->ws);
  lowest.expires_after(std::chrono::milliseconds(timeout_ms));
  lowest.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  // The decorator is stored in the stream and runs during the handshake, so it captures headers
  // and port by value.
  impl_->ws.set_option(websocket::stream_base::decorator([headers, port](websocket::request_type& req) {
    apply_headers(req.base(), headers, port);
  }));
  websocket::response_type res;
  beast::error_code ec;
  // On a refusal, `res` holds the server's answer, so its status goes into the exception message.
  impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
  if (ec) {
    throw std::runtime_error("websocket upgrade refused with status " + std::to_string(res.result_int()) + ": " +
                             ec.message());
  }
  // The deadline restarts after the upgrade and is never reset again, so every later read and
  // write shares this one budget.
  lowest.expires_after(std::chrono::milliseconds(timeout_ms));
}

WsProbe::~WsProbe() {
  // Closes the socket without sending a close frame.
  if (!impl_->ended) {
    beast::error_code ec;
    beast::get_lowest_layer(impl_->ws).socket().close(ec);
  }
}

void WsProbe::send(const std::string& text) {
  // Marks outgoing frames as text rather than binary.
  impl_->ws.text(true);
  impl_->ws.write(net::buffer(text));
}

std::optional<std::string> WsProbe::read() {
  if (impl_->ended) return std::nullopt;
  beast::error_code ec;
  // The buffer is emptied before each read, so it holds only the new message.
  impl_->buffer.consume(impl_->buffer.size());
  impl_->ws.read(impl_->buffer, ec);
  // Beast reports closed after a close frame arrives, and the stream then holds its reason.
  if (ec == websocket::error::closed) {
    impl_->ended = true;
    auto reason = impl_->ws.reason();
    close_code_ = reason.code == websocket::close_code::none ? 1005 : static_cast<int>(reason.code);
    return std::nullopt;
  }
  // Any other error, a timeout included, ends the connection without a close code; that is how
  // close_code() tells a dropped connection from a closed one.
  if (ec) {
    impl_->ended = true;
    close_code_.reset();
    return std::nullopt;
  }
  return beast::buffers_to_string(impl_->buffer.data());
}

// Blocks until the server closes the connection, the connection drops, or the deadline passes.
std::vector<std::string> WsProbe::read_all() {
  std::vector<std::string> out;
  while (auto m = read()) out.push_back(*m);
  return out;
}

// Beast's close sends a close frame and then reads until the peer's close frame arrives. Errors
// are ignored, and the probe is marked ended either way.
void WsProbe::close(int code) {
  if (impl_->ended) return;
  beast::error_code ec;
  impl_->ws.close(websocket::close_reason(static_cast<websocket::close_code>(code)), ec);
  impl_->ended = true;
}

int ws_upgrade_status(int port, const std::string& target, const std::map<std::string, std::string>& headers) {
  // A raw upgrade request: the answer's status is exactly what the server sent (101 when it accepted).
  std::map<std::string, std::string> h = {{"Connection", "Upgrade"},
                                          {"Upgrade", "websocket"},
                                          {"Sec-WebSocket-Version", "13"},
                                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  // Caller headers replace defaults spelled the same way, e.g. another Sec-WebSocket-Version.
  for (const auto& [k, v] : headers) h[k] = v;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  // Unlike the other clients, this one uses a fixed 30-second deadline.
  stream.expires_after(std::chrono::seconds(30));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  bhttp::request<bhttp::empty_body> req{bhttp::verb::get, target, 11};
  apply_headers(req.base(), h, port);
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.skip(false);
  // Only the header is read. After a 101 the connection speaks WebSocket, so waiting for a body
  // could block.
  bhttp::read_header(stream, buffer, parser);
  int status = static_cast<int>(parser.get().result_int());
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return status;
}

}  // namespace qov::testing
