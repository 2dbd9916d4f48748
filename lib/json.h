// The JSON value type used across Qov. Key order is insertion order, as stored files and answers expect.
#pragma once

#include <nlohmann/json.hpp>

namespace qov {
using Json = nlohmann::ordered_json;
}  // namespace qov
