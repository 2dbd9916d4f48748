/*
 * Implements the Client's requests and the process-wide authentication state. Get, DoJSON, Del and
 * SendRaw first pass the path through check_path; send then joins base and path and hands the
 * request to the shared HTTP transport. A failed send becomes a TransportError, and a status of
 * 400 or more becomes a ServerError. InstallAuth fills the one Auth value under auth_mu and, on
 * its first call, adds two hooks to the transport: before_send adds the token and key to requests
 * for the same backend, and after_answer records that backend's answers. The hooks work on a copy
 * of Auth taken under the lock, so no request holds the mutex while it is sent.
 */
#include "internal/api/client.h"
#include "internal/api/raw.h"

#include <mutex>

#include "internal/api/record.h"
#include "lib/ascii.h"
#include "lib/go/strconv.h"
#include "lib/go/url.h"

namespace qov::api {
namespace {

constexpr const char* kDefaultBase = "http://127.0.0.1:47800";

// The authentication transport's settings: written at start-up, read by every request.
struct Auth {
  // Stays false until InstallAuth; the hooks and the accessors do nothing while it is false.
  bool installed = false;
  std::string host;
  bool host_pending = false;  // `host` still holds the base address it comes from
  std::string token;
  std::string client_key;
  std::string default_base = kDefaultBase;
};

std::mutex& auth_mu() {
  static std::mutex mu;
  return mu;
}
Auth& auth() {
  // Allocated once and never freed, so it stays valid even for a request made while static objects
  // are being destroyed.
  static auto* a = new Auth();
  return *a;
}
// The host of the base address is worked out when a request first needs it (under the lock): parsing the address
// loads the HTTP library, which a command that sends nothing (`qov version`) has no use for.
void settle_host(Auth& a) {
  if (!a.host_pending) return;
  a.host_pending = false;
  // If the base does not parse or has no host, the text is kept as it is, and host comparisons
  // then use the whole base text.
  if (auto url = http::parse_url(a.host); url && !url->host.empty()) a.host = url->host_port;
}
Auth auth_copy() {
  std::lock_guard lock(auth_mu());
  settle_host(auth());
  // Returns a copy, so the caller keeps its settings after the lock is released; a later
  // InstallAuth does not change a request already under way.
  return auth();
}

// Go's net.SplitHostPort; nothing when the text does not split.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view s) {
  // Bracketed form: "[::1]:80" gives ("::1", "80"). A missing ']', nothing after it, or no ':'
  // right after it gives nothing.
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return std::nullopt;
    std::string_view host = s.substr(1, close - 1);
    std::string_view port = s.substr(close + 2);
    if (port.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
    return std::make_pair(std::string(host), std::string(port));
  }
  // Splits at the last colon, so "a:80" gives ("a", "80"), while "a:b:80" is refused because its
  // host still holds a colon; a text with no colon gives nothing.
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = s.substr(0, colon);
  if (host.find_first_of(":[]") != std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(host), std::string(s.substr(colon + 1)));
}

// Whether a request to `url` may carry the token and the key, given the transport's settings.
struct Allowed {
  bool same = false;
  bool token = false;
  bool key = false;
};
Allowed allowed_for(const std::optional<http::Url>& url, const Auth& a) {
  Allowed out;
  // An address that does not parse may carry neither header and does not count as the same
  // backend.
  if (!url) return out;
  out.same = SameBackend(url->host_port, a.host);
  bool loop = isLoopback(url->host);
  bool secure = url->scheme == "https" || url->scheme == "wss";
  // The token needs https or wss, or a loopback host; the key needs a loopback host whatever the
  // scheme. So an https address elsewhere gets the token but never the key.
  out.token = secure || loop;
  out.key = loop;
  return out;
}

void before_send(http::Request& req) {
  Auth a = auth_copy();
  if (!a.installed) return;
  auto url = http::parse_url(req.url);
  Allowed ok = allowed_for(url, a);
  // Requests to any other server are left untouched, so the token is not added to a third-party
  // URL sent through the same transport.
  if (!ok.same) return;
  // An Authorization header the caller set is kept, not replaced; the token is added only when it
  // is set and allowed.
  if (!a.token.empty() && ok.token && !req.has_header("Authorization")) {
    req.headers.emplace_back("Authorization", "Bearer " + a.token);
  }
  if (!a.client_key.empty() && ok.key && !req.has_header("X-Qov-Client")) {
    req.headers.emplace_back("X-Qov-Client", a.client_key);
  }
}

void after_answer(const http::Request& req, Result<http::Response>& result) {
  // Failed sends are not recorded; only answers from the installed backend reach record.
  if (!result.ok()) return;
  Auth a = auth_copy();
  if (!a.installed) return;
  auto url = http::parse_url(req.url);
  if (!url || !SameBackend(url->host_port, a.host)) return;
  record(req, *result);
}

Result<http::Response> send(const Client& c, std::string_view method, std::string_view path,
                            std::optional<std::string> body, bool json_type) {
  http::Request req;
  req.method = std::string(method);
  // Plain concatenation: a base ending in '/' and a path starting with one give "//".
  req.url = c.Base() + std::string(path);
  req.timeout = c.Timeout();
  req.body = std::move(body);
  if (json_type) req.headers.emplace_back("Content-Type", "application/json");
  return http::send(req);
}

// A path whose segment is "." or ".." (also written with %2e) would be folded into another route by the server or
// a proxy on the way: it is refused here, before anything is sent.
Status check_path(std::string_view path) {
  // Only the path part is checked; the query and fragment are cut off at the first '?' or '#'.
  std::string_view p = path.substr(0, path.find_first_of("?#"));
  size_t start = 0;
  // The test uses <= so the empty segment after a trailing slash is visited too. Example:
  // "/a/%2E%2e/b" splits into "", "a", "%2E%2e" and "b"; the third decodes to ".." and the path is
  // refused.
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string seg;
    std::string_view raw = p.substr(start, end - start);
    for (size_t i = 0; i < raw.size(); ++i) {
      // Only %2e, in either case, is decoded; other escapes stay as written, so "%2f" does not
      // split a segment.
      if (raw[i] == '%' && i + 2 < raw.size() && raw[i + 1] == '2' && (raw[i + 2] == 'e' || raw[i + 2] == 'E')) {
        seg += '.';
        i += 2;
      } else {
        seg += raw[i];
      }
    }
    if (seg == "." || seg == "..") {
      return Error("refusing to send " + go::Quote(path) + ": a path segment may not be \".\" or \"..\"");
    }
    start = end + 1;
  }
  return {};
}

