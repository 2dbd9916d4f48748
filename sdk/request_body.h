// What route handlers share when reading a request: a refusal with its problem, the body as an object, its text and
// whole-number fields, and the module's own refusals (and an outside service's failures) turned into answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "lib/py/errors.h"
#include "sdk/http_exception.h"
#include "sdk/problems.h"
#include "sdk/route.h"

namespace sdk {

// Ends the request with `status` and the problem row `kind` carrying `detail`.
[[noreturn]] inline void refuse(int status, const std::string& kind, const std::string& detail) {
  throw HTTPException(status, detail, problem(kind, detail));
}

// The request body, refused with 422 unless it is a JSON object.
inline const qov::Json& object_body(const RequestContext& c) {
  if (!c.body.is_object()) refuse(422, "invalid_input", "The request body must be a JSON object.");
  return c.body;
}

// The text field `key` of a body: empty when absent or null, refused with 422 when of another type.
inline std::string text_field(const qov::Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) refuse(422, "invalid_input", std::string("The field '") + key + "' must be text.");
  return it->get<std::string>();
}

// The whole-number field `key` of a body, refused with 422 when absent or of another type.
inline int64_t integer_field(const qov::Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_number_integer()) {
    refuse(422, "invalid_input", std::string("The field '") + key + "' must be a whole number.");
  }
  return it->get<int64_t>();
}

// Runs `f`, turning a module's refusals into answers: a bad value 422, an unknown id 404, something that already
// exists 409.
template <class F>
auto answering(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const py::ValueError& e) {
    refuse(422, "invalid_input", e.what());
  } catch (const py::KeyError& e) {
    refuse(404, "not_found", e.what());
  } catch (const py::FileExistsError& e) {
    refuse(409, "conflict", e.what());
  }
}

// Runs `f` and answers 200 with what it returns, its refusals turned into answers as by `answering`, and `Missing`
// (what the work needs is not on this computer) into 501 not_ready_yet.
template <class Missing, class F>
Answer answering_or_not_ready(F&& f) {
  try {
    return answering([&] { return Answer(200, f()); });
  } catch (const Missing& e) {
    refuse(501, "not_ready_yet", e.what());
  }
}

// As answering_or_not_ready, for work that calls a service outside: its time-out answers 504, any other failure
// of it 502.
template <class Missing, class F>
Answer answering_outside(F&& f) {
  try {
    return answering_or_not_ready<Missing>(f);
  } catch (const py::TimeoutError& e) {
    refuse(504, "timeout", e.what());
  } catch (const py::RuntimeError& e) {
    refuse(502, "server_error", e.what());
  }
}

}  // namespace sdk
