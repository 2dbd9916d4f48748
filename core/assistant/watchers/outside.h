// Requests of the watchers to outside services: one try, a fixed time-out, and a failure told in words that never
// hold a key, a header or the answer's body.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/http.h"
#include "lib/json_fwd.h"
#include "lib/py/time.h"

namespace core::assistant::watchers {

struct Outside {
  std::optional<std::string> body;  // set when the answer came with a success status
  std::string error;                // else why not: "HTTP 529", "timeout: ...", "refused: ..."
};

// Sends `req` once with `wait` for connecting and for each wait on the answer. When `key_sent` the address must be
// HTTPS or this computer, else nothing is sent.
Outside send_once(qov::http::Request req, std::chrono::seconds wait, bool key_sent);

// A base address from the server's environment variable `env` (trailing "/" dropped), else `fallback`.
std::string base_address(const char* env, const char* fallback);

// Python's str() of a JSON value as the watchers' texts show it (a number in decimal, a text as it is).
std::string text_of(const qov::Json& v);

// Whether a state marker is set (true, a non-empty text, a non-zero number...).
bool marked(const qov::Json& state, const std::string& key);

// Calls `function` of the server module `module`, found by name now (ModuleNotFoundError when it is not loaded).
qov::Json call_neighbour(const char* module, const char* function, qov::Json positional = qov::Json::array(),
                         qov::Json keywords = qov::Json::object());
// v[key] of a neighbour's record: KeyError when it is missing, AttributeError when `v` is no record.
const qov::Json& field(const qov::Json& v, const char* key);

// "%G-%V": the ISO 8601 week-numbering year and two-digit week of a local date ("2026-51").
std::string iso_week(const py::DateTime& t);

// TypeError unless `v` is an object (a watcher's cfg and state).
void need_object(const qov::Json& v, const char* what);

}  // namespace core::assistant::watchers
