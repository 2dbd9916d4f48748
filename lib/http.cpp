/*
 * Sends HTTP requests through libcurl, using one reusable easy handle per thread. perform checks a
 * Request and sets the handle up from it. Body bytes go through on_body into a Sink, which is a
 * string or a file. Header lines go through on_header into the Response. A failing curl code is
 * turned by classify into an Error carrying a TransportFailure. Transport::send and download copy
 * the request, run the before_send hooks from a locked snapshot of the hook list, call perform,
 * then run the after_answer hooks. download writes to a temporary sibling file and renames it only
 * after a 2xx answer and a successful flush.
 */
#include "lib/http.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "lib/ascii.h"
#include "lib/version.h"

namespace qov::http {
namespace {

constexpr auto iequals = ascii::equal_fold;

// Returns the first header whose name matches case-insensitively; later duplicates are never seen.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Runs curl_global_init once per process, whichever of parse_url or thread_handle calls first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as the program's error texts show a request's method.
std::string op_name(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    out += i == 0 ? ascii::upper(c) : ascii::lower(c);
  }
  return out;
}

std::string millis_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  // 30000 ms gives "30s", 1500 ms gives "1500ms", and zero gives "0s".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

// Where the bytes of an answer body go.
struct Sink {
  std::string* text = nullptr;  // in memory
  std::FILE* file = nullptr;    // or into a file
  std::uint64_t limit = 0;
  std::uint64_t written = 0;
  bool too_large = false;
  bool cut = false;  // the body reached `limit` and the caller keeps only that much
  bool write_failed = false;
  const std::function<void(std::string_view)>* on_data = nullptr;
  int write_errno = 0;  // why the file write failed, saved before curl's own calls can change errno
};

// curl calls this for each chunk of body. Returning less than n makes curl stop with
// CURLE_WRITE_ERROR. Worked example with cut set: limit 10, written 8, chunk 5. Two bytes are
// appended, written becomes 10 and 0 is returned, which perform later turns into success. A file
// sink, or a text sink without cut, marks too_large instead and keeps nothing of that chunk.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->written + n > sink->limit) {
    if (sink->cut && sink->text != nullptr) {
      sink->text->append(data, static_cast<size_t>(sink->limit - sink->written));
      sink->written = sink->limit;
      return 0;
    }
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  if (sink->file != nullptr) {
    if (std::fwrite(data, 1, n, sink->file) != n) {
      sink->write_failed = true;
      sink->write_errno = errno;
      return 0;
    }
  } else if (sink->text != nullptr) {
    sink->text->append(data, n);
  }
  // on_data sees only the chunks accepted whole, never the kept part of a cut chunk.
  if (sink->on_data != nullptr && *sink->on_data) (*sink->on_data)(std::string_view(data, n));
  sink->written += n;
  return n;
}

// Progress callback: a non-zero answer aborts the transfer when the caller's stop was requested.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // user is the request's stop token, registered by perform.
  const auto* stop = static_cast<const std::stop_token*>(user);
  return stop->stop_requested() ? 1 : 0;
}

// curl passes each header line here, the status line and the empty closing line included. The
// empty line has no colon and is skipped below.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  auto* headers = &response->headers;
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();  // a new status line (after 100 Continue, say) starts a new header block
    // "HTTP/1.1 404 Not Found": the reason phrase follows the second blank; HTTP/2 has none.
    response->reason.clear();
    size_t code = line.find(' ');
    // For "HTTP/1.1 404 Not Found", code is 8 and phrase is 12, so reason is "Not Found". For
    // "HTTP/2 200" the second blank is missing and reason stays empty.
    size_t phrase = code == std::string_view::npos ? code : line.find(' ', code + 1);
    if (phrase != std::string_view::npos) response->reason = std::string(line.substr(phrase + 1));
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  headers->emplace_back(std::string(name), std::string(value));
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

