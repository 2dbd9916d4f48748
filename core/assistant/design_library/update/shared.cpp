/*
 * Helpers shared by the refresher's steps: JSON text in the compact and the stored layout,
 * Python-like reading of numbers, members and slice counts, and the two calls into the checking
 * module. The readers raise the py error types with Python-worded messages, so a Python caller
 * sees the errors it would expect. call_verify and call_passed first ask the sdk registry for the
 * verify module's function and fall back to the linked verify code when none is registered.
 */
#include <algorithm>
#include <cmath>

#include "core/assistant/design_library/update/internal.h"
#include "core/assistant/design_library/verify/verify.h"
#include "lib/py/errors.h"
#include "lib/py/json.h"
#include "lib/py/repr.h"
#include "sdk/registry.h"

namespace core::assistant::design_library::update {

using qov::Json;

namespace {
constexpr const char* kVerify = "core.assistant.design_library.verify";
}

std::string json_text(const Json& v) { return py::json::dumps(v); }

// The layout of files written into the library folder: a one-space indent, with escaping and key
// order left to the caller.
std::string stored_json(const Json& v, bool ascii, bool sorted) {
  py::json::DumpOptions options;
  options.indent = 1;
  options.ensure_ascii = ascii;
  options.sort_keys = sorted;
  return py::json::dumps(v, options);
}

// Reads a number as Python int() would. Integers pass unchanged and finite floats are cut toward
// zero, so 3.9 gives 3 and -3.9 gives -3. Booleans, text, null and infinite or NaN floats raise
// TypeError naming `name`.
int64_t whole(const Json& v, const char* name) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_float() && std::isfinite(v.get<double>())) return static_cast<int64_t>(std::trunc(v.get<double>()));
  throw py::TypeError(std::string(name) + " must be a number, not " + sdk::py_type_name(v));
}

// Gives how many of `count` entries a Python slice [:n] keeps. With count 10, an n of 3 keeps 3,
// 15 keeps 10, -3 keeps 7 and -12 keeps 0.
size_t head_count(size_t count, int64_t n) {
  if (n >= 0) return std::min(count, static_cast<size_t>(n));
  const auto back = static_cast<size_t>(-n);
  return back >= count ? 0 : count - back;
}

std::string text_form(const Json& v) { return v.is_string() ? v.get<std::string>() : py::str(v); }

// Returns a reference into `v`, so the result is valid only while `v` lives. A non-record raises
// TypeError and a missing key raises KeyError with the key's repr.
const Json& member(const Json& v, const char* key) {
  if (!v.is_object()) throw py::TypeError("a " + sdk::py_type_name(v) + " has no member '" + key + "'");
  auto it = v.find(key);
  if (it == v.end()) throw py::KeyError(py::repr(std::string(key)));
  return *it;
}

std::string text_member(const Json& v, const char* key) {
  const Json& m = member(v, key);
  if (!m.is_string()) throw py::TypeError(std::string(key) + " must be a text, not " + sdk::py_type_name(m));
  return m.get<std::string>();
}

// A verify function registered under kVerify answers first and receives (items, folder)
// positionally; without one the linked verify::verify does the work.
Json call_verify(const Json& items, const std::string& folder) {
  if (const sdk::Function* f = sdk::find_function(kVerify, "verify")) {
    sdk::Args args;
    args.positional = Json::array({items, folder});
    return (*f)(args);
  }
  return verify::verify(items, folder);
}

bool call_passed(const Json& checks) {
  if (const sdk::Function* f = sdk::find_function(kVerify, "passed")) {
    sdk::Args args;
    args.positional = Json::array({checks});
    // Whatever the registered passed returns is read with Python truth, so any truthy value counts
    // as passed.
    return sdk::py_truth((*f)(args));
  }
  return verify::passed(checks);
}

}  // namespace core::assistant::design_library::update
