/*
 * Runs one IMAP conversation over a blocking socket, optionally wrapped in OpenSSL TLS. Client's
 * constructor drives Impl in order: connect_tcp, then start_tls when TLS is on from the start,
 * then the greeting. On a plain connection it goes on to read the capability list and takes
 * STARTTLS when offered. Every read goes through one buffer with a read position, used: fill
 * appends socket bytes, read_line and read_bytes consume them, and read_response joins a line with
 * its {n} literals. command tags each request and gathers untagged answers until its own tagged
 * line, which the free functions below then pick apart by name and number.
 */
#include "lib/imap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/ascii.h"

namespace qov::imap {

namespace {

// Bytes asked of each socket or TLS read.
constexpr std::size_t kChunk = 64 * 1024;
// A literal larger than this is refused rather than read into memory.
constexpr std::size_t kLiteralLimit = std::size_t{256} << 20;
// An unread stretch longer than this with no LF in it is refused as a line.
constexpr std::size_t kLineLimit = std::size_t{1} << 20;

[[noreturn]] void fail(const std::string& kind, const std::string& message) { throw Failure(kind, message); }

// Takes the oldest queued OpenSSL error and clears the rest of the queue, so stale errors are not
// reported for a later failure.
std::string tls_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS failure";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "TLS failure";
}

bool loopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// A host written as an IPv4 or IPv6 literal is matched against the certificate's IP entries
// instead of its names.
bool literal_ip(const std::string& host) {
  in6_addr scratch{};
  return ::inet_pton(AF_INET, host.c_str(), &scratch) == 1 || ::inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
}

// Case-insensitive prefix match that needs a space or the end right after the word, so OK matches
// "ok [x]" but not "OKAY".
bool starts_with_word(std::string_view line, std::string_view word) {
  return line.size() >= word.size() && ascii::equal_fold(line.substr(0, word.size()), word) &&
         (line.size() == word.size() || line[word.size()] == ' ');
}

}  // namespace

struct Client::Impl {
  Endpoint endpoint;
  int fd = -1;
  // The connected address, kept for login's loopback check.
  sockaddr_storage peer{};
  SSL_CTX* tls_ctx = nullptr;
  SSL* tls = nullptr;
  std::string buffer;  // bytes read and not yet used
  std::size_t used = 0;
  // Tags run Q1, Q2 and so on, one per command.
  int next_tag = 1;
  std::vector<std::string> capabilities;

  ~Impl() {
    if (tls != nullptr) SSL_free(tls);
    if (tls_ctx != nullptr) SSL_CTX_free(tls_ctx);
    if (fd >= 0) ::close(fd);
  }

  int wait_ms() const { return static_cast<int>(endpoint.wait.count()); }

