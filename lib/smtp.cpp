// libcurl opens the connection, reads the greeting, says EHLO and upgrades with STARTTLS (it is asked for the
// connection only, with no login, so it never sends a password); the rest of the dialogue (EHLO again for the
// login mechanisms, AUTH, MAIL, RCPT, DATA, QUIT) is written here over that connection, which keeps QUIT in our
// hands on every way out.
#include "lib/smtp.h"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include "lib/fs.h"

namespace qov::smtp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxReply = 64 * 1024;
constexpr std::chrono::milliseconds kQuitWait{5000};

struct Reply {
  int code = 0;
  std::string text;  // every line of the reply, joined by "\n"
};

// An envelope address as it may stand between angle brackets.
bool plain_address(const std::string& a) {
  if (a.empty() || a.size() > 320) return false;
  return std::all_of(a.begin(), a.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '<' && c != '>';
  });
}

// The reply as an error names it: its lines on one line, at most 300 bytes.
std::string said(const Reply& r) {
  std::string t = r.text;
  std::replace(t.begin(), t.end(), '\n', ' ');
  if (t.size() > 300) t.resize(300);
  return t;
}

// CRLF line ends and doubled leading dots; the message then ends with CRLF.
std::string stuffed(std::string_view m) {
  std::string out;
  out.reserve(m.size() + m.size() / 50 + 8);
  bool line_start = true;
  for (size_t i = 0; i < m.size(); ++i) {
    const char ch = m[i];
    if (ch == '\r' || ch == '\n') {
      if (ch == '\r' && i + 1 < m.size() && m[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && ch == '.') out.push_back('.');
    out.push_back(ch);
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  return out;
}

class Session {
 public:
  Session(CURL* curl, curl_socket_t sock, std::string server, std::chrono::milliseconds wait)
      : curl_(curl), sock_(sock), server_(std::move(server)), wait_(wait) {}

  // One command and its reply; an error when no reply came or its code is not one of `ok`.
  Result<Reply> command(const std::string& line, std::initializer_list<int> ok, const std::string& step) {
    if (auto sent = write(line + "\r\n", wait_); !sent) return sent.error();
    return expect(ok, step);
  }

  Result<Reply> expect(std::initializer_list<int> ok, const std::string& step) {
    auto r = read_reply(wait_);
    if (!r) return r.error();
    if (std::find(ok.begin(), ok.end(), r->code) == ok.end()) {
      return Error("the mail server " + server_ + " refused " + step + ": " + said(*r));
    }
    return r;
  }

  Status write(std::string_view bytes) { return write(bytes, wait_); }
  Status write(std::string_view bytes, std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    while (!bytes.empty()) {
      size_t n = 0;
      const CURLcode rc = curl_easy_send(curl_, bytes.data(), bytes.size(), &n);
      if (rc == CURLE_AGAIN) {
        if (!ready(POLLOUT, end)) return Error("the mail server " + server_ + " did not take our data in time");
        continue;
      }
      if (rc != CURLE_OK) return Error("the connection to the mail server " + server_ + " broke: " + curl_easy_strerror(rc));
      bytes.remove_prefix(n);
    }
    return {};
  }

  Result<Reply> read_reply(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    Reply r;
    for (;;) {
      const size_t eol = in_.find('\n');
      if (eol != std::string::npos) {
        std::string line = in_.substr(0, eol);
        in_.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
          return Error("the mail server " + server_ + " sent a reply that is not SMTP");
        }
        if (!r.text.empty()) r.text += '\n';
        r.text += line;
        if (line.size() == 3 || line[3] != '-') {
          r.code = std::stoi(line.substr(0, 3));
          return r;
        }
        continue;
      }
      if (in_.size() + r.text.size() > kMaxReply) return Error("the mail server " + server_ + " sent too long a reply");
      char buf[4096];
      size_t n = 0;
      const CURLcode rc = curl_easy_recv(curl_, buf, sizeof buf, &n);
      if (rc == CURLE_AGAIN) {
        if (!ready(POLLIN, end)) return Error("the mail server " + server_ + " did not answer in time");
        continue;
      }
      if (rc != CURLE_OK) return Error("the connection to the mail server " + server_ + " broke: " + curl_easy_strerror(rc));
      if (n == 0) return Error("the mail server " + server_ + " closed the connection");
      in_.append(buf, n);
    }
  }

  // QUIT, once; its reply is waited for briefly and its failures do not matter.
  void quit() {
    if (quit_) return;
    quit_ = true;
    const auto wait = std::min(wait_, kQuitWait);
    if (write("QUIT\r\n", wait)) (void)read_reply(wait);
  }

 private:
  // Waits (a second at most) for the socket; false once `end` has passed.
  bool ready(short events, Clock::time_point end) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{static_cast<int>(sock_), events, 0};
    (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    return true;
  }

  CURL* curl_;
  curl_socket_t sock_;
  std::string server_;
  std::chrono::milliseconds wait_;
  std::string in_;
  bool quit_ = false;
};

// The login mechanisms the EHLO reply names ("AUTH PLAIN LOGIN", or the older "AUTH=...").
std::vector<std::string> mechanisms(const std::string& ehlo) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= ehlo.size()) {
    size_t end = ehlo.find('\n', start);
    if (end == std::string::npos) end = ehlo.size();
    std::string line = ehlo.substr(start, end - start);
    start = end + 1;
    if (line.size() < 4) continue;
    std::string words = line.substr(4);
    std::transform(words.begin(), words.end(), words.begin(), [](unsigned char c) { return std::toupper(c); });
    if (!words.starts_with("AUTH ") && !words.starts_with("AUTH=")) continue;
    size_t i = 5;
    while (i < words.size()) {
      size_t j = words.find(' ', i);
      if (j == std::string::npos) j = words.size();
      if (j > i) out.push_back(words.substr(i, j - i));
      i = j + 1;
    }
  }
  return out;
}