// One easy handle per thread, reset between calls: keeps its connection cache for the next call.
CURL* thread_handle() {
  // If curl_easy_init fails, the handle stays null and the next call on this thread tries again.
  // curl_easy_reset clears every option, so perform sets them all again on each call.
  thread_local std::unique_ptr<CURL, EasyDeleter> handle;
  if (!handle) {
    global_init();
    handle.reset(curl_easy_init());
  } else {
    curl_easy_reset(handle.get());
  }
  return handle.get();
}

Error failure(const Request& req, FailureKind kind, std::string reason) {
  std::string text = op_name(req.method) + " \"" + req.url + "\": " + reason;
  return Error(std::move(text)).with_payload(TransportFailure(kind, req.method, req.url, std::move(reason)));
}

Error classify(const Request& req, CURLcode code, long os_errno, const char* errbuf, const Url& url) {
  // curl's error-buffer text is preferred; its generic text for the code is used only when that
  // buffer is empty.
  std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      // The whole-call limit and the stall limit set up in perform both end with this code. Error
      // text mentioning "too slow" is taken as the stall.
      if (req.idle_timeout.count() > 0 && detail.find("too slow") != std::string::npos) {
        return failure(req, FailureKind::timeout, "timeout: the answer stalled for " + millis_text(req.idle_timeout));
      }
      return failure(req, FailureKind::timeout,
                     "timeout: no complete answer within " + millis_text(req.timeout));
    case CURLE_COULDNT_RESOLVE_HOST:
      return failure(req, FailureKind::no_such_host, "lookup " + url.host + ": no such host");
    case CURLE_COULDNT_CONNECT:
      // os_errno is CURLINFO_OS_ERRNO of the failed connect.
      switch (os_errno) {
        case ECONNREFUSED:
          return failure(req, FailureKind::refused, "dial tcp " + url.host_port + ": connection refused");
        case ENETUNREACH:
          return failure(req, FailureKind::unreachable, "dial tcp " + url.host_port + ": network is unreachable");
        case EHOSTUNREACH:
          return failure(req, FailureKind::unreachable, "dial tcp " + url.host_port + ": no route to host");
        case ETIMEDOUT:
          return failure(req, FailureKind::timeout, "dial tcp " + url.host_port + ": i/o timeout");
        default:
          return failure(req, FailureKind::other, detail);
      }
    case CURLE_GOT_NOTHING:
      return failure(req, FailureKind::end_of_stream, "EOF");
    case CURLE_PARTIAL_FILE:
      return failure(req, FailureKind::end_of_stream, "unexpected EOF");
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (os_errno == ECONNRESET || os_errno == EPIPE) {
        return failure(req, FailureKind::reset, "read tcp " + url.host_port + ": connection reset by peer");
      }
      // A receive or send error with no OS error counts as the peer closing early.
      if (os_errno == 0) return failure(req, FailureKind::end_of_stream, "unexpected EOF");
      return failure(req, FailureKind::other, detail);
    default:
      return failure(req, FailureKind::other, detail);
  }
}

// Runs one request on this thread's handle; the body goes to `sink`.
Result<Response> perform(const Request& req, Sink& sink) {
  auto url = parse_url(req.url);
  // Everything is checked before the thread's handle is touched, so these early returns leave curl
  // untouched.
  if (!url) return Error("parse \"" + req.url + "\": invalid URL");
  if (url->scheme != "http" && url->scheme != "https") {
    return Error(op_name(req.method) + " \"" + req.url + "\": unsupported protocol scheme \"" + url->scheme + "\"");
  }
  // A blank or line break in the method, a colon or line break in a header name, or a line break
  // in a value would corrupt the request's lines, so such requests are refused.
  if (req.method.empty() || req.method.find_first_of(" \r\n\t") != std::string::npos) {
    return Error("net/http: invalid method \"" + req.method + "\"");
  }
  for (const auto& [k, v] : req.headers) {
    if (k.empty() || k.find_first_of(":\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
      return Error("net/http: invalid header field \"" + k + "\"");
    }
  }

  CURL* h = thread_handle();
  if (h == nullptr) return Error("could not start the HTTP client");
  // errbuf lives on this stack frame; the handle is detached from it after curl_easy_perform.
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  Response response;

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A null value sends no Accept-Encoding and turns off decoding, so the body arrives exactly as
  // the server sent it.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
  if (req.timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    // The connection's set-up can never outlast the whole call.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
  }
  if (req.idle_timeout.count() > 0) {
    // The stall time is rounded up to whole seconds: 1500 ms becomes 2 s and 1 ms becomes 1 s.
    // Transfers below 1 byte a second for that long fail.
    const long seconds = static_cast<long>((req.idle_timeout.count() + 999) / 1000);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
    if (req.timeout.count() <= 0) {
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.idle_timeout.count()));
    }
  }