  void connect_tcp() {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    const int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) fail("NameResolutionError", endpoint.host + ": " + ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> hold(found, &::freeaddrinfo);
    std::string last = "no address";
    bool timed_out = false;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const int s = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (s < 0) continue;
      // The socket is non-blocking so that poll can bound connect. EINPROGRESS means the connect
      // is still pending, and SO_ERROR then gives its result. Each resolved address is tried in
      // turn, and a timeout on any one of them is remembered.
      int err = ::connect(s, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
      if (err == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        const int ready = ::poll(&p, 1, wait_ms());
        socklen_t len = sizeof err;
        if (ready == 0) {
          err = ETIMEDOUT;
          timed_out = true;
        } else if (ready < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
          err = errno;
        }
      }
      if (err == 0) {
        fd = s;
        std::memcpy(&peer, a->ai_addr, a->ai_addrlen);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // After switching back to blocking mode, receive and send timeouts of wait make a stalled
        // read or write return EAGAIN or EWOULDBLOCK, which fill and send report as TimeoutError.
        // For a wait of 2500 ms, tv is 2 s and 500000 us.
        timeval tv{static_cast<time_t>(endpoint.wait.count() / 1000),
                   static_cast<suseconds_t>((endpoint.wait.count() % 1000) * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        return;
      }
      last = std::strerror(err);
      ::close(s);
    }
    // A timeout on any address is reported in place of the last error text.
    if (timed_out) fail("TimeoutError", "connecting to " + endpoint.host + " timed out");
    fail("ConnectionError", "cannot connect to " + endpoint.host + ":" + port + ": " + last);
  }

  void start_tls() {
    tls_ctx = SSL_CTX_new(TLS_client_method());
    if (tls_ctx == nullptr || SSL_CTX_set_default_verify_paths(tls_ctx) != 1) fail("SSLError", tls_reason());
    // The chain is checked against the default trust store, and SSL_connect fails when it does not
    // pass.
    SSL_CTX_set_verify(tls_ctx, SSL_VERIFY_PEER, nullptr);
    tls = SSL_new(tls_ctx);
    if (tls == nullptr || SSL_set_fd(tls, fd) != 1) fail("SSLError", tls_reason());
    const std::string& host = endpoint.host;
    bool ready;
    if (literal_ip(host)) {
      ready = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str()) == 1;
    } else {
      ready = SSL_set_tlsext_host_name(tls, host.c_str()) == 1 && SSL_set1_host(tls, host.c_str()) == 1;
    }
    if (!ready) fail("SSLError", tls_reason());
    // errno is cleared so that EAGAIN after a failed handshake reflects the receive timeout set in
    // connect_tcp.
    errno = 0;
    if (SSL_connect(tls) != 1) {
      // A failed verification is reported with its X509 reason rather than with whatever the error
      // queue holds.
      const long verify = SSL_get_verify_result(tls);
      if (verify != X509_V_OK) {
        ERR_clear_error();
        fail("SSLError", std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) fail("TimeoutError", "the TLS handshake timed out");
      fail("SSLError", tls_reason());
    }
  }

  // Up to kChunk more bytes into the buffer; fails at the end of the stream.
  void fill() {
    // Once every buffered byte has been used, the buffer restarts empty so it does not keep
    // growing.
    if (used > 0 && used == buffer.size()) {
      buffer.clear();
      used = 0;
    }
    const std::size_t old = buffer.size();
    // Grows by kChunk so the read lands in place, then shrinks back to what arrived. A result of 0
    // or less leaves the size as before, and the method throws.
    buffer.resize(old + kChunk);
    long got;
    errno = 0;
    if (tls != nullptr) {
      got = SSL_read(tls, buffer.data() + old, static_cast<int>(kChunk));
    } else {
      do {
        got = ::recv(fd, buffer.data() + old, kChunk, 0);
      } while (got < 0 && errno == EINTR);
    }
    buffer.resize(old + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got > 0) return;
    if (errno == EAGAIN || errno == EWOULDBLOCK) fail("TimeoutError", "the server did not answer in time");
    if (tls != nullptr && got < 0) {
      const std::string reason = tls_reason();
      fail("SSLError", reason);
    }
    // got == 0 means the peer closed the stream.
    fail("ConnectionError", got == 0 ? "the server closed the connection" : std::strerror(errno));
  }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      long put;
      errno = 0;
      if (tls != nullptr) {
        // SSL_write takes an int length, so each write is capped at 1 << 30 bytes, and partial
        // writes loop until every byte is sent. MSG_NOSIGNAL keeps a closed peer from raising
        // SIGPIPE.
        put = SSL_write(tls, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
      } else {
        do {
          put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } while (put < 0 && errno == EINTR);
      }
      if (put <= 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) fail("TimeoutError", "the server did not take the command in time");
        fail(tls != nullptr ? "SSLError" : "ConnectionError",
             tls != nullptr ? tls_reason() : std::string(std::strerror(errno)));
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  // One line without its CRLF (or LF).
  std::string read_line() {
    // from marks where the LF search resumes, so bytes already searched are not searched again
    // after each fill.
    std::size_t from = used;
    for (;;) {
      const std::size_t end = buffer.find('\n', from);
      if (end != std::string::npos) {
        std::string line = buffer.substr(used, end - used);
        used = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buffer.size() - used > kLineLimit) fail("ProtocolError", "an answer line is too long");
      // Keep only what is unread before reading more.
      if (used > 0) {
        buffer.erase(0, used);
        used = 0;
      }
      from = buffer.size();
      fill();
    }
  }

  std::string read_bytes(std::size_t n) {
    std::string out;
    out.reserve(n);
    for (;;) {
      // Takes what the buffer holds first, then reads more until n bytes are collected. Bytes past
      // the literal stay in the buffer for the next read_line.
      const std::size_t take = std::min(n - out.size(), buffer.size() - used);
      out.append(buffer, used, take);
      used += take;
      if (out.size() == n) return out;
      buffer.clear();
      used = 0;
      fill();
    }
  }

  // One whole answer: a line and, for each "{n}" at its end, n bytes and the line's continuation.
  Response read_response() {
    Response r;
    for (;;) {
      std::string part = read_line();
      r.line += part;
      // A line continues only when it ends in {n} or {n+}. For "* 1 FETCH (BODY[] {42}", 42 bytes
      // go into literals and the next line, such as ")", is appended to line.
      if (part.size() < 3 || part.back() != '}') return r;
      const std::size_t open = part.rfind('{');
      if (open == std::string::npos) return r;
      std::string_view digits(part);
      digits = digits.substr(open + 1, digits.size() - open - 2);
      if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
      // At most 12 digits keeps stoull in range; anything else between the braces ends the answer
      // as plain text.
      if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return r;
      }
      const std::size_t n = std::stoull(std::string(digits));
      if (n > kLiteralLimit) fail("ProtocolError", "the server sent a literal of " + std::string(digits) + " bytes");
      r.literals.push_back(read_bytes(n));
    }
  }

  std::string tag() { return "Q" + std::to_string(next_tag++); }

  Reply command(std::string_view text) {
    const std::string t = tag();
    std::string wire = t;
    wire += ' ';
    wire += text;
    wire += "\r\n";
    send(wire);
    Reply reply;
    for (;;) {
      Response r = read_response();
      if (r.line.starts_with("* ")) {
        reply.untagged.push_back(std::move(r));
        continue;
      }
      // command sends only its one line, so a continuation request cannot be answered and fails.
      if (r.line.starts_with("+")) fail("ProtocolError", "unexpected continuation request");
      if (!r.line.starts_with(t + " ")) continue;  // a tag of no command of ours: not ours to read
      std::string_view rest = std::string_view(r.line).substr(t.size() + 1);
      // The outcome word must be followed by a space or the line's end. For "Q3 NO
      // [AUTHENTICATIONFAILED] bad", text becomes "[AUTHENTICATIONFAILED] bad".
      if (starts_with_word(rest, "OK")) {
        reply.outcome = Outcome::ok;
        rest.remove_prefix(2);
      } else if (starts_with_word(rest, "NO")) {
        reply.outcome = Outcome::no;
        rest.remove_prefix(2);
      } else if (starts_with_word(rest, "BAD")) {
        reply.outcome = Outcome::bad;
        rest.remove_prefix(3);
      } else {
        fail("ProtocolError", "unreadable answer: " + std::string(rest.substr(0, 200)));
      }
      if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      reply.text = std::string(rest);
      return reply;
    }
  }

  // The capability words of a "[CAPABILITY ...]" code or a "* CAPABILITY ..." answer.
  static std::vector<std::string> capability_words(std::string_view text) {
    // Splits on spaces, upper-cases each word, and stops at the first ], so a response code's
    // closing bracket and anything after it are left out.
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      std::size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != ']') ++j;
      if (j > i) words.push_back(ascii::upper(text.substr(i, j - i)));
      if (j < text.size() && text[j] == ']') break;
      i = j;
    }
    return words;
  }

