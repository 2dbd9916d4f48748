// The server client: JSON requests to the local server, and the one process-wide authentication transport.
//
// A Client is a base URL and a time-out; requests go to base + path (plain concatenation) through the shared HTTP
// transport of lib/http.h. Error answers (400 and up) become Problems (problem.h), failures before an answer too
// when they match a known kind. InstallAuth puts the bearer token and the client key on the shared transport:
// they are added only to requests for the local server (same host and port), never replacing a header the caller
// set, and answers of the local server are handed to call recording (record.h).
//
// Safety rules of the transport: the bearer token goes only over https or to a loopback host, and the client key
// only to a loopback host, whatever the configured server address is.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/problem.h"
#include "lib/error.h"
#include "lib/go/json.h"
#include "lib/http.h"
#include "lib/json_fwd.h"

namespace qov::api {

inline constexpr std::chrono::milliseconds kDefaultTimeout{15000};

class Client {
 public:
  // A client of that base (kept as given) and a 15 s time-out.
  static Client New(std::string base);
  // The same base with another time-out; the receiver is unchanged.
  Client WithTimeout(std::chrono::milliseconds timeout) const;

  const std::string& Base() const { return base_; }
  std::chrono::milliseconds Timeout() const { return timeout_; }

  // GET base + path; the answer's first JSON value is decoded into `out`.
  Status Get(std::string_view path, Json& out) const;
  // Sends `in` as JSON (null when absent, for every method) with the JSON content type; decodes the answer into
  // `out` when given, else leaves the answer unread.
  Status DoJSON(std::string_view method, std::string_view path, const std::optional<Json>& in, Json* out) const;
  Status Post(std::string_view path, const std::optional<Json>& in, Json* out) const {
    return DoJSON("POST", path, in, out);
  }
  Status Put(std::string_view path, const std::optional<Json>& in, Json* out) const {
    return DoJSON("PUT", path, in, out);
  }
  // DELETE base + path without a body.
  Status Del(std::string_view path) const;
  // GET base + "/health": any answer is a success; a failure before an answer is returned as it is.
  Status Ping() const;

  // Typed forms: the answer decoded into a record declared with the Go kit.
  template <class T>
  Status Get(std::string_view path, T& out, const go::json::Record<T>& record) const {
    Json j;
    if (Status s = Get(path, j); !s.ok()) return s;
    return record.Decode(j, out);
  }
  template <class T>
  Status DoJSON(std::string_view method, std::string_view path, const std::optional<Json>& in, T& out,
                const go::json::Record<T>& record) const {
    Json j;
    if (Status s = DoJSON(method, path, in, &j); !s.ok()) return s;
    return record.Decode(j, out);
  }

 private:
  Client(std::string base, std::chrono::milliseconds timeout) : base_(std::move(base)), timeout_(timeout) {}
  std::string base_;
  std::chrono::milliseconds timeout_;
};

// The package's own client: base "http://127.0.0.1:47800" until InstallAuth, 15 s.
Client DefaultClient();

// Untyped calls on the default client; `path` comes without its leading slash.
Result<Json> Get(std::string_view path);     // a JSON object
Result<Json> GetAny(std::string_view path);  // any JSON value
Result<Json> Post(std::string_view path, const Json& body);
Status Delete(std::string_view path);

// Puts the token on the shared transport for the server at `base_url` (creating the transport once per process)
// and clears the client key; the default client takes the base without trailing slashes.
void InstallAuth(std::string_view base_url, std::string_view token);
// Sets the client key on the transport; does nothing before InstallAuth.
void SetClientKey(std::string_view key);
std::string CurrentClientKey();
// The token of the transport ("" before InstallAuth).
std::string CurrentToken();

// The headers for a WebSocket handshake: "Authorization" with the token when set, "X-Qov-Client" with the key when
// set; empty before InstallAuth. The URL form applies the transport's safety rules to the address being dialled.
http::Headers AuthHeader();
http::Headers AuthHeader(std::string_view url);

// True when two "host:port" texts name the same server: equal ports, and hosts equal ignoring case or both
// loopback (names other than "localhost" are never resolved).
bool SameBackend(std::string_view a, std::string_view b);
bool isLoopback(std::string_view host);

// The shared transport's host ("host:port" of the installed base), or empty before InstallAuth.
std::string AuthHost();

// Path and query escaping for ids and values placed in a request URL.
std::string PathEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace qov::api
