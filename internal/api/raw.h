// A request whose 2xx answer is wanted as the server wrote it (values shown exactly, without decoding and
// re-encoding), with the Client's checks, transport and problems.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "internal/api/client.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace qov::api {

// GET sends no body; another method sends `in` as DoJSON does (null when absent).
Result<std::string> SendRaw(const Client& c, std::string_view method, std::string_view path,
                            const std::optional<Json>& in = std::nullopt);

}  // namespace qov::api
