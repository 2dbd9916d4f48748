/*
 * Helpers shared by the watchers for reaching outside services and for reading what neighbour
 * modules hand back. send_once makes a single request through the http library and reduces the
 * outcome to either a body or a short error text. It refuses up front when a key would travel over
 * plain HTTP to a host other than this computer. base_address picks a service address from the
 * environment, and call_neighbour finds a module function by name on every call. text_of, marked,
 * field and need_object give Python-like string forms, truth tests and TypeError or KeyError
 * messages, so the watchers' texts and failures read as they would in Python.
 */
#include "core/assistant/watchers/outside.h"

#include <cstdlib>

#include "lib/py/errors.h"
#include "lib/py/num.h"
#include "lib/py/str.h"
#include "sdk/registry.h"

namespace core::assistant::watchers {

Outside send_once(qov::http::Request req, std::chrono::seconds wait, bool key_sent) {
  Outside out;
  if (key_sent) {
    auto u = qov::http::parse_url(req.url);
    // HTTPS goes to any host, plain HTTP only to a loopback host, and an address that does not
    // parse is refused as well; the refusal happens before any byte is sent.
    if (!u || (u->scheme != "https" && !(u->scheme == "http" && qov::http::is_loopback_host(u->host)))) {
      out.error = "refusing to send a key to a plain HTTP address";
      return out;
    }
  }
  req.timeout = std::chrono::milliseconds(0);
  req.idle_timeout = wait;
  auto r = qov::http::send_direct(req);
  if (!r.ok()) {
    const auto* f = r.error().find<qov::http::TransportFailure>();
    // A transport failure reads "<kind>: <reason>", such as "timeout: ..."; any other error falls
    // back to its own message, so no header or body goes into the text.
    out.error = f != nullptr ? std::string(qov::http::to_string(f->kind)) + ": " + f->reason : r.error().message();
    return out;
  }
  // Redirects count as failures too: a 302 gives "HTTP 302", and the body is dropped, never copied
  // into the error.
  if (r.value().status < 200 || r.value().status > 299) {
    out.error = "HTTP " + std::to_string(r.value().status);
    return out;
  }
  out.body = std::move(r.value().body);
  return out;
}

std::string base_address(const char* env, const char* fallback) {
  const char* v = std::getenv(env);
  std::string s = v != nullptr ? py::strip(v) : std::string();
  if (s.empty()) s = fallback;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Python's str() spelling: null gives "None" and booleans give "True" or "False". Arrays and
// objects fall through to dump(), which gives JSON text rather than Python's repr.
std::string text_of(const qov::Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  // Signed integers are tried before unsigned ones; only values outside the signed range reach the
  // unsigned branch.
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_float()) return py::repr(v.get<double>());
  return v.dump();
}

bool marked(const qov::Json& state, const std::string& key) {
  auto it = state.find(key);
  // A missing key counts as not marked, just like a falsy value.
  return it != state.end() && sdk::py_truth(*it);
}

qov::Json call_neighbour(const char* module, const char* function, qov::Json positional, qov::Json keywords) {
  sdk::Args args;
  args.positional = std::move(positional);
  args.keywords = std::move(keywords);
  // The function is looked up again on each call, so nothing is cached between runs.
  return sdk::import_function(module, function)(args);
}

const qov::Json& field(const qov::Json& v, const char* key) {
  // Both errors carry Python-style texts, the key quoted as in KeyError: 'title'.
  if (!v.is_object()) throw py::TypeError("'" + sdk::py_type_name(v) + "' object is not subscriptable by name");
  auto it = v.find(key);
  if (it == v.end()) throw py::KeyError(std::string("'") + key + "'");
  return *it;
}

void need_object(const qov::Json& v, const char* what) {
  if (!v.is_object()) throw py::TypeError(std::string(what) + " must be a dict, not " + sdk::py_type_name(v));
}

}  // namespace core::assistant::watchers
