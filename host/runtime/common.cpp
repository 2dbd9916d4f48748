/*
 * Formats the local time as a zone-less ISO timestamp and converts JSON to compact text, with
 * invalid UTF-8 replaced, and back; text that does not parse as JSON is returned unchanged.
 */
#include "host/runtime/common.h"

#include <ctime>

namespace host::runtime {

std::string now_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json from_text(const Json& column) {
  if (!column.is_string()) return column;
  try {
    return Json::parse(column.get<std::string>());
  } catch (const std::exception&) {
    return column;
  }
}

}  // namespace host::runtime