#if LIBCURL_VERSION_NUM >= 0x075700
  // A name look-up runs on a thread of its own. When the call's time is up, curl would otherwise wait for that
  // thread, which can hang for as long as the system's resolver likes (10 s and more when no name server
  // answers): leave it to finish on its own, so that the call ends at its time-out.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
#endif
  // Requests to this computer never go through a proxy, whatever the environment says.
  if (is_loopback_host(url->host)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca != nullptr && *ca != '\0') {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  }
  Slist pin;
  if (!req.connect_to.empty()) {
    // Example: connect_to "2001:db8::1" with an https URL that has no port gives
    // "::[2001:db8::1]:443". The empty host and port before it match every target.
    const std::string port = !url->port.empty() ? url->port : (url->scheme == "https" ? "443" : "80");
    const std::string address =
        req.connect_to.find(':') != std::string::npos ? "[" + req.connect_to + "]" : req.connect_to;
    pin.reset(curl_slist_append(nullptr, ("::" + address + ":" + port).c_str()));
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, pin.get());
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // a proxy would pick the address itself
  }

  const std::string& method = req.method;
  if (req.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    // curl reads the body from req.body's buffer while sending. The explicit size lets an empty
    // body or one with NUL bytes go out. curl's method for posted fields is POST, so other methods
    // are named explicitly.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // No body: an empty one with "Content-Length: 0".
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    // Any other method, DELETE for instance, goes out as a custom request with no body.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  Slist list;
  // When curl_slist_append fails it returns null and leaves the list as it was. That header is
  // then dropped and the list is kept.
  auto add = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      (void)list.release();
      list.reset(next);
    }
  };
  bool has_type = false, has_agent = false;
  for (const auto& [k, v] : req.headers) {
    if (iequals(k, "Content-Type")) has_type = true;
    if (iequals(k, "User-Agent")) has_agent = true;
    // With an empty value, "Name;" makes curl send the header with nothing after the colon.
    // "Name:" would instead remove it.
    add(v.empty() ? k + ";" : k + ": " + v);
  }
  // This removes curl's own "Expect: 100-continue", so bodies are sent at once.
  add("Expect:");
  if (!has_type) add("Content-Type:");  // curl would otherwise label a body as a form
  if (!has_agent) add(std::string("User-Agent: qov/") + kVersion);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response);
  sink.on_data = &req.on_data;
  if (req.stop.stop_possible()) {
    // A stop already requested fails before anything is sent. A later stop is seen by on_progress,
    // which curl only calls once NOPROGRESS is 0.
    if (req.stop.stop_requested()) return failure(req, FailureKind::cancelled, "cancelled");
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &req.stop);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode code = curl_easy_perform(h);
  // The handle must not keep pointers into this call's locals.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
  // In the cut case on_body returned 0 after filling exactly to the limit, so curl's write error
  // is a success with the first max_body bytes.
  if (code == CURLE_WRITE_ERROR && sink.cut && sink.written == sink.limit) code = CURLE_OK;
  if (code != CURLE_OK) {
    if (code == CURLE_ABORTED_BY_CALLBACK && req.stop.stop_requested()) {
      return failure(req, FailureKind::cancelled, "cancelled");
    }
    // The sink flags are checked before os_errno, because curl reports a write error for them, not
    // a network fault.
    if (sink.too_large) {
      return failure(req, FailureKind::other,
                     "answer body larger than " + std::to_string(sink.limit) + " bytes");
    }
    if (sink.write_failed) {
      return Error(op_name(req.method) + " \"" + req.url + "\": could not write the answer: " +
                   errno_text(sink.write_errno));
    }
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    return classify(req, code, os_errno, errbuf, *url);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The body is not set here; send_direct moves it in.
  response.status = static_cast<int>(status);
  return response;
}

}  // namespace

