// Small helpers the module's files share.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "lib/json_fwd.h"
#include "lib/log.h"
#include "lib/py/errors.h"
#include "sdk/registry.h"

namespace core::assistant::timed_agents::internal {

using qov::Json;

inline const qov::log::Logger& logger() { return qov::log::get("qov.timed_agents"); }

// d.get(key, fallback) of a record (fallback for anything that is not one)
inline Json get_or(const Json& d, const char* key, Json fallback) {
  if (!d.is_object()) return fallback;
  auto it = d.find(key);
  return it == d.end() ? fallback : *it;
}

// d.get(key) or fallback
inline Json truthy_or(const Json& d, const char* key, Json fallback) {
  if (!d.is_object()) return fallback;
  auto it = d.find(key);
  return it == d.end() || !sdk::py_truth(*it) ? fallback : *it;
}

// The text `v` holds; TypeError naming `what` for anything else.
inline std::string text_of(const Json& v, const char* what) {
  if (!v.is_string()) throw py::TypeError(std::string(what) + " must be text, not " + sdk::py_type_name(v));
  return v.get<std::string>();
}

}  // namespace core::assistant::timed_agents::internal