Status decode_into(const http::Response& res, Json& out) {
  auto decoded = go::json::DecodeFirst(res.read_body());
  // A body that does not decode returns its decoding error and leaves out unchanged.
  if (!decoded.ok()) return decoded.error();
  out = std::move(decoded).value();
  return {};
}

}  // namespace

Client Client::New(std::string base) { return Client(std::move(base), kDefaultTimeout); }

Client Client::WithTimeout(std::chrono::milliseconds timeout) const { return Client(base_, timeout); }

Status Client::Get(std::string_view path, Json& out) const {
  if (Status s = check_path(path); !s) return s;
  auto res = send(*this, "GET", path, std::nullopt, false);
  if (!res.ok()) return TransportError(res.error());
  // On an error status the body is read as text into the error, and nothing is decoded into out.
  if (res->status >= 400) return ServerError(res->status, res->read_body());
  return decode_into(*res, out);
}

Status Client::DoJSON(std::string_view method, std::string_view path, const std::optional<Json>& in,
                      Json* out) const {
  if (Status s = check_path(path); !s) return s;
  std::string body = in ? go::json::Marshal(*in) : std::string("null");
  auto res = send(*this, method, path, std::move(body), true);
  if (!res.ok()) return TransportError(res.error());
  if (res->status >= 400) return ServerError(res->status, res->read_body());
  // With no out the answer body is never read, so even a non-JSON success answer counts as
  // success.
  if (out == nullptr) return {};
  return decode_into(*res, *out);
}

Result<std::string> SendRaw(const Client& c, std::string_view method, std::string_view path,
                            const std::optional<Json>& in) {
  if (Status s = check_path(path); !s) return s.error();
  std::optional<std::string> body;
  // Only GET goes without a body and without the JSON content type; every other method sends in,
  // or the text null.
  if (method != "GET") body = in ? go::json::Marshal(*in) : std::string("null");
  auto res = send(c, method, path, std::move(body), method != "GET");
  if (!res.ok()) return TransportError(res.error());
  if (res->status >= 400) return ServerError(res->status, res->read_body());
  // The body is returned as text without decoding, even when it is empty.
  return res->read_body();
}

Status Client::Del(std::string_view path) const {
  if (Status s = check_path(path); !s) return s;
  auto res = send(*this, "DELETE", path, std::nullopt, false);
  if (!res.ok()) return TransportError(res.error());
  if (res->status >= 400) return ServerError(res->status, res->read_body());
  return {};
}

Status Client::Ping() const {
  // Skips check_path and ignores the status, so even a 500 answer counts as reachable. A failed
  // send is passed on without being wrapped in TransportError.
  auto res = send(*this, "GET", "/health", std::nullopt, false);
  if (!res.ok()) return res.error();
  return {};
}

Client DefaultClient() {
  // Locked because InstallAuth may replace default_base at the same time.
  std::lock_guard lock(auth_mu());
  return Client::New(auth().default_base);
}