Status log_in(Session& s, const std::string& ehlo, const Login& login) {
  const auto mechs = mechanisms(ehlo);
  const auto has = [&](const char* m) { return std::find(mechs.begin(), mechs.end(), m) != mechs.end(); };
  if (has("PLAIN")) {
    const std::string token = fs::base64_encode(std::string(1, '\0') + login.user + std::string(1, '\0') + login.password);
    auto r = s.command("AUTH PLAIN " + token, {235, 334}, "the login");
    if (!r) return r.error();
    if (r->code == 334) {
      if (auto again = s.command(token, {235}, "the login"); !again) return again.error();
    }
    return {};
  }
  if (has("LOGIN")) {
    if (auto r = s.command("AUTH LOGIN", {334}, "the login"); !r) return r.error();
    if (auto r = s.command(fs::base64_encode(login.user), {334}, "the login"); !r) return r.error();
    if (auto r = s.command(fs::base64_encode(login.password), {235}, "the login"); !r) return r.error();
    return {};
  }
  return Error("the mail server offers no login this program can use (PLAIN or LOGIN)");
}

Status exchange(Session& s, const Login& login, const Envelope& envelope, std::string_view message) {
  auto ehlo = s.command("EHLO localhost", {250}, "EHLO");
  if (!ehlo) return ehlo.error();
  if (!login.user.empty()) {
    if (auto in = log_in(s, ehlo->text, login); !in) return in;
  }
  if (auto r = s.command("MAIL FROM:<" + envelope.from + ">", {250}, "the sender " + envelope.from); !r) {
    return r.error();
  }
  for (const std::string& to : envelope.to) {
    if (auto r = s.command("RCPT TO:<" + to + ">", {250, 251}, "the recipient " + to); !r) return r.error();
  }
  if (auto r = s.command("DATA", {354}, "the message"); !r) return r.error();
  if (auto w = s.write(stuffed(message) + ".\r\n"); !w) {
    return w;
  }
  if (auto r = s.expect({250}, "the message"); !r) return r.error();
  return {};
}

}  // namespace

Status send(const Server& server, const Login& login, const Envelope& envelope, std::string_view message,
            std::chrono::milliseconds timeout) {
  const std::string name = server.host + ":" + std::to_string(server.port);
  if (server.host.empty()) return Error("no mail server is set");
  if (server.port < 1 || server.port > 65535) return Error("the mail server's port " + std::to_string(server.port) + " is not a port");
  if (envelope.to.empty()) return Error("the mail has no recipient");
  for (const std::string& a : envelope.to) {
    if (!plain_address(a)) return Error("the recipient address " + a + " cannot be used");
  }
  if (!plain_address(envelope.from)) return Error("the sender address " + envelope.from + " cannot be used");
  const bool v6 = server.host.find(':') != std::string::npos;
  const std::string url = "smtp://" + (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Error("cannot start the mail client");
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
  // TRY, so that a server without STARTTLS is still spoken to (to say QUIT); nothing else is sent on a plain line.
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  }
  const long ms = std::max<long>(1, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, std::max<long>(1, ms / 1000));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    const std::string why = error[0] != '\0' ? error : curl_easy_strerror(rc);
    return Error("the mail server " + name + " could not be reached safely: " + why);
  }
  curl_socket_t sock = CURL_SOCKET_BAD;
  curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock);
  // The server's certificate chain is on record only when the connection went over to TLS.
  curl_certinfo* chain = nullptr;
  curl_easy_getinfo(c, CURLINFO_CERTINFO, &chain);
  const bool tls = chain != nullptr && chain->num_of_certs > 0;
  if (sock == CURL_SOCKET_BAD) return Error("the mail server " + name + " closed the connection");
  Session session(c, sock, name, timeout);
  Status result;
  if (!tls) {
    result = Error("the mail server " + name + " does not offer STARTTLS, so nothing was sent");
  } else {
    result = exchange(session, login, envelope, message);
  }
  session.quit();
  return result;
}

}  // namespace qov::smtp