std::string_view standard_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 425: return "Too Early";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    // Statuses not listed give an empty view.
    default: return "";
  }
}

std::optional<std::string> Request::header(std::string_view name) const { return find_header(headers, name); }

void Request::set_header(std::string_view name, std::string value) {
  // Every header of that name is erased and the new one appended at the end, so the header moves
  // to the last position.
  std::erase_if(headers, [&](const auto& kv) { return iequals(kv.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

std::string Response::header(std::string_view name) const { return find_header(headers, name).value_or(""); }

const std::string& Response::read_body() const {
  // read_ is mutable so that this const method can record the first read. The observer is told
  // only then, and only for a non-empty body. An empty body is still marked read.
  if (!read_) {
    read_ = true;
    if (observer && !body.empty()) observer->on_read(body);
  }
  return body;
}

std::string_view to_string(FailureKind kind) {
  switch (kind) {
    case FailureKind::timeout: return "timeout";
    case FailureKind::refused: return "refused";
    case FailureKind::reset: return "reset";
    case FailureKind::end_of_stream: return "end_of_stream";
    case FailureKind::no_such_host: return "no_such_host";
    case FailureKind::unreachable: return "unreachable";
    case FailureKind::cancelled: return "cancelled";
    case FailureKind::other: return "other";
  }
  return "other";
}

std::optional<Url> parse_url(std::string_view text) {
  global_init();
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::unique_ptr<CURLU, void (*)(CURLU*)> guard(u, curl_url_cleanup);
  std::string owned(text);
  // With NON_SUPPORT_SCHEME any scheme parses, so perform can report an unsupported one itself.
  // PATH_AS_IS keeps dot segments as written.
  if (curl_url_set(u, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [u](CURLUPart which) -> std::optional<std::string> {
    char* p = nullptr;
    if (curl_url_get(u, which, &p, 0) != CURLUE_OK || p == nullptr) return std::nullopt;
    std::string s(p);
    curl_free(p);
    return s;
  };
  Url url;
  url.scheme = part(CURLUPART_SCHEME).value_or("");
  std::string host = part(CURLUPART_HOST).value_or("");
  if (url.scheme.empty() || host.empty()) return std::nullopt;
  url.port = part(CURLUPART_PORT).value_or("");
  url.host_port = host + (url.port.empty() ? "" : ":" + url.port);
  // "[::1]" keeps its brackets in host_port ("[::1]:80") but is bare in host ("::1").
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  url.host = host;
  url.target = part(CURLUPART_PATH).value_or("/");
  if (url.target.empty()) url.target = "/";
  // A query is appended after '?'; a fragment never reaches target.
  if (auto q = part(CURLUPART_QUERY)) url.target += "?" + *q;
  return url;
}

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (iequals(host, "localhost")) return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(v6.s6_addr, loop, 16) == 0) return true;
    // An IPv4-mapped address (::ffff:127.x.y.z).
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(v6.s6_addr, mapped, 12) == 0 && v6.s6_addr[12] == 127;
  }
  return false;
}

// Hooks keep their ids in insertion order. snapshot copies them under a shared lock and the hooks
// run unlocked. A hook may therefore add or remove hooks without deadlock, and a hook removed
// meanwhile still runs for calls already under way.
struct Transport::Impl {
  std::shared_mutex mu;
  std::vector<std::pair<HookId, Hook>> hooks;
  HookId next = 1;

  std::vector<Hook> snapshot() {
    std::shared_lock lock(mu);
    std::vector<Hook> out;
    out.reserve(hooks.size());
    for (const auto& [id, hook] : hooks) out.push_back(hook);
    return out;
  }
};

Transport::Transport() : impl_(std::make_shared<Impl>()) {}

Transport& Transport::instance() {
  static Transport* transport = new Transport();  // lives until the process ends; never destroyed mid-call
  return *transport;
}

Transport::HookId Transport::add_hook(Hook hook) {
  std::unique_lock lock(impl_->mu);
  // Ids start at 1 and only grow, so a removed id is never reused. Removing an unknown id does
  // nothing.
  HookId id = impl_->next++;
  impl_->hooks.emplace_back(id, std::move(hook));
  return id;
}

void Transport::remove_hook(HookId id) {
  std::unique_lock lock(impl_->mu);
  std::erase_if(impl_->hooks, [id](const auto& entry) { return entry.first == id; });
}

Result<Response> Transport::send_direct(const Request& request) {
  std::string body;
  Sink sink;
  sink.text = &body;
  sink.limit = request.max_body;
  sink.cut = request.cut_body;
  // The body is collected locally and moved into the response only on success.
  auto result = perform(request, sink);
  if (result.ok()) result->body = std::move(body);
  return result;
}

Result<Response> Transport::send(const Request& request) {
  auto hooks = impl_->snapshot();
  // The hooks edit this copy; the caller's request stays unchanged.
  Request req = request;
  for (auto& hook : hooks) {
    if (hook.before_send) hook.before_send(req);
  }
  auto result = send_direct(req);
  for (auto& hook : hooks) {
    if (hook.after_answer) hook.after_answer(req, result);
  }
  return result;
}

Result<std::uint64_t> Transport::download(const Request& request, const std::filesystem::path& path,
                                          std::uint64_t max_bytes) {
  auto hooks = impl_->snapshot();
  Request req = request;
  for (auto& hook : hooks) {
    if (hook.before_send) hook.before_send(req);
  }
  std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // The temporary file sits in the target's folder, so the final rename stays on one file system.
  // "out/a.bin" gives "out/.a.bin.part-XXXXXX", whose X's mkstemp replaces.
  std::string tmpl = (folder / ("." + path.filename().string() + ".part-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    return Error("download " + req.url + ": could not create " + tmpl + ": " + errno_text(errno));
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    ::close(fd);
    ::unlink(tmpl.c_str());
    return Error("download " + req.url + ": could not open " + tmpl);
  }
  Sink sink;
  sink.file = file;
  sink.limit = max_bytes;
  auto result = perform(req, sink);
  // The flush result is kept and checked only after the answer's status, once the hooks have run.
  bool flushed = std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  std::fclose(file);

  // The hooks get a copy, so nothing they change reaches the checks below.
  Result<Response> seen = result;  // what the hooks are shown: the answer without its body
  for (auto& hook : hooks) {
    if (hook.after_answer) hook.after_answer(req, seen);
  }
  auto fail = [&](Error e) -> Result<std::uint64_t> {
    ::unlink(tmpl.c_str());
    return e;
  };
  if (!result.ok()) return fail(Error::wrap("download: %w", result.error()));
  if (result->status < 200 || result->status > 299) {
    return fail(Error("download " + req.url + ": answer status " + std::to_string(result->status))
                    .with_payload(StatusFailure(result->status)));
  }
  if (!flushed) return fail(Error("download " + req.url + ": could not write " + tmpl));
  std::error_code ec;
  // The rename replaces any file already at path.
  std::filesystem::rename(tmpl, path, ec);
  if (ec) return fail(Error("download " + req.url + ": could not move the file into place: " + ec.message()));
  // This counts every body byte accepted by on_body.
  return sink.written;
}

Result<Response> send(const Request& request) { return Transport::instance().send(request); }

Result<Response> send_direct(const Request& request) { return Transport::instance().send_direct(request); }

Result<std::uint64_t> download(const std::string& url, const std::filesystem::path& path,
                               std::chrono::milliseconds timeout, std::uint64_t max_bytes) {
  // The request keeps Request's default method, GET; the size limit defaults to 2 GiB in the
  // header.
  Request req;
  req.url = url;
  req.timeout = timeout;
  return Transport::instance().download(req, path, max_bytes);
}

}  // namespace qov::http
