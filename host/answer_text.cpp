/*
 * Picks the two dump settings the header describes and builds each once, on first call, into a
 * function-local static. The two answers differ only in non_finite_as_null.
 */
#include "host/answer_text.h"

#include "lib/py/json.h"

namespace host {

namespace {

py::json::DumpOptions compact(bool non_finite_as_null) {
  py::json::DumpOptions o;
  o.separators = std::pair<std::string, std::string>{",", ":"};
  o.ensure_ascii = false;
  o.non_finite_as_null = non_finite_as_null;
  return o;
}

}  // namespace

std::string answer_text(const qov::Json& value) {
  static const py::json::DumpOptions options = compact(true);
  return py::json::dumps(value, options);
}

std::string call_result_text(const qov::Json& value) {
  static const py::json::DumpOptions options = compact(false);
  return py::json::dumps(value, options);
}

}  // namespace host