Result<Json> GetAny(std::string_view path) {
  Json out;
  // The leading slash is added here, so "projects" becomes "/projects".
  if (Status s = DefaultClient().Get("/" + std::string(path), out); !s.ok()) return s.error();
  return out;
}

// A decoded answer that must be an object (or null, which Go decodes into a nil map).
Result<Json> object_only(Json value) {
  // Example: an answer of [1,2] gives "json: cannot unmarshal array into Go value of type
  // map[string]interface {}", the same text Go's decoder gives.
  if (value.is_object() || value.is_null()) return value;
  const char* kind = value.is_array() ? "array" : value.is_string() ? "string" : value.is_boolean() ? "bool" : "number";
  return Error(std::string("json: cannot unmarshal ") + kind + " into Go value of type map[string]interface {}");
}

Result<Json> Get(std::string_view path) {
  auto any = GetAny(path);
  if (!any.ok()) return any;
  return object_only(std::move(any).value());
}

Result<Json> Post(std::string_view path, const Json& body) {
  Json out;
  if (Status s = DefaultClient().Post("/" + std::string(path), body, &out); !s.ok()) return s.error();
  return object_only(std::move(out));
}

Status Delete(std::string_view path) { return DefaultClient().Del("/" + std::string(path)); }

void InstallAuth(std::string_view base_url, std::string_view token) {
  std::string base(base_url);
  // Only the default base loses its trailing slashes; host keeps the base as given until
  // settle_host reduces it to host:port.
  std::string trimmed = base;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();

  bool first = false;
  {
    std::lock_guard lock(auth_mu());
    Auth& a = auth();
    // Each call replaces the token and clears the client key, so SetClientKey must be called after
    // InstallAuth, or its key is lost.
    first = !a.installed;
    a.installed = true;
    a.host = base;  // its host:port once settle_host has run
    a.host_pending = true;
    a.token = std::string(token);
    a.client_key.clear();
    a.default_base = trimmed;
  }
  if (first) {
    // Once per process: the hooks read the settings above on every request.
    static std::once_flag once;
    std::call_once(once, [] {
      http::Hook hook;
      hook.before_send = before_send;
      hook.after_answer = after_answer;
      http::Transport::instance().add_hook(std::move(hook));
    });
  }
}

void SetClientKey(std::string_view key) {
  std::lock_guard lock(auth_mu());
  // Before InstallAuth the key is dropped, not kept for later.
  if (auth().installed) auth().client_key = std::string(key);
}

std::string CurrentClientKey() {
  std::lock_guard lock(auth_mu());
  return auth().installed ? auth().client_key : std::string();
}

std::string CurrentToken() {
  std::lock_guard lock(auth_mu());
  return auth().installed ? auth().token : std::string();
}

std::string AuthHost() {
  std::lock_guard lock(auth_mu());
  if (!auth().installed) return std::string();
  settle_host(auth());
  return auth().host;
}

http::Headers AuthHeader() {
  Auth a = auth_copy();
  http::Headers h;
  if (!a.installed) return h;
  // This form applies no scheme or host rules: each header is added whenever its value is set.
  if (!a.token.empty()) h.emplace_back("Authorization", "Bearer " + a.token);
  if (!a.client_key.empty()) h.emplace_back("X-Qov-Client", a.client_key);
  return h;
}

http::Headers AuthHeader(std::string_view url) {
  Auth a = auth_copy();
  http::Headers h;
  if (!a.installed) return h;
  // Applies only the scheme and loopback rules; it does not check that the URL names the installed
  // backend.
  Allowed ok = allowed_for(http::parse_url(url), a);
  if (!a.token.empty() && ok.token) h.emplace_back("Authorization", "Bearer " + a.token);
  if (!a.client_key.empty() && ok.key) h.emplace_back("X-Qov-Client", a.client_key);
  return h;
}

bool isLoopback(std::string_view host) {
  // A host still in brackets is never counted as loopback here.
  if (host.find_first_of("[]") != std::string_view::npos) return false;
  return http::is_loopback_host(host);
}

bool SameBackend(std::string_view a, std::string_view b) {
  auto split = [](std::string_view s) {
    // A text that does not split is taken whole as the host with an empty port, so "h" and "h:80"
    // never match.
    if (auto hp = splitHostPort(s)) return *hp;
    return std::make_pair(std::string(s), std::string());
  };
  auto [ha, pa] = split(a);
  auto [hb, pb] = split(b);
  // Ports are compared as text, so "80" and "080" differ; with equal ports, "Example:80" and
  // "example:80" match because case is ignored.
  if (pa != pb) return false;
  if (ascii::equal_fold(ha, hb)) return true;
  return isLoopback(ha) && isLoopback(hb);
}

std::string PathEscape(std::string_view s) { return go::PathEscape(s); }
std::string QueryEscape(std::string_view s) { return go::QueryEscape(s); }

}  // namespace qov::api
