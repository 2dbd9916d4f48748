// The name of the JSON value type used across Qov, without its definition: for headers that only declare functions
// taking or returning it. Code that builds or reads values includes <nlohmann/json.hpp> beside this, and code that
// parses text from outside includes lib/json.h. Key order is insertion order, as stored files and answers expect.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qov {
using Json = nlohmann::ordered_json;
}  // namespace qov