  bool offers(std::string_view capability) const {
    for (const auto& c : capabilities) {
      if (ascii::equal_fold(c, capability)) return true;
    }
    return false;
  }

  void read_capabilities(const std::string& greeting) {
    // A [CAPABILITY ...] code in the greeting saves a round trip; 12 is the length of "[capability
    // ". Otherwise the CAPABILITY command is sent, and each "* CAPABILITY " line, past its
    // 13-character prefix, replaces the list.
    const std::size_t code = ascii::lower(greeting).find("[capability ");
    if (code != std::string::npos) {
      capabilities = capability_words(std::string_view(greeting).substr(code + 12));
      return;
    }
    const Reply reply = command("CAPABILITY");
    if (reply.outcome != Outcome::ok) return;
    for (const Response* r : untagged_named(reply, "CAPABILITY")) {
      capabilities = capability_words(std::string_view(r->line).substr(13));
    }
  }
};

Client::Client(const Endpoint& endpoint) : impl_(std::make_unique<Impl>()) {
  impl_->endpoint = endpoint;
  // A wait of zero or less is replaced by 30 seconds before any connect or read uses it.
  if (impl_->endpoint.wait.count() <= 0) impl_->endpoint.wait = std::chrono::milliseconds(30000);
  // Clears OpenSSL errors left over from earlier work so that tls_reason reports this connection's
  // own errors.
  ERR_clear_error();
  impl_->connect_tcp();
  if (endpoint.tls) impl_->start_tls();
  const Response greeting = impl_->read_response();
  if (starts_with_word(greeting.line, "* BYE")) fail("IMAPError", "the server closed at once: " + greeting.line);
  if (!starts_with_word(greeting.line, "* OK") && !starts_with_word(greeting.line, "* PREAUTH")) {
    fail("ProtocolError", "unexpected greeting: " + greeting.line.substr(0, 200));
  }
  // With TLS from the start, capabilities are not read and STARTTLS is not tried.
  if (endpoint.tls) return;
  impl_->read_capabilities(greeting.line);
  if (impl_->offers("STARTTLS")) {
    const Reply reply = impl_->command("STARTTLS");
    if (reply.outcome != Outcome::ok) fail("IMAPError", "STARTTLS refused: " + reply.text);
    // Bytes already buffered after the STARTTLS reply were read as plaintext before the handshake,
    // so they are refused rather than mixed into the TLS stream.
    if (impl_->used != impl_->buffer.size()) fail("ProtocolError", "the server sent data before the TLS handshake");
    impl_->start_tls();
  }
}

