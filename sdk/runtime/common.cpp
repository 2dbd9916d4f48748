/*
 * Helpers for the runtime's stored JSON: values written as compact text, and text parsed back when
 * it holds JSON.
 */
#include "sdk/runtime/common.h"

#include "lib/json.h"
#include "lib/py/time.h"

namespace sdk::runtime {

std::string now_iso() { return py::now_iso(); }

// Invalid UTF-8 is replaced rather than throwing.
std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json from_text(const Json& column) {
  if (!column.is_string()) return column;
  try {
    return qov::parse_json_or_throw(column.get<std::string>());
  } catch (const std::exception&) {
    return column;
  }
}

}  // namespace sdk::runtime
