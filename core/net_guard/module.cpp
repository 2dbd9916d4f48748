/*
 * Exposes the guard to the module system as core.net_guard. why_blocked returns null for an
 * address that may be fetched, or else the reason text. urlopen turns a string or dict request
 * into an HTTP request, fetches it under the guard and returns the status, the final url and the
 * body as text. Argument problems are raised as argument-type errors naming "request".
 */
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/net_guard/net_guard.h"
#include "lib/json_fwd.h"
#include "lib/py/str.h"
#include "sdk/module.h"

namespace core::net_guard {

namespace {

// urlopen's request as `qov-server call` gives it: an address, or {"url", "method", "headers": {name: value}}.
qov::http::Request request_of(const qov::Json& r) {
  qov::http::Request req;
  if (r.is_string()) {
    req.url = r.get<std::string>();
    return req;
  }
  // A dict must carry a string "url"; any other shape is rejected before anything is sent.
  if (!r.is_object() || !r.contains("url") || !r["url"].is_string()) {
    sdk::raise_argument_type("request", "str or dict with a url", r);
  }
  req.url = r["url"].get<std::string>();
  // The method defaults to GET, and missing headers default to none.
  req.method = r.value("method", std::string("GET"));
  const qov::Json headers = r.value("headers", qov::Json::object());
  if (!headers.is_object()) sdk::raise_argument_type("request", "dict of text headers", r);
  for (const auto& [name, value] : headers.items()) {
    // Every header value must be text; a number or null rejects the whole request.
    if (!value.is_string()) sdk::raise_argument_type("request", "dict of text headers", r);
    req.headers.emplace_back(name, value.get<std::string>());
  }
  return req;
}

}  // namespace

sdk::Module module() {
  using sdk::arg;
  using sdk::def;
  return {"core.net_guard",
          {def("why_blocked",
               [](const std::string& url) -> qov::Json {
                 auto reason = why_blocked(url);
                 if (!reason) return nullptr;
                 return *reason;
               },
               arg("url")),
           def("urlopen",
               [](const qov::Json& request, double timeout, int64_t max_bytes) {
                 // Seconds become whole milliseconds by truncation, so 0.0005 becomes 0 ms; a
                 // negative max_bytes is clamped to 0.
                 Opened o = urlopen(request_of(request),
                                    std::chrono::milliseconds(static_cast<int64_t>(timeout * 1000)),
                                    static_cast<std::size_t>(std::max<int64_t>(max_bytes, 0)));
                 return qov::Json{{"status", o.status},
                                  {"url", o.url},
                                  {"body", py::decode_utf8(o.body, py::Errors::Replace)}};
               },
               arg("request"), arg("timeout") = 20.0, arg("max_bytes") = 400000)},
          nullptr,
          nullptr};
}

}  // namespace core::net_guard