Client::~Client() = default;

bool Client::encrypted() const { return impl_->tls != nullptr; }

Reply Client::command(std::string_view command) { return impl_->command(command); }

void Client::login(const std::string& user, const std::string& password) {
  // Quoting runs first, so a line break in either value fails before the plaintext check and
  // before anything is sent.
  const std::string args = imap::quoted(user) + " " + imap::quoted(password);
  if (!encrypted() && !loopback(impl_->peer)) {
    fail("IMAPError", "the server offers no STARTTLS, and a password is sent in the clear only to this computer");
  }
  const Reply reply = impl_->command("LOGIN " + args);
  if (reply.outcome != Outcome::ok) fail("IMAPError", reply.text);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // CR, LF and NUL are refused because they would end or break the command line; a backslash and
    // a double quote each get a backslash before them.
    if (c == '\r' || c == '\n' || c == '\0') fail("IMAPError", "a login value may not hold a line break");
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// The word after "* " and, when that is a number, the word after it.
std::pair<std::string_view, std::string_view> first_words(std::string_view line) {
  // Drops "* ". For "* 5 FETCH (...)" the result is {"5", "FETCH"}; for "* SEARCH 1 2" it is {"",
  // "SEARCH"}.
  line.remove_prefix(2);
  const std::size_t sp = line.find(' ');
  std::string_view first = line.substr(0, sp);
  if (first.empty() || first.find_first_not_of("0123456789") != std::string_view::npos) return {"", first};
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  return {first, rest.substr(0, rest.find(' '))};
}

}  // namespace

// The pointers point into reply.untagged and stay valid only while reply lives unchanged.
std::vector<const Response*> untagged_named(const Reply& reply, std::string_view name) {
  std::vector<const Response*> out;
  for (const Response& r : reply.untagged) {
    if (ascii::equal_fold(first_words(r.line).second, name)) out.push_back(&r);
  }
  return out;
}

// Empty when the word after "* " is not a number.
std::string_view untagged_number(const Response& response) { return first_words(response.line).first; }

}  // namespace qov::imap
